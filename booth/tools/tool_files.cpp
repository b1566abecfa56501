/*
 * The sysop tools' file access: the exclusive open with its 20-second
 * wait for a program that is not a door (nothing to keep alive while it
 * waits, so no kernel runs), whole-file reads, and
 * whole-file replacement by rename. Records are changed in place as
 * changes of the journal (journal.h), as the doors change them.
 */
#include "tools/tool_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "journal.h"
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

namespace {

// The directory's owner, or -1 when it cannot be told.
long directory_owner() {
    struct stat info;
    return stat(".", &info) == 0 ? static_cast<long>(info.st_uid) : -1;
}

// Whether `resolved` (a path without links) names a file of the current
// directory itself.
bool in_this_directory(const std::string &resolved) {
    char here[PATH_MAX];
    if (realpath(".", here) == nullptr) return false;
    std::string base = here;
    if (base == "/") return resolved.rfind('/') == 0;
    return resolved.size() > base.size() + 1 && resolved.compare(0, base.size(), base) == 0 &&
           resolved[base.size()] == '/' && resolved.find('/', base.size() + 1) == std::string::npos;
}

// The owner check on a file's status.
bool owner_allowed(const struct stat &info, const char *name, std::string *why) {
    long owner = directory_owner();
    if (static_cast<long>(info.st_uid) == owner) return true;
    *why = std::string(name) + " belongs to uid " + std::to_string(info.st_uid) +
           ", not to the door directory's owner (uid " + std::to_string(owner) +
           "); as root the tools use only the owner's files";
    return false;
}

std::string last_refusal;

}  // namespace

// The checks a tool run as root makes before it opens a file here.
bool may_open_here(const char *name, std::string *why) {
    if (geteuid() != 0) return true;
    struct stat info;
    if (lstat(name, &info) != 0) return true;  // the open itself says what is wrong
    if (S_ISLNK(info.st_mode)) {
        char *target = realpath(name, nullptr);
        bool inside = target != nullptr && in_this_directory(target);
        free(target);
        if (!inside) {
            *why = std::string(name) + " is a symbolic link leading out of the door directory";
            return false;
        }
        if (stat(name, &info) != 0) return true;
    }
    return owner_allowed(info, name, why);
}

