/*
 * File helpers under the door: the exclusive open (an open-file-description
 * lock, which belongs to this stream alone and goes away when it is closed)
 * and the wait on such a lock, the opening of data files that must be
 * regular files, whole reads and writes, the case-blind lookup of drop
 * files, and door.cfg's DOS paths. The retry policy around a refused lock, with its kernel passes,
 * belongs to the caller (od_open_locked).
 */
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/clock.h"
#include "portico.h"

namespace portico::platform {
namespace {

// The signal that ends one slice of a blocking wait on a lock. Real-time
// signals are queued and have no other use in the door.
int lock_wait_signal() { return SIGRTMIN + 4; }

// Whether a stream mode opens for writing ('w', 'a' or '+').
bool mode_writes(const char *mode) { return strpbrk(mode, "wa+") != nullptr; }

// The open(2) flags for a stdio mode. O_TRUNC is left out: a "w" stream is
// truncated once it is locked, not while another node may hold it.
bool open_flags(const char *mode, int *flags) {
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            *flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
            break;
        case 'a':
            *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    if (strchr(mode, 'x') != nullptr) *flags |= O_EXCL;
    return true;
}

// The lock a stream of `mode` takes: write, or read for a read-only stream.
struct flock whole_file_lock(const char *mode) {
    struct flock lock {};
    lock.l_type = mode_writes(mode) ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Why an open(2) of `name` with `flags` failed, as an outcome. Whatever
// exists under the name and is not a regular file is refused as such,
// whatever the error. A mode that creates the file finds it missing only
// when a directory on the way is not there (a link into a share that is
// not mounted): an error of the system, not a file that does not exist yet.
OpenOutcome classify_open_error(const char *name, int flags, int error) {
    struct stat info;
    if (stat(name, &info) == 0 && !S_ISREG(info.st_mode)) return OpenOutcome::NOT_REGULAR;
    switch (error) {
        case ENOENT:
            return (flags & O_CREAT) ? OpenOutcome::FAILED : OpenOutcome::MISSING;
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenOutcome::DENIED;
        case EISDIR:
        case ENXIO:
        case ENODEV:
            return OpenOutcome::NOT_REGULAR;
        default:
            return OpenOutcome::FAILED;
    }
}

// Joins a directory and a file name with one "/".
std::string join(const std::string &directory, const char *name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// A lock taken: truncates a "w" stream, now that nobody else can be reading.
bool lock_taken(FILE *file, const char *mode) {
    if (mode[0] != 'w') return true;
    return ftruncate(fileno(file), 0) == 0;
}

void note_slice_end(int) {}

}  // namespace

// Opens a regular file without ever blocking on what the name stands for.
int open_regular(const char *name, int flags, mode_t mode, OpenOutcome *outcome, int *error,
                 FileIdentity *identity) {
    int fd = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0) {
        *error = errno;
        *outcome = classify_open_error(name, flags, *error);
        errno = *error;
        return -1;
    }
    struct stat info;
    bool known = fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        *error = known ? EINVAL : errno;
        *outcome = known ? OpenOutcome::NOT_REGULAR : OpenOutcome::FAILED;
        close(fd);
        errno = *error;
        return -1;
    }
    // Of the flags open() took, only O_APPEND is one F_SETFL keeps.
    fcntl(fd, F_SETFL, flags & O_APPEND);
    if (identity) {
        identity->device = info.st_dev;
        identity->inode = info.st_ino;
    }
    *outcome = OpenOutcome::OK;
    *error = 0;
    return fd;
}

// Opens and tries the lock in one attempt, never waiting for it.
OpenAttempt open_locked(const char *name, const char *mode) {
    OpenAttempt attempt;
    int flags = 0;
    if (!name || !mode || !open_flags(mode, &flags)) {
        attempt.error = errno = EINVAL;
        return attempt;
    }
    int fd = open_regular(name, flags, 0666, &attempt.outcome, &attempt.error, &attempt.identity);
    if (fd < 0) return attempt;
    FILE *file = fdopen(fd, mode);
    if (!file) {
        attempt.error = errno;
        attempt.outcome = OpenOutcome::FAILED;
        close(fd);
        errno = attempt.error;
        return attempt;
    }
    struct flock lock = whole_file_lock(mode);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        if (lock_taken(file, mode)) {
            attempt.file = file;
            attempt.outcome = OpenOutcome::OK;
            return attempt;
        }
        attempt.error = errno;
        attempt.outcome = OpenOutcome::FAILED;
    } else if (errno == EAGAIN || errno == EACCES) {
        attempt.file = file;
        attempt.outcome = OpenOutcome::LOCKED;
        attempt.error = EWOULDBLOCK;
        return attempt;
    } else {
        attempt.error = errno;
        attempt.outcome = OpenOutcome::FAILED;
    }
    fclose(file);
    errno = attempt.error;
    return attempt;
}

