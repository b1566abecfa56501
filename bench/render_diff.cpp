/*
 * The console's drawing cost: sending the difference for one changed
 * output line (a line of text scrolled in) against a full redraw of the
 * 80 x 25 screen, in the same run. Prints the time and the bytes of each
 * and their ratios, on an xterm-256color terminal; asserts nothing about
 * speed.
 *
 * Usage: bench_render_diff [--quick]
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/render.h"

using namespace portico;
using namespace portico::platform;

namespace {

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A screen full of coloured text.
Frame busy_frame(int seed) {
    Frame f;
    for (size_t i = 0; i < f.cells.size(); ++i)
        f.cells[i] = screen::Cell{static_cast<uint8_t>('A' + (i + seed) % 26),
                                  static_cast<uint8_t>(0x07 + i / 80 % 8)};
    return f;
}

// Renders `rounds` times; returns seconds and the bytes of one render.
double time_render(const Frame *shown, const Frame &next, const Display &display, int rounds, size_t *bytes) {
    size_t total = 0;
    double start = now_seconds();
    for (int i = 0; i < rounds; ++i) total += render_frame(shown, next, display).size();
    double seconds = now_seconds() - start;
    *bytes = total / static_cast<size_t>(rounds);
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 && strcmp(argv[1], "--quick") == 0 ? 200 : 5000;
    Frame shown = busy_frame(0);
    Frame one_line = shown;
    for (int x = 0; x < 80; ++x) one_line.cells[22 * 80 + x] = screen::Cell{'z', 0x0F};
    TerminalCaps caps;
    std::string why;
    if (!load_terminal_caps("xterm-256color", &caps, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    Display display{&caps, true, 80, 25};
    size_t full_bytes = 0, diff_bytes = 0;
    double full = time_render(nullptr, shown, display, rounds, &full_bytes);
    double diff = time_render(&shown, one_line, display, rounds, &diff_bytes);
    printf("full redraw: %.1f us, %zu bytes\n", full / rounds * 1e6, full_bytes);
    printf("one line:    %.1f us, %zu bytes\n", diff / rounds * 1e6, diff_bytes);
    printf("ratio one line / full: time %.3f, bytes %.3f\n", diff / full,
           static_cast<double>(diff_bytes) / static_cast<double>(full_bytes));
    return 0;
}
