/*
 * Access to the booth's shared files: the exclusive open with its 20-second
 * wait (used for the question file and the voter file alike), what the
 * caller and the log are told when an open fails, reading whole fixed-size
 * records at their place, and GetQuestion. Every node opens a file for one
 * short piece of work and closes it again; the lock taken at the open is
 * what keeps the nodes apart. Changes are written as changes of the journal
 * (journal.h), on stable storage before the lock is given up. The meaning
 * of the records is records.cpp's business, not this file's.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "booth.h"
#include "journal.h"
#include "portico.h"

namespace booth {

OpenFailure last_open_failure;

}  // namespace booth

namespace {

// What a failed open's system error means, in words.
struct ErrorText {
    int error;
    const char *text;
};
constexpr ErrorText ERROR_TEXTS[] = {
    {EROFS, "read-only file system"},
    {EIO, "input/output error"},
    {ENOSPC, "no space left on the device"},
    {EDQUOT, "disk quota exceeded"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files"},
    {ELOOP, "too many levels of symbolic links"},
    {ENAMETOOLONG, "file name too long"},
    {ENOTDIR, "a part of the path is not a directory"},
    {ENOLCK, "no locks available"},
    {EFBIG, "file too large"},
    {ENOMEM, "out of memory"},
    // Only a mode that creates the file fails so (a missing file is told
    // apart before): the directory it is to be created in is not there.
    {ENOENT, "cannot be created: no such directory"},
};

// The reason for a permission failure: a file that does not exist could
// not be created, which is the directory's fault, not the file's.
const char *denied_text(const booth::OpenFailure &failure) {
    if (failure.error == EROFS) return "read-only file system";
    struct stat info;
    if (stat(failure.file, &info) != 0 && errno == ENOENT) return "cannot be created here: permission denied";
    return "permission denied";
}

// The reason for any other system error.
const char *system_error_text(int error, char *buffer, size_t size) {
    for (const ErrorText &entry : ERROR_TEXTS)
        if (entry.error == error) return entry.text;
    snprintf(buffer, size, "system error %d", error);
    return buffer;
}

}  // namespace

namespace booth {

// "URNA!.QST: permission denied": which file, and why it did not open.
void describe_open_failure(const OpenFailure &failure, char *text, size_t size) {
    char number[32];
    const char *why = "";
    switch (failure.result) {
        case OD_OPEN_BUSY:
            why = "in use by another node";
            break;
        case OD_OPEN_MISSING:
            why = "no such file";
            break;
        case OD_OPEN_NOT_FILE:
            why = "not a regular file";
            break;
        case OD_OPEN_DENIED:
            why = denied_text(failure);
            break;
        default:
            why = system_error_text(failure.error, number, sizeof number);
            break;
    }
    snprintf(text, size, "%s: %s", failure.file ? failure.file : "?", why);
}

// Says which file did not open and why when the reason is one the sysop must
// mend (permissions, a file that is not a file, a failing disk), and puts it
// in the log with the directory, so that the sysop knows where to look. A
// file that does not exist yet or is held by another node is the ordinary
// life of the booth, and the operation's own message says all there is. A
// name that is not a regular file gets only the operation's own message on
// the screen; the log says why.
void report_open_failure() {
    int why = last_open_failure.result;
    if (last_open_failure.file == nullptr || why == OD_OPEN_MISSING || why == OD_OPEN_BUSY) return;
    char text[160];
    describe_open_failure(last_open_failure, text, sizeof text);
    if (why != OD_OPEN_NOT_FILE) od_printf("%s.\n\r", text);
    // The door directory may be of any length the system allows.
    char *directory = getcwd(nullptr, 0);
    std::string line = std::string("Unable to open ") + text + " in " + (directory ? directory : "?");
    free(directory);
    od_log_write(line.c_str());
}

}  // namespace booth

// Opens a booth file so that no other node can open it at the same time;
// waits for 20 seconds while another node holds it, and only then. Prints
// nothing; why it failed is left in booth::last_open_failure.
FILE *ExculsiveFileOpen(const char *pszFileName, const char *pszMode) {
    int result = OD_OPEN_OK;
    FILE *file = od_open_locked(pszFileName, pszMode, static_cast<int>(RETRY_SECONDS), &result);
    int error = errno;
    booth::last_open_failure = file ? booth::OpenFailure{} : booth::OpenFailure{pszFileName, result, error};
    errno = error;
    return file;
}

// Reads question record `nQuestion`, telling the caller when it cannot.
int GetQuestion(int nQuestion, tQuestionRecord *pQuestionRecord) {
    booth::Change change;
    if (!change.open({{QUESTION_FILE, "r+b"}})) {
        od_printf("Unable to access the question file.\n\r");
        booth::report_open_failure();
        WaitForEnter();
        return 0;
    }
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    bool whole =
        nQuestion >= 0 && change.read(QUESTION_FILE, static_cast<long long>(nQuestion) * QUESTION_RECORD_SIZE,
                                      bytes.data(), bytes.size());
    change.close();
    if (!whole) {
        od_printf("Umable to read from question file.\n\r");
        WaitForEnter();
        return 0;
    }
    decode_question(bytes, pQuestionRecord);
    return 1;
}

namespace booth {

// Whole records in a file of `length` bytes.
long whole_records(long length, int record_size) { return length < 0 ? 0 : length / record_size; }

// The file from its first byte, up to `limit` bytes, at its length as it
// is now: the lock keeps every writer out.
bool read_all(FILE *file, std::vector<uint8_t> *bytes, size_t limit, long long *length) {
    bytes->clear();
    struct stat info;
    if (fflush(file) != 0 || fstat(fileno(file), &info) != 0) return false;
    if (length != nullptr) *length = static_cast<long long>(info.st_size);
    bytes->resize(std::min(static_cast<size_t>(info.st_size), limit));
    long got = od_read_all(fileno(file), bytes->data(), bytes->size(), 0);
    bytes->resize(got < 0 ? 0 : static_cast<size_t>(got));
    return got >= 0;
}

// Reads one whole record at its place.
bool read_record_at(FILE *file, long index, int record_size, uint8_t *bytes) {
    if (index < 0 || fseek(file, index * record_size, SEEK_SET) != 0) return false;
    return fread(bytes, 1, record_size, file) == static_cast<size_t>(record_size);
}

}  // namespace booth