// A small file read as itself, never through a link. Not through the
// locked open: reclaim reads with it the booth files it holds under their
// locks itself (finishing an interrupted reclaim inside its own change),
// and a lock taken on them again would be refused against its own.
bool read_own_file(const char *name, size_t limit, std::vector<uint8_t> *bytes, std::string *why) {
    bytes->clear();
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::string("cannot open ") + name + ": " + error_text(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) *why = std::string(name) + ": " + error_text(NOT_ORDINARY_FILE);
    if (ok && geteuid() == 0) ok = owner_allowed(info, name, why);
    if (ok) {
        bytes->resize(std::min(static_cast<size_t>(info.st_size), limit));
        long got = od_read_all(fd, bytes->data(), bytes->size(), 0);
        bytes->resize(got < 0 ? 0 : static_cast<size_t>(got));
        if (got < 0) {
            *why = std::string("cannot read ") + name + ": " + error_text(errno);
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// Why the last open_booth_file refused a file.
const std::string &open_refusal() { return last_refusal; }

// The exclusive open, waiting while another process holds the file (the
// toolkit's locked open, which waits without a kernel when no door runs).
// As root the name is checked before the open, and the file opened must be
// the one checked (not one put under the name meanwhile).
FILE *open_booth_file(const char *name, const char *mode) {
    struct stat before {};
    bool existed = lstat(name, &before) == 0;
    last_refusal.clear();
    FILE *file = nullptr;
    int result = OD_OPEN_OK;
    if (may_open_here(name, &last_refusal))
        file = od_open_locked(name, mode, static_cast<int>(RETRY_SECONDS), &result);
    else
        result = OD_OPEN_FAILED, errno = NOT_SAFE_AS_ROOT;
    if (file != nullptr && geteuid() == 0) {
        // The file opened must be the one the name leads to once open (not
        // one it led to for a moment), and pass the checks as that; one this
        // open made is a file of the directory's own, given to its owner.
        struct stat opened, now;
        bool same = fstat(fileno(file), &opened) == 0 && stat(name, &now) == 0 &&
                    now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
        if (same && !existed && directory_owner() >= 0)
            same = fchown(fileno(file), static_cast<uid_t>(directory_owner()), static_cast<gid_t>(-1)) == 0;
        if (!same || !may_open_here(name, &last_refusal)) {
            if (last_refusal.empty()) last_refusal = std::string(name) + " changed while it was being opened";
            fclose(file);
            file = nullptr;
            result = OD_OPEN_FAILED;
            errno = NOT_SAFE_AS_ROOT;
        }
    }
    if (file == nullptr && result == OD_OPEN_BUSY) errno = EWOULDBLOCK;
    if (file == nullptr && result == OD_OPEN_NOT_FILE) errno = NOT_ORDINARY_FILE;
    // The booth's own record of a failed open, for the journal's changes,
    // which open the files through this function in a tool.
    int error = errno;
    last_open_failure = file ? OpenFailure{} : OpenFailure{name, result, error};
    errno = error;
    return file;
}

// A whole file read under the lock, up to `limit` bytes; a missing file
// reads as empty.
bool load_booth_file(const char *name, std::vector<uint8_t> *bytes, bool *missing, size_t limit,
                     long long *length) {
    bytes->clear();
    *missing = false;
    if (length != nullptr) *length = 0;
    Change change;
    if (!change.open({{name, "rb", true}})) return false;
    if (change.file(name) == nullptr) {
        *missing = true;
        return true;
    }
    bool ok = read_all(change.file(name), bytes, limit, length);
    int error = errno;
    change.close();
    errno = error;
    return ok;
}

namespace {

// Gives a new file the permissions and, where the system allows it, the
// owner of the file `like`, or 0644 under the umask when there is none (a
// bulletin, a web page: for others to read). `like` is looked at as itself:
// the mode of a link's target says nothing about the file that replaces
// the link. As root, a file with no `like` in the door directory goes to
// the directory's owner.
bool take_ownership_of(int fd, const std::string &like, bool follow) {
    struct stat info;
    int got = follow ? stat(like.c_str(), &info) : lstat(like.c_str(), &info);
    if (got == 0 && S_ISREG(info.st_mode)) {
        // Only root may give a file away (EPERM for anyone else, who then
        // keeps it: the owner the old file had anyway, or the best there is).
        if (fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM) return false;
        return fchmod(fd, info.st_mode & 0777) == 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0644 & ~mask) == 0;
}

// Links an unnamed file under `name`; false with errno.
bool link_unnamed(int fd, const std::string &name) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;  // no /proc: root may still
}

// Opens the file the new contents go to: unnamed where the file system
// allows it (`*named` false), else under the temporary name itself.
int open_new_file(const std::string &path, const std::string &temporary, bool *named) {
    *named = false;
    int fd = open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    *named = true;
    return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

// The temporary file's name: one per target, so that a kill leaves at most
// one, which the next replace removes.
std::string temporary_name(const std::string &path) { return path + ".urna-tmp"; }

// A new file put in place by rename, never half written.
bool replace_file(const std::string &path, std::span<const uint8_t> bytes, const std::string &like) {
    EndingSignalsHeld held;
    std::string temporary = temporary_name(path);
    unlink(temporary.c_str());  // left by a run killed before its rename
    bool named = false;
    int fd = open_new_file(path, temporary, &named);
    if (fd < 0) return false;
    bool ok = take_ownership_of(fd, like.empty() ? path : like, !like.empty());
    struct stat old;
    bool replaces_regular = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (ok && like.empty() && !replaces_regular && geteuid() == 0 && directory_of(path) == "." &&
        directory_owner() >= 0)
        ok = fchown(fd, static_cast<uid_t>(directory_owner()), static_cast<gid_t>(-1)) == 0;
    // fsync, not only the data: the owner and permissions just given must
    // reach the disk with it, or the doors could not open the file after a
    // power cut.
    ok = ok && od_write_all(fd, bytes.data(), bytes.size(), -1) == TRUE && fsync(fd) == 0;
    bool linked = named;
    if (ok && !named) {
        // Another run's file of the same name (two at once): the later wins.
        for (int tries = 0; !(ok = link_unnamed(fd, temporary)) && errno == EEXIST && tries < 3; tries++)
            unlink(temporary.c_str());
        linked = ok;
    }
    // Renamed while still open, so that the rename is the only point at
    // which a kill leaves the named file (the data is on the disk already).
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    int error = errno;
    close(fd);
    if (!ok) {
        if (linked) unlink(temporary.c_str());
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

// The note on a question file past its 200 records.
std::string beyond_the_limit_note(long long length) {
    return std::string(QUESTION_FILE) + " holds " + std::to_string(length / QUESTION_RECORD_SIZE) +
           " records; only the first 200, all the booth can show, were read (see urna check)";
}

const char *failed_file(const char *fallback) {
    return last_open_failure.file != nullptr ? last_open_failure.file : fallback;
}

// strerror, as a string; a lock that was never given up in time says so.
std::string error_text(int error) {
    if (error == NOT_SAFE_AS_ROOT) return last_refusal;
    // The journal refuses, as root, a journal of another account than the
    // directory's owner (its own check, not may_open_here).
    if (error == EPERM && geteuid() == 0 && last_open_failure.file != nullptr &&
        strcmp(last_open_failure.file, JOURNAL_FILE) == 0)
        return std::string(JOURNAL_FILE) +
               " belongs to another account than the door directory's owner; as root the tools use only the "
               "owner's files";
    if (error == EWOULDBLOCK) return "held by a door or another tool for 20 seconds";
    if (error == NOT_ORDINARY_FILE) return "not an ordinary file (a directory, a FIFO or a device)";
    return strerror(error);
}

}  // namespace booth::tools
