/*
 * File helpers under the door: the exclusive open (an open-file-description
 * lock, which belongs to this stream alone and goes away when it is closed),
 * the case-blind lookup of drop files, and door.cfg's DOS paths. The retry
 * around a refused lock belongs to the caller.
 */
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portico::platform {
namespace {

// Whether a stream mode opens for writing ('w', 'a' or '+').
bool mode_writes(const char *mode) { return strpbrk(mode, "wa+") != nullptr; }

// Joins a directory and a file name with one "/".
std::string join(const std::string &directory, const char *name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace

// Opens and locks in one attempt, never waiting for the lock. A read-only
// stream cannot hold a write lock, so it takes a read lock: it still keeps
// out every writer, and readers never change the file.
FILE *open_locked(const char *name, const char *mode) {
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = fopen(name, mode);
    if (!f) return nullptr;
    struct flock lock{};
    lock.l_type = mode_writes(mode) ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fileno(f), F_OFD_SETLK, &lock) == 0) return f;
    int error = errno;
    fclose(f);
    errno = (error == EAGAIN || error == EACCES) ? EACCES : error;
    return nullptr;
}

// Finds an ordinary file by name regardless of letter case. Among names
// that differ only in case the most recently written wins, as between
// different drop files (a BBS that writes door.sys leaves an old DOOR.SYS
// of another program behind); on equal times the exact spelling, then the
// first in name order, so the choice is stable.
bool find_file_nocase(const std::string &directory, const std::string &name, std::string *path,
                      int64_t *mtime_ns) {
    DIR *dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return false;
    std::string best;
    int64_t best_mtime = 0;
    bool exact = false;
    while (dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        std::string candidate = join(directory, entry->d_name);
        struct stat st{};
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool is_exact = name == entry->d_name;
        int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!best.empty()) {
            if (mtime < best_mtime) continue;
            if (mtime == best_mtime && (exact || (!is_exact && candidate > best))) continue;
        }
        best = candidate;
        exact = is_exact;
        best_mtime = mtime;
    }
    closedir(dir);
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

}  // namespace portico::platform
