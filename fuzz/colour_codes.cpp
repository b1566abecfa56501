// Fuzzes the colour-code language: any text through od_colour_config must
// stop inside the text, at its end or at the stop character, and any text
// through od_printf("%s") must show no more than it was given, with the
// stop character back to 0 afterwards.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/run_state.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace {

const char *const colour_words[12] = {"BLACK",  "BLUE",  "GREEN", "CYAN", "RED",    "MAGENTA",
                                      "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING"};

portico::serial::CaptureConnection caller;

// A started door layer with a plain caller, so only text reaches the capture.
void start_once() {
    static bool started = false;
    if (started) return;
    started = true;
    od_control.baud = 38400;
    od_control.od_disable = DIS_CARRIERDETECT | DIS_TIMEOUT;
    od_control.user_timelimit = 60;
    od_control.od_colour_char = '@';
    od_control.od_colour_delimiter = '`';
    for (int i = 0; i < 12; ++i) strcpy(od_control.od_colour_names[i], colour_words[i]);
    portico::inited = 1;
    portico::alloc_input_buffer(256);
    portico::phys_init();
    portico::serial::set_test_connection(&caller);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start_once();
    std::string text((const char *)data, size);
    text = text.substr(0, strlen(text.c_str()));  // up to the first NUL, as a C string

    portico::run.terminal._colour_check_char = size > 0 ? (char)data[0] : 0;
    od_colour_config(text.c_str());
    const char *end = portico::run.terminal._colour_end_pos;
    if (end < text.c_str() || end > text.c_str() + text.size()) __builtin_trap();
    if (*end != '\0' && *end != portico::run.terminal._colour_check_char) __builtin_trap();
    portico::run.terminal._colour_check_char = 0;

    caller.sent.clear();
    od_printf("%s", text.c_str());
    if (caller.sent.size() > text.size()) __builtin_trap();  // plain caller: codes send nothing
    if (portico::run.terminal._colour_check_char != 0) __builtin_trap();
    return 0;
}