// Blocks on the lock in the system for about one timeout: a timer sends a
// signal whose handler does nothing, which ends the blocking fcntl with
// EINTR. The timer repeats: a signal that came before the fcntl began to
// block (the process held up after arming it, or a timeout of a
// millisecond) is taken by the handler and ends nothing, and the next one
// ends the wait, so that the door is never left blocked for as long as
// the other node keeps the file. The handler is in place (and the signal
// unblocked) only for the wait itself; a timer signal that fires after the
// lock was granted is taken by the disarm's return, before the old handler
// comes back.
int wait_for_lock(FILE *file, const char *mode, int timeout_ms) {
    // On the test clock the slice passes on the clock after one attempt.
    if (test_clock_on()) {
        struct flock lock = whole_file_lock(mode);
        if (fcntl(fileno(file), F_OFD_SETLK, &lock) == 0) return lock_taken(file, mode) ? 1 : -1;
        if (errno != EAGAIN && errno != EACCES) return -1;
        advance_clock(timeout_ms);
        return 0;
    }
    // One timer per process: a child of fork() does not inherit its
    // parent's timers, so it makes its own.
    static timer_t timer;
    static pid_t timer_owner = 0;
    int sig = lock_wait_signal();
    if (timer_owner != getpid()) {
        struct sigevent event {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = sig;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return -1;
        timer_owner = getpid();
    }
    if (timeout_ms <= 0) return 0;
    struct sigaction action {
    }, old_action{};
    action.sa_handler = note_slice_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must end
    sigaction(sig, &action, &old_action);
    sigset_t only, old_mask;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, &old_mask);

    struct itimerspec due {};
    due.it_value.tv_sec = timeout_ms / 1000;
    due.it_value.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1'000'000L;
    due.it_interval = due.it_value;
    struct flock lock = whole_file_lock(mode);
    int result = -1, error = 0;
    if (timer_settime(timer, 0, &due, nullptr) != 0) {
        error = errno;
    } else if (fcntl(fileno(file), F_OFD_SETLKW, &lock) == 0) {
        result = 1;
    } else if (errno == EINTR) {
        result = 0;
    } else {
        error = errno;
    }
    struct itimerspec off {};
    timer_settime(timer, 0, &off, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(sig, &old_action, nullptr);
    if (result == 1 && !lock_taken(file, mode)) {
        error = errno;
        result = -1;
    }
    errno = error;
    return result;
}

// Whether the name still leads to the open file (same device and inode).
bool still_names(FILE *file, const char *name) {
    struct stat open_file;
    if (fstat(fileno(file), &open_file) != 0) return false;
    OpenAttempt attempt;
    attempt.identity = {open_file.st_dev, open_file.st_ino};
    return still_names(attempt, name);
}

bool still_names(const OpenAttempt &attempt, const char *name) {
    struct stat by_name;
    if (stat(name, &by_name) != 0) return false;
    return by_name.st_dev == attempt.identity.device && by_name.st_ino == attempt.identity.inode;
}

// Reads until the count is in or the file ends.
long read_fully(int fd, void *buffer, size_t size, long long offset) {
    uint8_t *at = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = offset < 0 ? read(fd, at + done, size - done)
                               : pread(fd, at + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// Reads the file block by block from its start.
bool read_whole(int fd, std::vector<uint8_t> *out, size_t limit) {
    out->clear();
    uint8_t block[8192];
    while (out->size() < limit) {
        size_t want = limit - out->size() < sizeof block ? limit - out->size() : sizeof block;
        long n = read_fully(fd, block, want, static_cast<long long>(out->size()));
        if (n < 0) return false;
        out->insert(out->end(), block, block + n);
        if (static_cast<size_t>(n) < want) break;
    }
    return true;
}

// Writes until all is out or the system refuses.
bool write_all(int fd, const void *data, size_t size, long long offset, size_t *written) {
    const uint8_t *at = static_cast<const uint8_t *>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = offset < 0 ? write(fd, at + done, size - done)
                               : pwrite(fd, at + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing and names no error: the disk is full.
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return ok;
}

bool write_and_sync(int fd, const void *data, size_t size, long long offset) {
    return write_all(fd, data, size, offset) && fdatasync(fd) == 0;
}

// Finds an ordinary file by name regardless of letter case. Among names
// that differ only in case the most recently written wins, as between
// different drop files (a BBS that writes door.sys leaves an old DOOR.SYS
// of another program behind); on equal times the exact spelling, then the
// first in name order, so the choice is stable.
namespace {

// The names read from one directory, in the order the system gave them.
struct Listing {
    std::string directory;
    bool opened = false;
    std::vector<std::string> names;
};

int listing_scopes = 0;
std::vector<Listing> listings;

// Every name in `directory`; false when it does not open.
bool read_names(const std::string &directory, std::vector<std::string> *names) {
    DIR *dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return false;
    while (dirent *entry = readdir(dir)) names->push_back(entry->d_name);
    closedir(dir);
    return true;
}

// The directory's names, read once while a DirectoryListings exists.
const Listing &listing_of(const std::string &directory, Listing *fresh) {
    if (listing_scopes > 0) {
        for (const Listing &known : listings)
            if (known.directory == directory) return known;
    }
    fresh->directory = directory;
    fresh->opened = read_names(directory, &fresh->names);
    if (listing_scopes == 0) return *fresh;
    listings.push_back(std::move(*fresh));
    return listings.back();
}

}  // namespace

DirectoryListings::DirectoryListings() { ++listing_scopes; }

DirectoryListings::~DirectoryListings() {
    if (--listing_scopes == 0) listings.clear();
}

bool find_file_nocase(const std::string &directory, const std::string &name, std::string *path,
                      int64_t *mtime_ns) {
    Listing fresh;
    const Listing &listing = listing_of(directory, &fresh);
    if (!listing.opened) return false;
    std::string best;
    int64_t best_mtime = 0;
    bool exact = false;
    for (const std::string &entry_name : listing.names) {
        if (entry_name.size() != name.size() || strcasecmp(entry_name.c_str(), name.c_str()) != 0) continue;
        std::string candidate = join(directory, entry_name.c_str());
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool is_exact = name == entry_name;
        int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!best.empty()) {
            if (mtime < best_mtime) continue;
            if (mtime == best_mtime && (exact || (!is_exact && candidate > best))) continue;
        }
        best = candidate;
        exact = is_exact;
        best_mtime = mtime;
    }
    if (best.empty()) return false;
    if (path) *path = best;
    if (mtime_ns) *mtime_ns = best_mtime;
    return true;
}

// A DOS path from door.cfg as a Linux path.
std::string dos_to_native_path(const std::string &path) {
    std::string out = path;
    if (out.size() >= 2 && out[1] == ':' &&
        ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
        out.erase(0, 2);
    for (char &c : out)
        if (c == '\\') c = '/';
    return out;
}

namespace {
bool closed_at_start[3] = {false, false, false};
}  // namespace

void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) return;
        if (null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        closed_at_start[fd] = true;
    }
}

bool standard_descriptor_was_closed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

}  // namespace portico::platform
