/*
 * Entering the door with a full voter file: ReadOrAddCurrentUser for a new
 * caller on a file of 29,999 records (the scan of every record and the
 * append of the 30,000th), measured against reading that file once
 * sequentially in large blocks, in the same run. Prints both times and
 * the ratio; asserts nothing about speed.
 *
 * Usage: bench_voter_entry [--quick]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "booth.h"
#include "portico.h"

namespace {

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

constexpr int RECORDS = MAX_USERS - 1;

void make_voter_file() {
    std::vector<uint8_t> all(static_cast<size_t>(RECORDS) * USER_RECORD_SIZE);
    for (int i = 0; i < RECORDS; i++) {
        tUserRecord u;
        memset(&u, 0, sizeof u);
        snprintf(u.szUserName, sizeof u.szUserName, "Caller number %d", i);
        encode_user(u, std::span<uint8_t, USER_RECORD_SIZE>(
                           all.data() + static_cast<size_t>(i) * USER_RECORD_SIZE, USER_RECORD_SIZE));
    }
    FILE *file = fopen(USER_FILE, "wb");
    if (file == nullptr || fwrite(all.data(), 1, all.size(), file) != all.size()) exit(2);
    fclose(file);
}

// Reads the whole file once in 64 KiB blocks; returns the bytes read.
long read_sequentially() {
    int fd = open(USER_FILE, O_RDONLY);
    if (fd < 0) exit(2);
    static char block[65536];
    long total = 0;
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) total += got;
    close(fd);
    return total;
}

// One entry of a new caller; the appended record is cut off again afterwards.
double one_entry() {
    snprintf(od_control.user_name, sizeof od_control.user_name, "A new caller");
    double start = now_seconds();
    int ok = ReadOrAddCurrentUser();
    double elapsed = now_seconds() - start;
    if (!ok || nCurrentUserNumber != RECORDS) exit(3);
    if (truncate(USER_FILE, static_cast<off_t>(RECORDS) * USER_RECORD_SIZE) != 0) exit(2);
    return elapsed;
}

double one_read() {
    double start = now_seconds();
    if (read_sequentially() != static_cast<long>(RECORDS) * USER_RECORD_SIZE) exit(3);
    return now_seconds() - start;
}

// The median of `rounds` runs of `run`.
double median(double (*run)(), int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int rounds = quick ? 3 : 21;
    char dir[] = "/tmp/bench_voter_entry_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
    make_voter_file();
    read_sequentially();  // warm the page cache for both sides
    double reading = median(one_read, rounds);
    double entering = median(one_entry, rounds);
    std::string command = std::string("rm -rf '") + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    printf("voter file: %d records\n", RECORDS);
    printf("sequential read: %.3f ms\n", reading * 1000);
    printf("entering (new caller): %.3f ms\n", entering * 1000);
    printf("ratio entering/read: %.2f\n", entering / reading);
    return 0;
}
