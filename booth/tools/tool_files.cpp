/*
 * The sysop tools' file access: the exclusive open with its 20-second
 * wait for a program that is not a door (nothing to keep alive while it
 * waits, so no kernel runs), whole-file reads, and
 * whole-file replacement by rename. Writing records in place is the
 * booth's own write_record_at, followed by a flush to the disk.
 */
#include "tools/tool_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "booth.h"
#include "portico.h"

namespace booth::tools {
namespace {

// The directory part of a path, "." for a bare name.
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes all of `bytes` to a descriptor.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds back the signals that end a tool from a terminal or a BBS's event
// (Ctrl-C, kill, a hang-up) while a file is being replaced, so that one
// arriving then takes effect only once the temporary file is renamed or
// removed; the process then ends as it would have.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
        sigprocmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

  private:
    sigset_t before_;
};

}  // namespace

// Pushes a directory's entries (a rename) to the disk.
void sync_directory(const std::string &directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The exclusive open, waiting while another process holds the file (the
// toolkit's locked open, which waits without a kernel when no door runs).
FILE *open_booth_file(const char *name, const char *mode) {
    int result = OD_OPEN_OK;
    FILE *file = od_open_locked(name, mode, static_cast<int>(RETRY_SECONDS), &result);
    if (file == nullptr && result == OD_OPEN_BUSY) errno = EWOULDBLOCK;
    if (file == nullptr && result == OD_OPEN_NOT_FILE) errno = NOT_ORDINARY_FILE;
    return file;
}

// The whole file, from its first byte.
bool read_all(FILE *file, std::vector<uint8_t> *bytes) {
    bytes->clear();
    if (fseek(file, 0, SEEK_SET) != 0) return false;
    uint8_t block[65536];
    for (;;) {
        size_t got = fread(block, 1, sizeof block, file);
        bytes->insert(bytes->end(), block, block + got);
        if (got < sizeof block) return ferror(file) == 0;
    }
}

// A whole file read under the lock; a missing file reads as empty.
bool load_booth_file(const char *name, std::vector<uint8_t> *bytes, bool *missing) {
    bytes->clear();
    *missing = false;
    FILE *file = open_booth_file(name, "rb");
    if (file == nullptr) {
        if (errno != ENOENT) return false;
        *missing = true;
        return true;
    }
    bool ok = read_all(file, bytes);
    int error = errno;
    fclose(file);
    errno = error;
    return ok;
}

// Gives a new file the permissions and, where the system allows it, the
// owner of the file `like`, or the umask's permissions when there is none.
bool take_ownership_of(int fd, const std::string &like) {
    struct stat info;
    if (stat(like.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Only root may give a file away (EPERM for anyone else, who then
        // keeps it: the owner the old file had anyway, or the best there is).
        if (fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM) return false;
        return fchmod(fd, info.st_mode & 0777) == 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
}

// A new file put in place by rename, never half written.
bool replace_file(const std::string &path, std::span<const uint8_t> bytes, const std::string &like) {
    EndingSignalsHeld held;
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = take_ownership_of(fd, like.empty() ? path : like) && write_all(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(name.data());
        errno = error;
        return false;
    }
    sync_directory(directory_of(path));
    return true;
}

// The old contents of `name` as `name`.bak.
bool write_backup(const char *name, std::span<const uint8_t> bytes) {
    return replace_file(std::string(name) + ".bak", bytes, name);
}

// One record written at its place and flushed to the disk.
bool write_record_synced(FILE *file, long index, int record_size, const uint8_t *bytes) {
    return write_record_at(file, index, record_size, bytes) && fdatasync(fileno(file)) == 0;
}

// strerror, as a string; a lock that was never given up in time says so.
std::string error_text(int error) {
    if (error == EWOULDBLOCK) return "held by a door or another tool for 20 seconds";
    if (error == NOT_ORDINARY_FILE) return "not an ordinary file (a directory, a FIFO or a device)";
    return strerror(error);
}

}  // namespace booth::tools
