/*
 * Key input: the ring buffer that the kernel fills with keys from both
 * keyboards, and the operations that read it (od_get_key, od_get_answer,
 * od_clear_keybuffer). Nothing here reads a keyboard or the serial line
 * itself; the kernel does that and calls add_to_buffer.
 */
#include <ctype.h>

#include "kernel/kernel.h"
#include "portico.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/ring_queue.h"
#include "terminal/terminal.h"

namespace portico {

constexpr uint16_t DEFAULT_KEY_BUFFER = 256;

uint16_t _in_buf_size = DEFAULT_KEY_BUFFER;
extern const char backstr[] = "\b \b";

namespace {
terminal::KeyRing key_ring;
}

// Allocates the ring of `size` entries (0 means the default 256) and empties it.
bool alloc_input_buffer(uint16_t size) {
    if (size == 0) size = DEFAULT_KEY_BUFFER;
    if (!key_ring.allocate(size)) return false;
    _in_buf_size = size;
    return true;
}

// Appends one key and its source (1 = local keyboard); dropped when full.
void add_to_buffer(char character, char local) {
    key_ring.push((uint8_t)character, (uint8_t)local);
}

// Oldest key as 0-255 (0 when empty), recording its source in od_last_input.
int get_char() {
    uint8_t key = 0, local = 0;
    if (!key_ring.pop(&key, &local)) return 0;
    od_control.od_last_input = (int8_t)local;
    return key;
}

// Number of keys waiting in the ring.
int keys_waiting() { return key_ring.count(); }

}  // namespace portico

using namespace portico;

// The next key; with `wait` 0 returns 0 at once when none is waiting.
int od_get_key(int wait) {
    ensure_started();
    for (;;) {
        od_kernel();
        if (keys_waiting()) return get_char();
        if (!wait) return 0;
        giveup_slice();
    }
}

// Waits for a key matching one of `options` regardless of case; returns that option.
char od_get_answer(const char *options) {
    ensure_started();
    if (options == nullptr || options[0] == '\0') {
        od_control.od_error = ERR_PARAMETER;
        return 0;
    }
    for (;;) {
        int key = tolower(od_get_key(1));
        for (const char *option = options; *option; ++option) {
            if (tolower((unsigned char)*option) == key) return *option;
        }
    }
}

// Discards every waiting key, local and remote.
void od_clear_keybuffer(void) {
    ensure_started();
    key_ring.clear();
    if (od_control.baud != 0) _com_clear_inbound();
    od_kernel();
}
