/*
 * The console's drawing cost: a full redraw of the 80 x 25 screen, and the
 * difference for one changed output line (a line of text scrolled in), on
 * an xterm-256color terminal. The baseline, written here without the
 * door's code, is what a plain program sends for the same screens: for
 * each run of changed cells a cursor move, an SGR sequence where the
 * colour changes, and the characters. Batches of renders are interleaved;
 * prints min, median and p99 of the time per render, the bytes, and the
 * door / baseline ratios; asserts nothing about speed.
 *
 * Usage: bench_render_diff [--quick]
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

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
        f.cells[i] =
            Cell{static_cast<uint8_t>('A' + (i + seed) % 26), static_cast<uint8_t>(0x07 + i / 80 % 8)};
    return f;
}

// The baseline: the changed cells (all of them without `shown`), each run
// after a cursor move, the colour set where it changes (PC attribute to
// SGR: bright as bold, 8 foreground and 8 background colours). The bench's
// screens hold ASCII letters only, so each character is its byte.
std::string baseline_render(const Frame *shown, const Frame &next) {
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string out;
    int colour = -1;
    char sequence[32];
    for (int row = 0; row < 25; ++row) {
        bool in_run = false;
        for (int column = 0; column < 80; ++column) {
            const Cell &cell = next.cells[row * 80 + column];
            bool changed = !shown || shown->cells[row * 80 + column].ch != cell.ch ||
                           shown->cells[row * 80 + column].attr != cell.attr;
            if (!changed) {
                in_run = false;
                continue;
            }
            if (!in_run) {
                out.append(sequence, snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1));
                in_run = true;
            }
            if (cell.attr != colour) {
                colour = cell.attr;
                out.append(sequence,
                           snprintf(sequence, sizeof sequence, "\x1b[0;%s3%d;4%dm", colour & 0x08 ? "1;" : "",
                                    ansi[colour & 7], ansi[(colour >> 4) & 7]));
            }
            out += static_cast<char>(cell.ch);
        }
    }
    return out;
}

// Seconds per render of each batch of `per_batch` renders, and the bytes of one.
template <typename Render>
void time_batch(Render render, int per_batch, std::vector<double> *times, size_t *bytes) {
    size_t total = 0;
    double start = now_seconds();
    for (int i = 0; i < per_batch; ++i) total += render().size();
    times->push_back((now_seconds() - start) / per_batch);
    *bytes = total / static_cast<size_t>(per_batch);
}

// min, median and p99 of `values`.
void summary(std::vector<double> values, double out[3]) {
    std::sort(values.begin(), values.end());
    out[0] = values.front();
    out[1] = values[values.size() / 2];
    out[2] = values[std::min(values.size() - 1, static_cast<size_t>(values.size() * 0.99))];
}

// One line of figures and the ratios, as the other benchmarks print them.
void report(const char *name, const std::vector<double> &door, const std::vector<double> &base,
            size_t door_bytes, size_t base_bytes) {
    double d[3], b[3];
    summary(door, d);
    summary(base, b);
    printf(
        "render_diff (%s): door min %.2f median %.2f p99 %.2f us, %zu bytes; baseline min %.2f median %.2f "
        "p99 "
        "%.2f us, %zu bytes (%zu and %zu samples)\n",
        name, d[0] * 1e6, d[1] * 1e6, d[2] * 1e6, door_bytes, b[0] * 1e6, b[1] * 1e6, b[2] * 1e6, base_bytes,
        door.size(), base.size());
    printf("render_diff (%s) ratio (door / baseline): median %.2f p99 %.2f min %.2f; bytes %.2f\n", name,
           d[1] / b[1], d[2] / b[2], d[0] / b[0],
           static_cast<double>(door_bytes) / static_cast<double>(base_bytes));
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 && strcmp(argv[1], "--quick") == 0 ? 200 : 5000;
    Frame shown = busy_frame(0);
    Frame one_line = shown;
    for (int x = 0; x < 80; ++x) one_line.cells[22 * 80 + x] = Cell{'z', 0x0F};
    TerminalCaps caps;
    std::string why;
    if (!load_terminal_caps("xterm-256color", &caps, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    Display display{&caps, true, 80, 25};
    constexpr int BATCHES = 21;
    int per_batch = rounds / BATCHES;
    std::vector<double> door_full, base_full, door_line, base_line;
    size_t door_full_bytes = 0, base_full_bytes = 0, door_line_bytes = 0, base_line_bytes = 0;
    for (int batch = 0; batch < BATCHES; ++batch) {
        time_batch([&] { return render_frame(nullptr, shown, display); }, per_batch, &door_full,
                   &door_full_bytes);
        time_batch([&] { return baseline_render(nullptr, shown); }, per_batch, &base_full, &base_full_bytes);
        time_batch([&] { return render_frame(&shown, one_line, display); }, per_batch, &door_line,
                   &door_line_bytes);
        time_batch([&] { return baseline_render(&shown, one_line); }, per_batch, &base_line,
                   &base_line_bytes);
    }
    report("full redraw", door_full, base_full, door_full_bytes, base_full_bytes);
    report("one line", door_line, base_line, door_line_bytes, base_line_bytes);
    return 0;
}
