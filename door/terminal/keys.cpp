/*
 * Key input: the ring buffer that the kernel fills with keys from both
 * keyboards, the caller's key decoder in front of it, and the operations
 * that read it (od_get_key, od_get_answer, od_clear_keybuffer). In the ring
 * an extended key from either side (a cursor or function key, Alt with a
 * key) is two entries, 0 and its scan code, as the PC gives it; what reads
 * keys as characters passes such pairs over, so that no scan code is ever
 * taken for a letter. Nothing here reads a keyboard or the serial line
 * itself; the kernel does that and calls add_to_buffer and add_caller_byte.
 */
#include <ctype.h>

#include <vector>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/key_decode.h"
#include "portico.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/ring_queue.h"
#include "terminal/terminal.h"

namespace portico {

uint16_t &_in_buf_size = run.keys.size;

// Ring entries one more caller byte may need: a byte that ends an
// unfinished sequence can give back every byte held and itself, each as a
// key of at most two entries (0 and a scan code).
constexpr int CALLER_BYTE_ENTRIES = 2 * (platform::KeyDecoder::MAX_SEQUENCE + 1);

extern const char backstr[] = "\b \b";

namespace {
// The ring, the caller's decoder and what it completed: the keys' part of
// the run state (terminal/keys.h).
constexpr terminal::KeyRing &key_ring = run.keys.ring;
constexpr platform::KeyDecoder &caller_decoder = run.keys.caller_decoder;
constexpr std::vector<uint16_t> &caller_keys = run.keys.caller_keys;
constexpr int64_t &caller_last_ms = run.keys.caller_last_ms;

// Puts what the caller's decoder completed into the ring; true when any.
bool store_caller_keys() {
    bool any = !caller_keys.empty();
    for (uint16_t code : caller_keys) {
        uint8_t character = static_cast<uint8_t>(code & 0xFF);
        if (character != 0) {
            key_ring.push(character, 0);
        } else {
            key_ring.push_pair(0, static_cast<uint8_t>(code >> 8), 0);
        }
    }
    caller_keys.clear();
    return any;
}
}  // namespace

// Allocates the ring of `size` entries (0 means the default 256) and empties
// it, with nothing held in the caller's decoder.
bool alloc_input_buffer(uint16_t size) {
    if (size == 0) size = DEFAULT_KEY_BUFFER;
    if (!key_ring.allocate(size)) return false;
    _in_buf_size = size;
    caller_decoder = platform::KeyDecoder(platform::KeyDecoder::Source::Caller);
    caller_keys.clear();
    return true;
}

// Appends one key and its source (1 = local keyboard); dropped when full.
void add_to_buffer(char character, char local) { key_ring.push((uint8_t)character, (uint8_t)local); }

// Appends an extended key, 0 and then its scan code, both or neither.
void add_extended_to_buffer(uint8_t scan_code, char local) {
    key_ring.push_pair(0, scan_code, (uint8_t)local);
}

// One byte from the caller through the decoder into the ring.
bool add_caller_byte(uint8_t byte) {
    caller_decoder.feed(byte, caller_keys);
    // Only a sequence held back waits on the time since its last byte.
    if (caller_decoder.pending()) caller_last_ms = platform::coarse_ms();
    return store_caller_keys();
}

// Bytes from the caller, as far as the ring has room for what each may
// complete (the rule of caller_byte_fits, asked before every byte); a byte
// that is its own key goes in as it is, the rest through the decoder.
size_t add_caller_bytes(const uint8_t *bytes, size_t count) {
    size_t taken = 0;
    while (taken < count && caller_byte_fits()) {
        // Bytes that are their own keys take one entry each: as many as
        // leave the room asked for go in without asking again.
        int capacity = (int)_in_buf_size - 1;
        int need = capacity < CALLER_BYTE_ENTRIES ? capacity : CALLER_BYTE_ENTRIES;
        int spare = capacity - key_ring.count() - (need > 1 ? need : 1) + 1;
        size_t most = count - taken < (size_t)spare ? count - taken : (size_t)spare;
        size_t plain = caller_decoder.take_plain_caller_bytes(bytes + taken, most);
        key_ring.push_run(bytes + taken, plain, 0);
        taken += plain;
        if (plain < most) add_caller_byte(bytes[taken++]);
    }
    return taken;
}

// The caller's decoder after time without input. Called only once the
// bytes received so far have been fed, so that a sequence whose rest was
// already waiting is never cut by a door that was busy for a while.
bool caller_keys_idle() {
    if (!caller_decoder.pending()) return false;
    int64_t now = platform::coarse_ms();
    int64_t idle = now - caller_last_ms;
    if (idle <= 0) return false;
    caller_decoder.time_passed(static_cast<int>(idle > 60000 ? 60000 : idle), caller_keys);
    caller_last_ms = now;
    return store_caller_keys();
}

// True while the caller's decoder holds the start of a sequence.
bool caller_keys_pending() { return caller_decoder.pending(); }

// The next key standing for a character, extended keys passed over.
int get_text_key(int wait) {
    ensure_started();
    for (;;) {
        od_kernel();
        while (keys_waiting()) {
            int key = get_char();
            if (key != 0) return key;
            get_char();  // the scan code that follows the 0
        }
        if (!wait) return 0;
        wait_for_event();
    }
}

// A key typed ahead, taken without a pass while a pass would find nothing
// to do; extended keys are passed over as get_text_key passes them.
int queued_text_key(int64_t stamp) {
    uint8_t key = 0, local = 0;
    while (!key_ring.empty() && kernel_idle(stamp)) {
        key_ring.pop(&key, &local);
        od_control.od_last_input = (int8_t)local;
        if (key != 0) return key;
        get_char();  // the scan code that follows the 0
    }
    return 0;
}

// Keys typed ahead from the side of the last key taken, each from `low` to
// `high` and not DEL, taken together after one look at the kernel.
int queued_text_run(int64_t stamp, uint8_t low, uint8_t high, uint8_t *keys, int most) {
    if (most <= 0 || key_ring.empty() || !kernel_idle(stamp)) return 0;
    uint8_t side = static_cast<uint8_t>(od_control.od_last_input);
    int count = 0;
    uint8_t key = 0, local = 0;
    while (count < most && key_ring.peek(&key, &local) && local == side && key >= low && key <= high &&
           key != 127) {
        key_ring.pop(&key, &local);
        keys[count++] = key;
    }
    return count;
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

// True when the ring (which holds one key fewer than its size) has room
// for whatever the caller's next byte may complete; a ring smaller than
// that takes the next byte once it is empty.
bool caller_byte_fits() {
    if (!key_ring.allocated()) return false;
    int capacity = (int)_in_buf_size - 1;
    int room = capacity - key_ring.count();
    return room > 0 && room >= (capacity < CALLER_BYTE_ENTRIES ? capacity : CALLER_BYTE_ENTRIES);
}

}  // namespace portico

using namespace portico;

// The next key; with `wait` 0 returns 0 at once when none is waiting.
int od_get_key(int wait) {
    ensure_started();
    for (;;) {
        od_kernel();
        if (keys_waiting()) return get_char();
        if (!wait) return 0;
        wait_for_event();
    }
}

// The next key, waiting at most `timeout_ms` (below 0: without end);
// OD_NO_KEY when none came. The wait sleeps on the keyboard and the line
// until a key, the end of the time, or what the kernel has due next (the
// caller's time, the status line), running the kernel each time it wakes,
// so that no processor time is burnt.
int od_get_key_timed(int timeout_ms) {
    ensure_started();
    int64_t deadline = platform::monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        od_kernel();
        if (keys_waiting()) return get_char();
        int64_t left = deadline - platform::monotonic_ms();
        if (timeout_ms >= 0 && left <= 0) return OD_NO_KEY;
        wait_for_event(timeout_ms >= 0 ? static_cast<int>(left) : -1);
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
        int key = tolower(get_text_key(1));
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
