/*
 * Access to the booth's shared files: the exclusive open with its 20-second
 * retry (used for the question file and the voter file alike), reading and
 * writing whole fixed-size records at their place, and GetQuestion. Every
 * node opens a file for one short piece of work and closes it again; the
 * lock taken at the open is what keeps the nodes apart. The meaning of the
 * records is records.cpp's business, not this file's.
 */
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "booth.h"
#include "kernel/kernel.h"
#include "platform/files.h"
#include "portico.h"

namespace {

// The shortest pause between two attempts, in case the door's wait returns
// at once (input already waiting), so that the retry never spins.
constexpr long MIN_PAUSE_NS = 2'000'000;

// Nanoseconds on the monotonic clock.
long long monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Waits a little between two attempts at a locked file, keeping the door
// alive (carrier, time limit, sysop keys) while it waits.
void pause_between_attempts() {
    long long before = monotonic_ns();
    od_kernel();
    portico::giveup_slice();
    long long waited = monotonic_ns() - before;
    if (waited < MIN_PAUSE_NS) {
        timespec rest{0, static_cast<long>(MIN_PAUSE_NS - waited)};
        nanosleep(&rest, nullptr);
    }
}

}  // namespace

// Opens a booth file so that no other node can open it at the same time;
// retries for 20 seconds while another node holds it. Prints nothing.
FILE *ExculsiveFileOpen(const char *pszFileName, const char *pszMode) {
    time_t start = time(nullptr);
    for (;;) {
        FILE *file = portico::platform::open_locked(pszFileName, pszMode);
        if (file != nullptr) return file;
        int error = errno;
        if (error != EACCES || difftime(time(nullptr), start) >= RETRY_SECONDS) {
            errno = error;
            return nullptr;
        }
        pause_between_attempts();
    }
}

// Reads question record `nQuestion`, telling the caller when it cannot.
int GetQuestion(int nQuestion, tQuestionRecord *pQuestionRecord) {
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "r+b");
    if (file == nullptr) {
        od_printf("Unable to access the question file.\n\r");
        WaitForEnter();
        return 0;
    }
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    bool whole = booth::read_record_at(file, nQuestion, QUESTION_RECORD_SIZE, bytes.data());
    fclose(file);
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

// Cuts a torn last record off so that the next append lands on a boundary.
long align_for_append(FILE *file, int record_size) {
    if (fflush(file) != 0) return -1;
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return -1;
    long records = whole_records(static_cast<long>(info.st_size), record_size);
    long aligned = records * record_size;
    if (info.st_size != aligned && ftruncate(fileno(file), aligned) != 0) return -1;
    if (fseek(file, 0, SEEK_END) != 0) return -1;
    return records;
}

// Reads one whole record at its place.
bool read_record_at(FILE *file, long index, int record_size, uint8_t *bytes) {
    if (index < 0 || fseek(file, index * record_size, SEEK_SET) != 0) return false;
    return fread(bytes, 1, record_size, file) == static_cast<size_t>(record_size);
}

// Writes one whole record at its place and pushes it to the file before the
// lock is given up.
bool write_record_at(FILE *file, long index, int record_size, const uint8_t *bytes) {
    if (index < 0 || fseek(file, index * record_size, SEEK_SET) != 0) return false;
    if (fwrite(bytes, 1, record_size, file) != static_cast<size_t>(record_size)) return false;
    return fflush(file) == 0;
}

}  // namespace booth
