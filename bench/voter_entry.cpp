/*
 * Entering the door with a full voter file: ReadOrAddCurrentUser for a new
 * caller on a file of 29,999 records (the scan of every record and the
 * append of the 30,000th), measured against reading that file once
 * sequentially in large blocks, in the same run. Then a file past the
 * format's limit: a new caller on a file of 1,000,000 records (30,000
 * written ones, the rest a hole that reads as empty records), against the
 * same caller on a file of exactly 30,000, with the peak memory of an
 * entry on the big file (in a child process of its own). Prints the times,
 * the ratios and the memory, and the peak memory of the real door (the
 * urna program beside this one) turning that caller away from each file;
 * asserts nothing about speed.
 *
 * Usage: bench_voter_entry [--quick]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

constexpr long BIG_RECORDS = 1'000'000;
constexpr const char *LIMIT_DIR = "at-the-limit";
constexpr const char *BIG_DIR = "past-the-limit";

// The 30,000 records of a full file in `directory`, and for the big one a
// length of 1,000,000 records after them (a hole: no disk is written).
void make_full_file(const char *directory, long records) {
    if (mkdir(directory, 0755) != 0 || chdir(directory) != 0) exit(2);
    make_voter_file();
    tUserRecord u;
    memset(&u, 0, sizeof u);
    snprintf(u.szUserName, sizeof u.szUserName, "Caller number %d", RECORDS);
    std::array<uint8_t, USER_RECORD_SIZE> bytes;
    encode_user(u, bytes);
    FILE *file = fopen(USER_FILE, "ab");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
        exit(2);
    if (truncate(USER_FILE, static_cast<off_t>(records) * USER_RECORD_SIZE) != 0 || chdir("..") != 0) exit(2);
}

// A new caller's entry in `directory`, turned away: the file is full.
double refused_entry(const char *directory) {
    if (chdir(directory) != 0) exit(2);
    snprintf(od_control.user_name, sizeof od_control.user_name, "A new caller");
    double start = now_seconds();
    int ok = ReadOrAddCurrentUser();
    double elapsed = now_seconds() - start;
    if (ok || chdir("..") != 0) exit(3);
    return elapsed;
}

double refused_at_the_limit() { return refused_entry(LIMIT_DIR); }
double refused_past_the_limit() { return refused_entry(BIG_DIR); }

// The urna program beside this benchmark (build/urna), or URNA_BIN.
std::string urna_binary() {
    const char *given = getenv("URNA_BIN");
    if (given != nullptr && *given != '\0') return given;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));  // build/bench
    return path.substr(0, path.rfind('/')) + "/urna";
}

// Runs argv[0..] with standard output and error to /dev/null and prints its
// peak memory in KiB. This runs in a process started afresh for it, so that
// the child forked here carries none of the benchmark's own memory in its
// high-water mark (which a child keeps over its exec).
int print_peak_of(char **argv) {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(4);
        execv(argv[0], argv);
        _exit(4);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return 1;
    printf("%d %ld\n", WEXITSTATUS(status), usage.ru_maxrss);
    return 0;
}

// The exit code and peak memory (KiB) of `args` run in `directory` by a
// fresh copy of this program (print_peak_of), with `keys` typed on its
// standard input after a moment; false when it could not be run.
bool peak_of(std::vector<const char *> args, const char *directory, const char *keys, int *code, long *peak) {
    int input[2], report[2];
    if (pipe(input) != 0 || pipe(report) != 0) return false;
    args.insert(args.begin(), {"bench_voter_entry", "--peak-of"});
    args.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (chdir(directory) != 0 || dup2(input[0], 0) < 0 || dup2(report[1], 1) < 0) _exit(4);
        close(input[1]);
        close(report[0]);
        execv("/proc/self/exe", const_cast<char **>(args.data()));
        _exit(4);
    }
    close(input[0]);
    close(report[1]);
    timespec pause{0, 300'000'000};  // the door's message is on its way
    nanosleep(&pause, nullptr);
    ssize_t ignored = write(input[1], keys, strlen(keys));
    (void)ignored;
    close(input[1]);
    char text[64] = {};
    ssize_t got = read(report[0], text, sizeof text - 1);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got > 0 && sscanf(text, "%d %ld", code, peak) == 2;
}

// The peak memory (KiB) of the real door turning a new caller away in
// `directory` (a DOOR32.SYS there; Enter after the message), or -1 when it
// did not end as a failed start.
long door_peak_kib(const std::string &urna, const char *directory) {
    std::string drop = std::string(directory) + "/DOOR32.SYS";
    FILE *file = fopen(drop.c_str(), "wb");
    if (file == nullptr) return -1;
    fputs("2\r\n0\r\n38400\r\nBench BBS\r\n1\r\nA new caller\r\nNew\r\n100\r\n60\r\n1\r\n1\r\n", file);
    fclose(file);
    int code = 0;
    long peak = -1;
    if (!peak_of({urna.c_str(), "--stdio", "-d", "DOOR32.SYS"}, directory, "\r", &code, &peak) ||
        code != EXIT_START_FAILED)
        return -1;
    return peak;
}

// The peak memory (KiB) of this program's entry alone in `directory`.
long entry_peak_kib(const char *directory) {
    int code = 0;
    long peak = -1;
    if (!peak_of({"/proc/self/exe", "--entry-in", "."}, directory, "", &code, &peak) || code != 0) exit(3);
    return peak;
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
    if (argc > 2 && strcmp(argv[1], "--peak-of") == 0) return print_peak_of(argv + 2);
    if (argc == 3 && strcmp(argv[1], "--entry-in") == 0) {
        refused_entry(argv[2]);
        return 0;
    }
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int rounds = quick ? 3 : 21;
    char dir[] = "/tmp/bench_voter_entry_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
    make_voter_file();
    read_sequentially();  // warm the page cache for both sides
    double reading = median(one_read, rounds);
    double entering = median(one_entry, rounds);
    make_full_file(LIMIT_DIR, MAX_USERS);
    make_full_file(BIG_DIR, BIG_RECORDS);
    refused_at_the_limit();  // the page cache warm for both
    refused_past_the_limit();
    std::vector<double> limit_times, big_times;
    for (int i = 0; i < rounds; i++) {  // interleaved
        limit_times.push_back(refused_at_the_limit());
        big_times.push_back(refused_past_the_limit());
    }
    std::sort(limit_times.begin(), limit_times.end());
    std::sort(big_times.begin(), big_times.end());
    double at_limit = limit_times[limit_times.size() / 2];
    double past_limit = big_times[big_times.size() / 2];
    long peak_limit = entry_peak_kib(LIMIT_DIR);
    long peak = entry_peak_kib(BIG_DIR);
    std::string urna = urna_binary();
    long door_limit = access(urna.c_str(), X_OK) == 0 ? door_peak_kib(urna, LIMIT_DIR) : -1;
    long door_big = door_limit > 0 ? door_peak_kib(urna, BIG_DIR) : -1;
    std::string command = std::string("rm -rf '") + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    printf("voter file: %d records\n", RECORDS);
    printf("sequential read: %.3f ms\n", reading * 1000);
    printf("entering (new caller): %.3f ms\n", entering * 1000);
    printf("ratio entering/read: %.2f\n", entering / reading);
    printf("new caller turned away, file of %d records (the limit): %.3f ms\n", MAX_USERS, at_limit * 1000);
    printf("new caller turned away, file of %ld records: %.3f ms\n", BIG_RECORDS, past_limit * 1000);
    printf("ratio past the limit/at the limit: %.2f (min %.2f)\n", past_limit / at_limit,
           big_times.front() / limit_times.front());
    printf(
        "peak memory of an entry (a process of its own): %.1f MB on the %ld-record file, %.1f MB at the "
        "limit; ratio %.2f\n",
        peak / 1024.0, BIG_RECORDS, peak_limit / 1024.0, static_cast<double>(peak) / peak_limit);
    if (door_big > 0)
        printf(
            "peak memory of the door turning a new caller away: %.1f MB on the %ld-record file, %.1f MB at "
            "the limit; ratio %.2f\n",
            door_big / 1024.0, BIG_RECORDS, door_limit / 1024.0, static_cast<double>(door_big) / door_limit);
    else
        printf("peak memory of the door: not measured (no urna binary at %s, or it did not end with 69)\n",
               urna.c_str());
    return 0;
}
