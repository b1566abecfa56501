/*
 * The presence lock on URNA!.RUN: shared for each running door, exclusive
 * for urna reclaim. Open-file-description locks, like the booth's files
 * use: they belong to the door's own open of the file, stay while it runs
 * (programs it starts do not inherit the descriptor), and go away with the
 * process however it ends, so a crashed door never leaves the directory
 * locked.
 */
#include "presence.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "booth.h"
#include "portico.h"
#include "tools/reclaim.h"

namespace booth {
namespace {

// The pause between two attempts at a presence lock a reclaim holds.
constexpr long RETRY_PAUSE_NS = 50'000'000;

// One attempt at a lock of `type` on the whole file, never waiting.
bool try_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EAGAIN) errno = EACCES;
    return false;
}

// Only a regular file serves: a FIFO or a device under the name is never
// opened so that it could block (O_NONBLOCK, taken off again once the file
// is known to be regular) and is refused like a file that cannot be opened.
int regular_only(int fd) {
    struct stat info;
    if (fd < 0) return fd;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// Opens (creating when needed) the presence file. A new one is made
// readable by everyone whatever the umask, since doors running as other
// users than the one who made it (a reclaim run as root, say) must still
// open it to take their locks; what it holds means nothing. One made by
// root goes to the directory's owner, whose own reclaim and prune must
// still open it for writing.
int open_presence(int flags) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(PRESENCE_FILE, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        fchmod(fd, 0644);
        struct stat directory;
        if (geteuid() == 0 && stat(".", &directory) == 0) {
            int ignored = fchown(fd, directory.st_uid, directory.st_gid);
            (void)ignored;
        }
        return regular_only(fd);
    }
    fd = open(PRESENCE_FILE, flags | O_CREAT, 0666);
    if (fd < 0 && (flags & O_ACCMODE) == O_RDONLY) fd = open(PRESENCE_FILE, flags);
    return regular_only(fd);
}

// Finishes a reclaim that was cut short after its marker was written: the
// new files are complete, and the old voter file's flags beside the new
// question file would let callers vote twice or lose votes. No reclaim is
// running while a door holds its shared lock, so the marker tells the
// whole story; a second door doing the same at the same moment finds the
// renames done, which is as good. A .new file without the marker is never
// used: anyone who may write in the directory could have put it there.
void finish_interrupted_reclaim() {
    std::string why;
    if (tools::finish_recorded_reclaim(&why) == tools::ReclaimState::Stuck)
        od_log_write(("An interrupted reclaim cannot be finished: " + why).c_str());
}

}  // namespace

// The door's shared lock, held until the process ends.
bool hold_presence_lock() {
    int fd = open_presence(O_RDONLY);
    if (fd < 0) return true;
    time_t start = time(nullptr);
    for (;;) {
        if (try_lock(fd, F_RDLCK)) {  // the descriptor stays open for the run
            finish_interrupted_reclaim();
            return true;
        }
        if (errno != EACCES) {
            close(fd);
            return true;
        }
        if (difftime(time(nullptr), start) >= RETRY_SECONDS) {
            close(fd);
            return false;
        }
        od_kernel();
        timespec pause{0, RETRY_PAUSE_NS};
        nanosleep(&pause, nullptr);
    }
}

// The exclusive lock for reclaim.
int take_presence_alone() {
    // A tool (run as root, perhaps) never creates a file where a link
    // planted under the name points.
    int fd = open_presence(O_RDWR | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (try_lock(fd, F_WRLCK)) return fd;
    // A lock held by a door, told apart from a file reclaim may not open
    // (which also gives EACCES, and is no door at all).
    int error = errno == EACCES ? EWOULDBLOCK : errno;
    close(fd);
    errno = error;
    return -1;
}

}  // namespace booth
