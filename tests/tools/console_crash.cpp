// Takes the sysop console on the terminal it is started on, draws, and then
// ends the way the first argument says, so that a test on a pty can check
// that the terminal is given back: "segv" (a real invalid access), "abort",
// "term" (waits for a signal that ends the door, SIGTERM or SIGINT among
// them, and ends as the door does on a hang-up; a fatal one kills it),
// "int" (the same), "exit" (returns), and "keys" (shows the code of every
// local key until 'q'). The terminal is the one TERM names.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/console.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "screen/phys.h"

using namespace portico;
using namespace portico::platform;

namespace {

constexpr int MAX_WAIT_SLICES = 400;  // about 20 seconds, then give up

// Shows the codes of typed keys on row 3 until 'q' arrives.
int show_keys() {
    phys_gotoxy(1, 3);
    for (int i = 0; i < MAX_WAIT_SLICES; ++i) {
        wait_for_input(SLICE_MS);
        while (local_key_waiting()) {
            uint16_t code = local_key_read();
            phys_cprintf("[%04X]", code);
            if ((code & 0xFF) == 'q') {
                console_flush();
                return 0;
            }
        }
    }
    return 2;
}

// Waits for SIGTERM or SIGHUP, which the door treats as a lost carrier.
int wait_for_hangup() {
    for (int i = 0; i < MAX_WAIT_SLICES; ++i) {
        wait_for_input(SLICE_MS);
        if (hangup_signalled()) return 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "exit";
    install_signal_handlers();
    phys_init();
    phys_setattrib(0x1E);
    phys_cputs("console test \xC4\xC4 ");
    phys_cputs(mode);
    console_open();
    if (!console_active()) {
        fprintf(stderr, "no console\n");
        return 3;
    }
    phys_gotoxy(1, 2);
    phys_cputs("\a");  // rung, not drawn
    phys_cputs("ready");
    console_flush();
    if (strcmp(mode, "segv") == 0) {
        // Not null, so that a sanitizer's null check does not get there first.
        volatile uintptr_t address = 16;
        volatile int *nowhere = reinterpret_cast<volatile int *>(address);
        *nowhere = 1;
    } else if (strcmp(mode, "abort") == 0) {
        abort();
    } else if (strcmp(mode, "term") == 0 || strcmp(mode, "int") == 0) {
        return wait_for_hangup();
    } else if (strcmp(mode, "keys") == 0) {
        return show_keys();
    }
    return 0;
}
