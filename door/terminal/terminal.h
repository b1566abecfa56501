/*
 * Terminal I/O internals shared with the kernel and start-up: the key ring
 * buffer (filled only by the kernel, read only by the key operations), the
 * single-character remote output with its kernel pacing, and the colour
 * parser's stop character.
 */
#ifndef PORTICO_TERMINAL_TERMINAL_H
#define PORTICO_TERMINAL_TERMINAL_H

#include <stdint.h>

namespace portico {

extern uint16_t _in_buf_size;
// Allocates the two key arrays of `size` entries (start-up); false without memory.
bool alloc_input_buffer(uint16_t size);
void add_to_buffer(char character, char local);
// Oldest key (0-255) or 0 when empty; records its source in od_last_input.
int get_char();
// Keys waiting in the ring buffer.
int keys_waiting();
void _remotechar(char c);
// Whether single-character output should run the kernel now: at least 4
// ticks since the last pass, or the tick count went backwards (midnight).
bool kernel_pass_due(uint32_t last_kernel, uint32_t now);

extern const char backstr[];
extern char _colour_check_char;
extern const char *_colour_end_pos;

}  // namespace portico

#endif
