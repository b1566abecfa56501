/*
 * Votes per second with 1, 4, 16 and 64 nodes contending for the booth's two
 * shared files, measured on the whole vote: the count in the question record
 * and the caller's flag in the voter record, pushed to stable storage.
 *
 * The door side runs the booth's own vote code in each node process (the
 * door layer started headless, as on a node with no sysop terminal). The
 * baseline shares no code with it: plain system calls doing the same work on
 * the same two records, with the same durability (open both files, take a
 * blocking lock on each, read, change and write the record, fdatasync both,
 * close). A third run, the baseline without fdatasync, shows what the
 * durability itself costs. The runs are interleaved round by round, the
 * order alternating, so that a noisy machine hurts every side alike; the
 * ratios are printed as min and median over the rounds, with each side's
 * per-vote latency and the latency ratios (baseline over door at the median
 * and the 99th percentile, so that above 1 means the door is quicker). Nothing here asserts a speed; a run
 * whose files do not add up to the votes cast fails.
 *
 * Usage: bench_votes [--quick] [--rounds N] [--votes N] [--dir DIR]
 *   --votes is the number of votes per run, shared among the nodes;
 *   --dir is where the files live (default: a new directory under /tmp),
 *   which should be the kind of file system a door directory is on.
 *   URNA_BENCH_QUICK=1 in the environment means --quick.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

constexpr int QREC = 612;
constexpr int UREC = 236;
constexpr int QUESTIONS = 200;
constexpr int ANSWERS = 3;
constexpr int OFF_VOTES = 538;
constexpr int OFF_TOTAL = 568;
constexpr int OFF_FLAGS = 36;
constexpr int NODE_COUNTS[] = {1, 4, 16, 64};
const char *const QST = "URNA!.QST";
const char *const USR = "URNA!.USR";
// The door's journal, made by its first vote in a directory.
const char *const JNL = "URNA!.JNL";

enum class Side { Baseline, BaselineNoSync, Door };
constexpr Side SIDES[] = {Side::Baseline, Side::Door, Side::BaselineNoSync};

const char *side_name(Side side) {
    switch (side) {
        case Side::Baseline:
            return "baseline";
        case Side::BaselineNoSync:
            return "baseline, no fdatasync";
        case Side::Door:
            return "door";
    }
    return "";
}

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

[[noreturn]] void die(const char *what) {
    fprintf(stderr, "bench_votes: %s: %s\n", what, strerror(errno));
    exit(2);
}

// The caller name of node `node`.
std::string node_name(int node) { return "Bench Node " + std::to_string(node); }

// Writes the whole buffer or dies.
void write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("write");
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The nodes of the run under way (set before the node processes start).
int run_nodes = 1;

// The voter record that casts vote `i` of node `node`: a voter votes once on
// a question, so a node that has gone round all 200 goes on as its next
// voter, nodes voters further on.
int voter_of(int node, int i) { return i / QUESTIONS * run_nodes + node; }

// Fresh files: 200 questions of three answers, and the voter records of the
// nodes' `per_node` votes each, written byte by byte here so that the
// baseline owes nothing to the booth.
void make_files(int nodes, int per_node) {
    unlink(JNL);
    std::vector<uint8_t> q(static_cast<size_t>(QREC) * QUESTIONS, 0);
    for (int i = 0; i < QUESTIONS; i++) {
        uint8_t *r = q.data() + static_cast<size_t>(i) * QREC;
        snprintf(reinterpret_cast<char *>(r), 71, "Question %d", i);
        for (int a = 0; a < ANSWERS; a++)
            snprintf(reinterpret_cast<char *>(r + 71 + 31 * a), 31, "Answer %d", a);
        r[536] = ANSWERS;
        r[570] = 1;
    }
    int voters = voter_of(nodes - 1, per_node - 1) + 1;
    std::vector<uint8_t> u(static_cast<size_t>(UREC) * voters, 0);
    for (int n = 0; n < voters; n++)
        snprintf(reinterpret_cast<char *>(u.data() + n * UREC), 36, "%s", node_name(n).c_str());
    for (auto [name, bytes] : {std::pair{QST, &q}, std::pair{USR, &u}}) {
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die(name);
        write_all(fd, bytes->data(), bytes->size());
        if (fsync(fd) != 0) die("fsync");
        close(fd);
    }
}

// The question and answer of vote `i` of node `node`.
int question_of(int node, int i) { return (node * 7919 + i) % QUESTIONS; }
int answer_of(int i) { return i % ANSWERS; }

// Takes a blocking write lock on the whole file.
void lock_whole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR) die("F_OFD_SETLKW");
}

void pread_all(int fd, uint8_t *at, size_t size, off_t offset) {
    if (pread(fd, at, size, offset) != static_cast<ssize_t>(size)) die("pread");
}

void pwrite_all(int fd, const uint8_t *at, size_t size, off_t offset) {
    if (pwrite(fd, at, size, offset) != static_cast<ssize_t>(size)) die("pwrite");
}

// Adds one to a little-endian 16-bit count.
void bump16(uint8_t *at) {
    unsigned value = at[0] | (at[1] << 8);
    value++;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// One vote by plain system calls: the question record, then the voter record.
void baseline_vote(int node, int i, bool sync) {
    int q = question_of(node, i);
    int fq = open(QST, O_RDWR | O_CLOEXEC);
    if (fq < 0) die(QST);
    lock_whole(fq);
    int fu = open(USR, O_RDWR | O_CLOEXEC);
    if (fu < 0) die(USR);
    lock_whole(fu);
    uint8_t question[QREC], voter[UREC];
    pread_all(fq, question, QREC, static_cast<off_t>(q) * QREC);
    off_t voter_at = static_cast<off_t>(voter_of(node, i)) * UREC;
    pread_all(fu, voter, UREC, voter_at);
    bump16(question + OFF_VOTES + 2 * answer_of(i));
    bump16(question + OFF_TOTAL);
    voter[OFF_FLAGS + q] = 1;
    pwrite_all(fq, question, QREC, static_cast<off_t>(q) * QREC);
    pwrite_all(fu, voter, UREC, voter_at);
    if (sync && (fdatasync(fq) != 0 || fdatasync(fu) != 0)) die("fdatasync");
    close(fu);
    close(fq);
}

// Starts the door layer in a node process, headless, as caller `node`.
void door_node_start(int node) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) die("/dev/null");
    od_control.od_force_local = 1;
    od_init();
    snprintf(od_control.user_name, sizeof od_control.user_name, "%s", node_name(node).c_str());
    if (!ReadOrAddCurrentUser() || nCurrentUserNumber != node) {
        fprintf(stderr, "bench_votes: node %d did not find its voter record\n", node);
        _exit(1);
    }
}

// The door's caller becomes the voter of vote `i` (its record as the
// door read it at the start: a name, no flags).
void door_take_voter(int node, int i) {
    int voter = voter_of(node, i);
    if (voter == nCurrentUserNumber) return;
    nCurrentUserNumber = voter;
    memset(&CurrentUserRecord, 0, sizeof CurrentUserRecord);
    snprintf(CurrentUserRecord.szUserName, sizeof CurrentUserRecord.szUserName, "%s",
             node_name(voter).c_str());
}

// One vote through the booth: the count and the flag in one step.
void door_vote(int node, int i) {
    int answer = answer_of(i);
    tQuestionRecord record;
    if (booth::record_vote(question_of(node, i), &answer, "", &record) != booth::VoteResult::Ok) _exit(1);
}

// One node process: waits for the start, casts its votes, sends back the
// latency of each vote in microseconds.
[[noreturn]] void node_main(Side side, int node, int votes, int start_fd, int result_fd) {
    if (side == Side::Door) door_node_start(node);
    char go;
    if (read(start_fd, &go, 1) != 1) _exit(1);
    std::vector<uint32_t> latency(static_cast<size_t>(votes));
    for (int i = 0; i < votes; i++) {
        if (side == Side::Door) door_take_voter(node, i);
        long long before = now_ns();
        if (side == Side::Door)
            door_vote(node, i);
        else
            baseline_vote(node, i, side == Side::Baseline);
        latency[static_cast<size_t>(i)] = static_cast<uint32_t>((now_ns() - before) / 1000);
    }
    // Pieces no larger than PIPE_BUF, so that the nodes' writes never mix
    // inside a value.
    for (size_t at = 0; at < latency.size(); at += PIPE_BUF / sizeof(uint32_t)) {
        size_t count = std::min(latency.size() - at, PIPE_BUF / sizeof(uint32_t));
        write_all(result_fd, latency.data() + at, count * sizeof(uint32_t));
    }
    _exit(0);
}

// Reads exactly `size` bytes; false at end of file.
bool read_all(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Checks that the files hold exactly the votes and flags that were cast.
bool files_add_up(int nodes, int per_node) {
    std::vector<unsigned> want(QUESTIONS * ANSWERS, 0);
    int voters = voter_of(nodes - 1, per_node - 1) + 1;
    std::vector<std::vector<bool>> flags(voters, std::vector<bool>(QUESTIONS, false));
    for (int n = 0; n < nodes; n++)
        for (int i = 0; i < per_node; i++) {
            want[question_of(n, i) * ANSWERS + answer_of(i)]++;
            flags[voter_of(n, i)][question_of(n, i)] = true;
        }
    std::vector<uint8_t> q(static_cast<size_t>(QREC) * QUESTIONS), u(static_cast<size_t>(UREC) * voters);
    int fq = open(QST, O_RDONLY | O_CLOEXEC), fu = open(USR, O_RDONLY | O_CLOEXEC);
    bool ok = fq >= 0 && fu >= 0 && read_all(fq, q.data(), q.size()) && read_all(fu, u.data(), u.size());
    if (fq >= 0) close(fq);
    if (fu >= 0) close(fu);
    for (int k = 0; ok && k < QUESTIONS; k++) {
        const uint8_t *r = q.data() + static_cast<size_t>(k) * QREC;
        unsigned total = 0;
        for (int a = 0; a < ANSWERS; a++) {
            unsigned got = r[OFF_VOTES + 2 * a] | (r[OFF_VOTES + 2 * a + 1] << 8);
            ok = ok && got == want[k * ANSWERS + a];
            total += got;
        }
        ok = ok && static_cast<unsigned>(r[OFF_TOTAL] | (r[OFF_TOTAL + 1] << 8)) == total;
    }
    for (int n = 0; ok && n < voters; n++)
        for (int k = 0; k < QUESTIONS; k++) ok = ok && (u[n * UREC + OFF_FLAGS + k] != 0) == flags[n][k];
    return ok;
}

struct Run {
    double votes_per_second = 0;
    std::vector<uint32_t> latency_us;
};

// One run: fresh files, `nodes` processes casting `total` votes between them.
Run run_once(Side side, int nodes, int total) {
    int per_node = total / nodes;
    run_nodes = nodes;
    make_files(nodes, per_node);
    int start[2], result[2];
    if (pipe2(start, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) die("pipe");
    std::vector<pid_t> children;
    for (int n = 0; n < nodes; n++) {
        pid_t child = fork();
        if (child < 0) die("fork");
        if (child == 0) {
            close(start[1]);
            close(result[0]);
            node_main(side, n, per_node, start[0], result[1]);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(result[1]);
    // Give the door nodes time to start before the clock runs.
    usleep(side == Side::Door ? 200'000 : 20'000);
    long long begin = now_ns();
    std::string go(static_cast<size_t>(nodes), 'g');
    write_all(start[1], go.data(), go.size());
    close(start[1]);
    Run run;
    run.latency_us.resize(static_cast<size_t>(per_node) * nodes);
    // The nodes' pieces arrive in any order; the latencies are only sorted.
    bool whole = read_all(result[0], run.latency_us.data(), run.latency_us.size() * sizeof(uint32_t));
    bool ok = whole;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    long long elapsed = now_ns() - begin;
    close(result[0]);
    if (!ok || !files_add_up(nodes, per_node)) {
        fprintf(stderr, "bench_votes: %s with %d nodes: a vote failed or the files do not add up\n",
                side_name(side), nodes);
        exit(1);
    }
    run.votes_per_second = static_cast<double>(per_node) * nodes / (elapsed / 1e9);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile_ms(std::vector<uint32_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[at] / 1000.0;
}

struct Options {
    bool quick = false;
    int rounds = 0;
    int votes = 0;
    std::string dir;
};

bool parse(int argc, char **argv, Options *o) {
    const char *env = getenv("URNA_BENCH_QUICK");
    o->quick = env != nullptr && strcmp(env, "1") == 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            o->quick = true;
        } else if ((arg == "--rounds" || arg == "--votes" || arg == "--dir") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "--rounds") o->rounds = atoi(value);
            if (arg == "--votes") o->votes = atoi(value);
            if (arg == "--dir") o->dir = value;
        } else {
            return false;
        }
    }
    if (o->rounds == 0) o->rounds = o->quick ? 3 : 7;
    if (o->votes == 0) o->votes = o->quick ? 640 : 6400;
    return o->rounds > 0 && o->votes >= 16;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: bench_votes [--quick] [--rounds N] [--votes N (>= 16)] [--dir DIR]\n");
        return 64;
    }
    signal(SIGPIPE, SIG_IGN);
    std::string dir = options.dir;
    bool own_dir = dir.empty();
    if (own_dir) {
        char pattern[] = "/tmp/bench_votes_XXXXXX";
        if (mkdtemp(pattern) == nullptr) die("mkdtemp");
        dir = pattern;
    }
    if (chdir(dir.c_str()) != 0) die(dir.c_str());

    struct Result {
        std::vector<double> rate[3];
        std::vector<uint32_t> latency[3];
    };
    Result results[std::size(NODE_COUNTS)];
    for (int round = 0; round < options.rounds; round++) {
        for (size_t c = 0; c < std::size(NODE_COUNTS); c++) {
            for (size_t s = 0; s < std::size(SIDES); s++) {
                // Alternate the order of the sides from round to round.
                size_t pick = round % 2 ? std::size(SIDES) - 1 - s : s;
                Side side = SIDES[pick];
                Run run = run_once(side, NODE_COUNTS[c], options.votes);
                results[c].rate[pick].push_back(run.votes_per_second);
                results[c].latency[pick].insert(results[c].latency[pick].end(), run.latency_us.begin(),
                                                run.latency_us.end());
            }
        }
    }
    unlink(QST);
    unlink(USR);
    unlink(JNL);
    if (own_dir && rmdir(dir.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

    printf("votes per second, the whole vote (question and voter record, fdatasync on both)\n");
    printf("%d rounds of %d votes per run, in %s\n\n", options.rounds, options.votes, dir.c_str());
    printf("nodes  side                      votes/s (median)  p50 ms  p99 ms   max ms\n");
    for (size_t c = 0; c < std::size(NODE_COUNTS); c++) {
        for (size_t s = 0; s < std::size(SIDES); s++) {
            const std::vector<uint32_t> &lat = results[c].latency[s];
            printf("%5d  %-24s  %16.0f  %6.2f  %6.2f  %7.2f\n", NODE_COUNTS[c], side_name(SIDES[s]),
                   median(results[c].rate[s]), percentile_ms(lat, 0.5), percentile_ms(lat, 0.99),
                   percentile_ms(lat, 1.0));
        }
    }
    printf("\n");
    for (size_t c = 0; c < std::size(NODE_COUNTS); c++) {
        std::vector<double> door_ratio, door_nosync_ratio, sync_cost;
        for (int r = 0; r < options.rounds; r++) {
            door_ratio.push_back(results[c].rate[1][r] / results[c].rate[0][r]);
            door_nosync_ratio.push_back(results[c].rate[1][r] / results[c].rate[2][r]);
            sync_cost.push_back(results[c].rate[2][r] / results[c].rate[0][r]);
        }
        const std::vector<uint32_t> &base_lat = results[c].latency[0], &door_lat = results[c].latency[1];
        // Latency as a speed: baseline time over door time, so that above 1
        // means the door is quicker, as for votes/s.
        double p50 = percentile_ms(base_lat, 0.5) / std::max(percentile_ms(door_lat, 0.5), 0.001);
        double p99 = percentile_ms(base_lat, 0.99) / std::max(percentile_ms(door_lat, 0.99), 0.001);
        printf(
            "%2d nodes: ratio door / baseline votes/s: min %.3f median %.3f; vote latency baseline / door:"
            " p50 %.3f p99 %.3f (door / baseline without fdatasync: median %.3f; the baseline's own cost of"
            " fdatasync, without / with: median %.1fx)\n",
            NODE_COUNTS[c], *std::min_element(door_ratio.begin(), door_ratio.end()), median(door_ratio), p50,
            p99, median(door_nosync_ratio), median(sync_cost));
    }
    return 0;
}
