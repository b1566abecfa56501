/*
 * The voter file URNA!.USR: one 236-byte record per caller who ever entered
 * the door, holding which questions that caller has voted on. The caller's
 * record is found (or appended) once at start-up and kept in memory; it is
 * written back with every vote (voting.cpp does that together with the
 * question's count; WriteCurrentUser writes it alone). Finding the caller
 * reads the file in large blocks, so that entering stays quick with the full
 * 30,000 records. This
 * file does not decide what the booth shows; the menu reports its failures.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "booth.h"
#include "journal.h"
#include "portico.h"

int nCurrentUserNumber = 0;
tUserRecord CurrentUserRecord;

namespace booth {

bool voter_file_full = false;

}  // namespace booth

namespace {

// Records read per block while looking for the caller.
constexpr int RECORDS_PER_BLOCK = 1024;

// Whether a stored name field holds `name` (of `length` characters) as the
// decoded record would: the same bytes, then the NUL, or the field's end.
bool name_matches(const uint8_t *field, const char *name, size_t length) {
    if (memcmp(field, name, length) != 0) return false;
    return length == NAME_TEXT_SIZE - 1 || field[length] == 0;
}

// Looks for the caller's name from the start of the open file, among the
// 30000 records the file can hold: records beyond them (a file written by
// something else) are never read, however many there are. Returns true
// with the record number (and the record in CurrentUserRecord) on a match;
// otherwise false with the number of whole records looked at.
bool find_caller(const booth::Change &change, const char *name, int *number) {
    // A block as large as the file and one record more, so that one read
    // that comes back short ends the search: a small file costs no large
    // buffer to clear (and its page faults) at every call.
    size_t most = static_cast<size_t>(RECORDS_PER_BLOCK) * USER_RECORD_SIZE;
    long long length_now = change.length(USER_FILE);
    size_t fits = length_now < 0 ? most : static_cast<size_t>(length_now) + USER_RECORD_SIZE;
    std::vector<uint8_t> block(std::min(most, fits));
    size_t length = strnlen(name, NAME_TEXT_SIZE - 1);
    int fd = fileno(change.file(USER_FILE));
    *number = 0;
    for (long long at = 0;;) {
        size_t wanted = std::min(block.size(), static_cast<size_t>(MAX_USERS - *number) * USER_RECORD_SIZE);
        if (wanted == 0) return false;
        ssize_t got = pread(fd, block.data(), wanted, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        at += got;
        size_t records = static_cast<size_t>(got) / USER_RECORD_SIZE;
        for (size_t i = 0; i < records; i++) {
            const uint8_t *record = block.data() + i * USER_RECORD_SIZE;
            if (name_matches(record, name, length)) {
                decode_user(std::span<const uint8_t, USER_RECORD_SIZE>(record, USER_RECORD_SIZE),
                            &CurrentUserRecord);
                return true;
            }
            ++*number;
        }
        if (static_cast<size_t>(got) < wanted) return false;
    }
}

// Appends a fresh record for the caller as record `number` (cutting a torn
// last record off first). It is not pushed to the disk by itself: with no
// vote flag set it records nothing a caller was told is kept, and a power
// cut that loses it only means the caller is added again on the next call.
// The first vote's change takes it to the disk. Syncing here would make
// every first-time caller wait for the disk before the menu.
bool append_caller(booth::Change &change, const char *name, int number) {
    memset(&CurrentUserRecord, 0, sizeof CurrentUserRecord);
    memcpy(CurrentUserRecord.szUserName, name, strnlen(name, NAME_TEXT_SIZE - 1));
    long long at = static_cast<long long>(number) * USER_RECORD_SIZE;
    if (change.length(USER_FILE) != at) change.truncate(USER_FILE, at);
    std::array<uint8_t, USER_RECORD_SIZE> bytes;
    encode_user(CurrentUserRecord, bytes);
    change.write(USER_FILE, at, bytes);
    return change.commit(booth::Durability::Lazy);
}

}  // namespace

// Finds the caller's voter record by name, or adds one; prints nothing.
int ReadOrAddCurrentUser() {
    booth::Change change;
    if (!change.open({{USER_FILE, "a+b"}})) return 0;
    const char *name = od_control.user_name;
    int number = 0;
    bool ok = find_caller(change, name, &number);
    booth::voter_file_full = !ok && number >= MAX_USERS;
    if (!ok && number < MAX_USERS) ok = append_caller(change, name, number);
    nCurrentUserNumber = number;
    return ok ? 1 : 0;
}

// Writes the caller's record back to its place. Flags another node set in
// the same record (a caller of the same name elsewhere) are kept, since a
// flag once set is never cleared.
int WriteCurrentUser() {
    booth::Change change;
    if (!change.open({{USER_FILE, "r+b"}})) {
        od_printf("Unable to access the user file.\n\r");
        booth::report_open_failure();
        WaitForEnter();
        return 0;
    }
    std::array<uint8_t, USER_RECORD_SIZE> bytes;
    long long at = static_cast<long long>(nCurrentUserNumber) * USER_RECORD_SIZE;
    if (change.read(USER_FILE, at, bytes.data(), bytes.size())) {
        tUserRecord stored;
        decode_user(bytes, &stored);
        if (strcmp(stored.szUserName, CurrentUserRecord.szUserName) == 0) {
            for (int i = 0; i < MAX_QUESTIONS; i++)
                if (stored.bVotedOnQuestion[i]) CurrentUserRecord.bVotedOnQuestion[i] = 1;
        }
    }
    encode_user(CurrentUserRecord, bytes);
    change.write(USER_FILE, at, bytes);
    if (!change.commit()) {
        od_printf("Unable to write to user file.\n\r");
        WaitForEnter();
        return 0;
    }
    return 1;
}
