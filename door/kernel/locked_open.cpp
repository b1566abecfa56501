/*
 * od_open_locked: the exclusive open of a file that several nodes share,
 * with its wait. A file another node holds is waited on, slice by slice,
 * with a kernel pass before each slice so that the door stays alive while
 * it waits; every other failure ends the open at once. The open and the
 * lock themselves are door/platform/files.cpp's; what a door does with the
 * file, and what it tells the caller when the open fails, is the door's.
 *
 * od_read_all, od_write_all and od_write_synced: the platform's whole reads
 * and writes for a door's own files, with the toolkit's error codes.
 */
#include <errno.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/wait.h"
#include "portico.h"
#include "startup/startup.h"

namespace portico {
namespace {

// The public result code for a failed attempt.
int result_code(platform::OpenOutcome outcome) {
    switch (outcome) {
        case platform::OpenOutcome::OK:
            return OD_OPEN_OK;
        case platform::OpenOutcome::LOCKED:
            return OD_OPEN_BUSY;
        case platform::OpenOutcome::MISSING:
            return OD_OPEN_MISSING;
        case platform::OpenOutcome::NOT_REGULAR:
            return OD_OPEN_NOT_FILE;
        case platform::OpenOutcome::DENIED:
            return OD_OPEN_DENIED;
        case platform::OpenOutcome::FAILED:
            return OD_OPEN_FAILED;
    }
    return OD_OPEN_FAILED;
}

// Ends a failed open: the codes for the application, NULL for the stream.
FILE *failed(int code, int error, int *result) {
    od_control.od_error = ERR_FILEOPEN;
    if (result) *result = code;
    errno = error;
    return nullptr;
}

// What waiting on a held lock came to.
enum class Wait { TAKEN, TIME_UP, ERROR };

// Waits on the lock of a stream that another node holds until it is taken
// or `deadline_ms` passes, running the kernel before every slice.
Wait wait_until_taken(FILE *file, const char *mode, long long deadline_ms) {
    for (;;) {
        long long left = deadline_ms - platform::monotonic_ms();
        if (left <= 0) return Wait::TIME_UP;
        if (inited) {
            od_kernel();
            // About to block: the sysop's screen and the caller's output go
            // out first, as before any other wait of the door.
            platform::wait_for_input(0);
        }
        int slice = left < platform::SLICE_MS ? static_cast<int>(left) : platform::SLICE_MS;
        int got = platform::wait_for_lock(file, mode, slice);
        if (got > 0) return Wait::TAKEN;
        if (got < 0) return Wait::ERROR;
    }
}

}  // namespace
}  // namespace portico

using namespace portico;

// Opens a shared file for this node alone, waiting while another holds it.
extern "C" FILE *od_open_locked(const char *path, const char *mode, int wait_seconds, int *result) {
    long long deadline = platform::monotonic_ms() + (wait_seconds > 0 ? wait_seconds * 1000LL : 0);
    for (bool reopened = false;; reopened = true) {
        platform::OpenAttempt attempt = platform::open_locked(path, mode);
        if (attempt.outcome != platform::OpenOutcome::OK && attempt.outcome != platform::OpenOutcome::LOCKED)
            return failed(result_code(attempt.outcome), attempt.error, result);
        if (attempt.outcome == platform::OpenOutcome::LOCKED) {
            Wait wait = wait_until_taken(attempt.file, mode, deadline);
            if (wait != Wait::TAKEN) {
                int error = wait == Wait::TIME_UP ? EWOULDBLOCK : errno;
                fclose(attempt.file);
                return failed(wait == Wait::TIME_UP ? OD_OPEN_BUSY : OD_OPEN_FAILED, error, result);
            }
        }
        // The node that held the file may have replaced or removed it: the
        // lock then guards a file nobody else will open again.
        if (platform::still_names(attempt, path)) {
            if (result) *result = OD_OPEN_OK;
            return attempt.file;
        }
        fclose(attempt.file);
        if (reopened && platform::monotonic_ms() >= deadline)
            return failed(OD_OPEN_BUSY, EWOULDBLOCK, result);
    }
}

namespace {

// Whether a whole read or write is asked for sensibly: data to move when
// there is any, and an offset that is a place in the file or -1. A refused
// call touches neither the file nor its place.
bool sound_arguments(const void *data, size_t size, long long offset) {
    if ((data || size == 0) && offset >= -1) return true;
    od_control.od_error = ERR_PARAMETER;
    errno = EINVAL;
    return false;
}

// A read or write the system refused: od_error as for a file not opened,
// errno as the system left it.
void refused() {
    int error = errno;
    od_control.od_error = ERR_FILEOPEN;
    errno = error;
}

}  // namespace

extern "C" long od_read_all(int fd, void *buffer, size_t size, long long offset) {
    if (!sound_arguments(buffer, size, offset)) return -1;
    long got = platform::read_fully(fd, buffer, size, offset);
    if (got < 0) refused();
    return got;
}

extern "C" int od_write_all(int fd, const void *data, size_t size, long long offset) {
    if (!sound_arguments(data, size, offset)) return FALSE;
    if (platform::write_all(fd, data, size, offset)) return TRUE;
    refused();
    return FALSE;
}

extern "C" int od_write_synced(int fd, const void *data, size_t size, long long offset) {
    if (!sound_arguments(data, size, offset)) return FALSE;
    if (platform::write_and_sync(fd, data, size, offset)) return TRUE;
    refused();
    return FALSE;
}
