/*
 * Output cost, as ratios measured in the same run: colour-coded od_printf
 * lines against the same text sent plain with od_disp_str (both to a
 * capture connection and the local screen, kernel passes included), and
 * bytes pushed through the provided-connection back end (queue, pump,
 * non-blocking writes) against bare write() calls on a socketpair with the
 * same reader. Prints the rates and the ratios; asserts nothing about speed.
 *
 * Usage: bench_terminal_output [--quick]
 */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace {

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

const char *const colour_words[12] = {"BLACK", "BLUE",   "GREEN", "CYAN",  "RED",    "MAGENTA",
                                      "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING"};

// A started door layer with an ANSI caller on a capture connection.
void start_door(portico::serial::CaptureConnection *caller) {
    od_control.baud = 38400;
    od_control.user_ansi = 1;
    od_control.od_disable = DIS_CARRIERDETECT | DIS_TIMEOUT;
    od_control.user_timelimit = 60;
    od_control.od_cur_attrib = -1;
    od_control.od_colour_char = '@';
    od_control.od_colour_delimiter = '`';
    for (int i = 0; i < 12; ++i) strcpy(od_control.od_colour_names[i], colour_words[i]);
    portico::inited = 1;
    portico::alloc_input_buffer(256);
    portico::phys_init();
    portico::serial::set_test_connection(caller);
}

// Lines per second of colour-coded output and of the same text plain.
void bench_printf(int lines, portico::serial::CaptureConnection *caller) {
    double start = now_seconds();
    for (int i = 0; i < lines; ++i) {
        od_disp_str("1. Which door should the BBS run next week?\n\r");
        caller->sent.clear();
    }
    double plain = now_seconds() - start;
    start = now_seconds();
    for (int i = 0; i < lines; ++i) {
        od_printf("`bright green`%d. `dark green`%s\n\r", 1, "Which door should the BBS run next week?");
        caller->sent.clear();
    }
    double coded = now_seconds() - start;
    printf("od_disp_str: %.0f lines/s, od_printf with colours: %.0f lines/s, cost ratio %.2f\n", lines / plain,
           lines / coded, coded / plain);
}

// Seconds to move `total` bytes to a reader, through `send` in blocks of 512.
template <typename Send>
double time_transfer(int reader_fd, size_t total, Send send) {
    std::thread reader([&] {
        char buffer[65536];
        size_t got = 0;
        while (got < total) {
            ssize_t n = read(reader_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got += (size_t)n;
        }
    });
    std::string block(512, 'x');
    double start = now_seconds();
    for (size_t sent = 0; sent < total; sent += block.size()) send(block.data(), block.size());
    reader.join();
    return now_seconds() - start;
}

void bench_connection(size_t total) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    double bare = time_transfer(sv[1], total, [&](const char *data, size_t length) {
        size_t done = 0;
        while (done < length) {
            ssize_t n = write(sv[0], data + done, length - done);
            if (n > 0) done += (size_t)n;
        }
    });
    portico::serial::set_test_connection(nullptr);
    od_control.od_com_handle = sv[0];
    portico::_com_ini();
    double door = time_transfer(sv[1], total, [](const char *data, size_t length) {
        portico::_com_send_buf(data, (int)length);
    });
    while (portico::_com_outbound()) usleep(1000);
    portico::_com_close();
    printf("write(): %.1f MB/s, _com_send_buf: %.1f MB/s, cost ratio %.2f\n", total / bare / 1e6, total / door / 1e6,
           door / bare);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    portico::serial::CaptureConnection caller;
    start_door(&caller);
    bench_printf(quick ? 2000 : 50000, &caller);
    bench_connection(quick ? (1u << 20) : (64u << 20));
    return 0;
}
