/*
 * Votes per second with several processes contending for one question file,
 * measured against the same number of bare lock-write-unlock cycles on a
 * file of the same size, in the same run. Both sides take the file through
 * ExculsiveFileOpen, so they wait for each other in the same way; the ratio
 * is the cost of the vote itself (re-read, decode, count, encode, write
 * back). Prints the rates and the ratio; asserts nothing about speed.
 *
 * Usage: bench_votes [--quick] [processes] [votes per process]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

// A question file of 200 records with three answers each.
void make_question_file() {
    FILE *file = fopen(QUESTION_FILE, "wb");
    if (file == nullptr) exit(2);
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    for (int i = 0; i < MAX_QUESTIONS; i++) {
        tQuestionRecord q;
        memset(&q, 0, sizeof q);
        snprintf(q.szQuestion, sizeof q.szQuestion, "Question %d", i);
        for (int a = 0; a < 3; a++) snprintf(q.aszAnswer[a], sizeof q.aszAnswer[a], "Answer %d", a);
        q.nTotalAnswers = 3;
        encode_question(q, bytes);
        fwrite(bytes.data(), 1, bytes.size(), file);
    }
    fclose(file);
}

// One booth vote on a question chosen by `i`.
bool booth_vote(int i) {
    int answer = i % 3;
    tQuestionRecord q;
    return booth::record_vote(i % MAX_QUESTIONS, &answer, "", &q) == booth::VoteResult::Ok;
}

// One bare cycle: take the file, write one record's bytes at its place, close.
bool bare_cycle(int i) {
    static std::array<uint8_t, QUESTION_RECORD_SIZE> bytes{};
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "r+b");
    if (file == nullptr) return false;
    bytes[0] = static_cast<uint8_t>(i);
    bool ok = booth::write_record_at(file, i % MAX_QUESTIONS, QUESTION_RECORD_SIZE, bytes.data());
    fclose(file);
    return ok;
}

// Runs `per_process` steps in each of `processes` processes at once; returns
// the wall time in seconds, or a negative value when a step failed.
double run_contended(bool (*step)(int), int processes, int per_process) {
    double start = now_seconds();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; p++) {
        pid_t child = fork();
        if (child == 0) {
            for (int i = 0; i < per_process; i++)
                if (!step(p * 7919 + i)) _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double elapsed = now_seconds() - start;
    return ok ? elapsed : -1.0;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int first = quick ? 2 : 1;
    int processes = argc > first ? atoi(argv[first]) : 4;
    int per_process = argc > first + 1 ? atoi(argv[first + 1]) : (quick ? 200 : 2000);
    if (processes < 1 || per_process < 1) {
        fprintf(stderr, "usage: bench_votes [--quick] [processes] [votes per process]\n");
        return 64;
    }
    char dir[] = "/tmp/bench_votes_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
    od_control.od_force_local = 1;
    od_init();
    make_question_file();
    double bare = run_contended(bare_cycle, processes, per_process);
    make_question_file();
    double votes = run_contended(booth_vote, processes, per_process);
    std::string command = std::string("rm -rf '") + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    if (bare <= 0 || votes <= 0) {
        fprintf(stderr, "a step failed\n");
        return 1;
    }
    double total = static_cast<double>(processes) * per_process;
    printf("processes: %d, steps each: %d\n", processes, per_process);
    printf("bare lock-write-unlock: %.0f per second\n", total / bare);
    printf("booth votes:            %.0f per second\n", total / votes);
    printf("ratio of rates, booth votes / bare cycles: %.3f\n", bare / votes);
    // Leave without the door's end-of-program handling: there is no caller.
    fflush(stdout);
    _exit(0);
}
