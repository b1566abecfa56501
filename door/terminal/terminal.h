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

extern uint16_t _in_buf_size;
// Allocates the two key arrays of `size` entries (start-up); false without memory.
bool alloc_input_buffer(uint16_t size);
void add_to_buffer(char character, char local);
// Appends an extended key (0, then its scan code) as one: both or neither.
void add_extended_to_buffer(uint8_t scan_code, char local);
// One byte from the caller, through the caller's key decoder: characters
// go into the ring as they are, cursor and function keys as extended keys,
// sequences nobody knows nowhere. True when a key went in.
bool add_caller_byte(uint8_t byte);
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

extern const char backstr[];
extern char _colour_check_char;
extern const char *_colour_end_pos;

}  // namespace portico

#endif
