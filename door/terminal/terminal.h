/*
 * Terminal I/O internals shared with the kernel and start-up: the key ring
 * buffer (filled only by the kernel, read only by the key operations), the
 * caller's key decoding on the way into it, the single-character remote
 * output with its kernel pacing, and the colour parser's stop character.
 */
#ifndef PORTICO_TERMINAL_TERMINAL_H
#define PORTICO_TERMINAL_TERMINAL_H

#include <stdint.h>

namespace portico {

// Entries of the key ring: a field of the run state.
extern uint16_t &_in_buf_size;
// Allocates the two key arrays of `size` entries (start-up); false without memory.
bool alloc_input_buffer(uint16_t size);
void add_to_buffer(char character, char local);
// Appends an extended key (0, then its scan code) as one: both or neither.
void add_extended_to_buffer(uint8_t scan_code, char local);
// One byte from the caller, through the caller's key decoder: characters
// go into the ring as they are, cursor and function keys as extended keys,
// sequences nobody knows nowhere. True when a key went in.
bool add_caller_byte(uint8_t byte);
// Bytes from the caller the same way, one after another while the ring
// has room for what the next may complete (caller_byte_fits); the count taken.
size_t add_caller_bytes(const uint8_t *bytes, size_t count);
// Gives up a sequence from the caller that has waited too long (a lone
// Escape becomes Escape). True when a key went in.
bool caller_keys_idle();
// True while the caller's decoder holds the start of a sequence, which
// becomes a key (or nothing) after a while without input.
bool caller_keys_pending();
// The next key that stands for a character: an extended key (0 and its
// scan code, from either side) is read and passed over. With `wait` 0,
// 0 when no such key is waiting.
int get_text_key(int wait);
// The next key that stands for a character when one is already waiting and
// can be taken without a kernel pass first (kernel_idle(stamp), `stamp`
// the clock just read); else 0. For loops that answer keys typed ahead (a
// paste) in runs: see EchoRun.
int queued_text_key(int64_t stamp);
// Up to `most` keys typed ahead at once, as queued_text_key() would take
// them one after another with the clock standing still: all from the side
// of the last key taken, each from `low` to `high` and not DEL (the first
// other key stays waiting). Their count; they go into `keys`.
int queued_text_run(int64_t stamp, uint8_t low, uint8_t high, uint8_t *keys, int most);
// Oldest key (0-255) or 0 when empty; records its source in od_last_input.
int get_char();
// Keys waiting in the ring buffer.
int keys_waiting();
// True when the ring buffer has room for all that the caller's next byte
// may complete; the kernel takes no byte from the caller otherwise.
bool caller_byte_fits();
void _remotechar(char c);
// Whether single-character output should run the kernel now: at least 4
// ticks since the last pass, or the tick count went backwards (midnight).
bool kernel_pass_due(uint32_t last_kernel, uint32_t now);

// What a loop answering a run of keys typed ahead would have shown one
// output call per key, gathered and sent to both screens at once: the same
// bytes in the same order, in the order of the calls it stands for (as
// strings, like od_disp_str: the caller, a kernel pass, the local screen;
// as characters, like od_putch: the local screen, the caller, a pass when
// one is due). The pass before each key's output is left out: each key
// was taken only while a pass would have found nothing to do. The loop
// sends the run before anything else it shows and before it waits.
class EchoRun {
  public:
    enum class Kind { STRINGS, CHARACTERS };
    explicit EchoRun(Kind kind) : kind_(kind) {}
    void add(const char *bytes, int length);
    void add(char byte) {
        if (length_ < SIZE) {
            buffer_[length_++] = byte;
        } else {
            add(&byte, 1);
        }
    }
    void send();

  private:
    static constexpr int SIZE = 1024;
    Kind kind_;
    char buffer_[SIZE];
    int length_ = 0;
};

extern const char backstr[];
// Where od_colour_config's phrases stop: the terminal's part of the run
// state (kernel/run_state.h).
struct TerminalState {
    // The delimiter that ends a phrase while od_printf is working, else 0
    // (the configuration reader's phrases end only at the end of the text).
    char _colour_check_char = 0;
    // Where od_colour_config's last phrase ended.
    const char *_colour_end_pos = nullptr;
};

}  // namespace portico

#endif
