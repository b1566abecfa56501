// libFuzzer target: door.cfg. The first byte is the day of the week; the
// rest up to the first NUL byte is door.cfg, and what follows it is read as
// an open custom drop file, so "CustomFileLine" lines have lines to take.
// No file is opened and no directory is changed.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "portico.h"
#include "startup/config.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    od_control = ODControl{};
    od_control.od_com_handle = -1;
    portico::config_reset();
    for (int i = 0; i < 47; ++i) snprintf(od_control.od_cfg_text[i], 33, "%s", portico::_config_text[i]);
    for (int i = 0; i < 25; ++i) snprintf(od_control.od_cfg_lines[i], 33, "%s", portico::_config_lines[i]);
    for (int i = 0; i < 12; ++i)
        snprintf(od_control.od_colour_names[i], 33, "%s", portico::_config_colours[i]);
    int weekday = data[0] % 7;
    const uint8_t *cfg = data + 1;
    size_t cfg_size = size - 1;
    const uint8_t *nul = (const uint8_t *)memchr(cfg, 0, cfg_size);
    if (nul != nullptr) {
        portico::config::open_custom_bytes(nul + 1, cfg_size - (size_t)(nul + 1 - cfg));
        cfg_size = (size_t)(nul - cfg);
    }
    portico::config::read_bytes(cfg, cfg_size, weekday, false);
    portico::config::close_custom();
    free(portico::_final_dir);
    portico::_final_dir = nullptr;
    return 0;
}
