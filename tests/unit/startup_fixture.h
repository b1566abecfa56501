/*
 * Shared set-up for the start-up, configuration, drop-file, EXITINFO.BBS
 * and exit tests: a fresh od_control and start-up state, a private
 * temporary directory as the current directory, helpers to write DOS text
 * files and read files back. It is not a test itself.
 */
#ifndef URNA_TESTS_STARTUP_FIXTURE_H
#define URNA_TESTS_STARTUP_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "portico.h"
#include "startup/drop_files.h"
#include "startup/exitinfo.h"
#include "startup/startup.h"

namespace st {

// Lines joined the way a BBS writes them: each ended with CR LF.
inline std::string dos(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines) out += l + "\r\n";
    return out;
}

inline std::vector<std::string> split_crlf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Sets a file's last-change time to `seconds` after 1 January 2020.
inline void set_mtime(const std::string &path, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1577836800 + seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What a child process printed on standard output and how it ended.
struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
};

// Runs `body` in a child process (it may end the process itself) and
// collects its standard output and exit code.
template <class Body>
ChildResult run_child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        body();
        fflush(stdout);
        _exit(99);
    }
    close(fds[1]);
    ChildResult r;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

inline void reset_state() {
    od_control = ODControl{};
    od_control.od_com_handle = -1;
    portico::free_line_stores();
    portico::ipath[0] = portico::exitpath[0] = '\0';
    portico::exitinfo::release();
    portico::config_reset();
}

// A fresh temporary directory as the current directory, and a clean record.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/urna_startup_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        for (const char *v : {"TASK", "RA", "QUICK", "PCB", "BBS"}) unsetenv(v);
        reset_state();
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    bool read(int index, const std::string &bytes) {
        return portico::drop::read_drop_file(index, (const uint8_t *)bytes.data(), bytes.size());
    }
    std::string image(int type) {
        std::string out;
        EXPECT_TRUE(portico::drop::drop_file_image(type, &out));
        return out;
    }
    std::string dir_;
    std::filesystem::path old_;
};

}  // namespace st

#endif
