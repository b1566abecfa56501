/*
 * The booth's journal, URNA!.JNL: what makes a change of several records in
 * several booth files (a vote's count in URNA!.QST and its flag in
 * URNA!.USR, a reclaim of both files) all or nothing, through a kill at any
 * point and through a power cut. URNA!.QST and URNA!.USR keep their format;
 * the journal sits beside them.
 *
 * How a change is made (the one way every booth file is written):
 *
 *     booth::Change change;
 *     if (!change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}}))
 *         ...;                        // last_open_failure says which and why
 *     change.read(QUESTION_FILE, offset, bytes, size);   // under the locks
 *     change.write(QUESTION_FILE, offset, new_bytes);    // only queued
 *     change.write(USER_FILE, offset, other_bytes);
 *     change.truncate(USER_FILE, length);                // also queued
 *     if (!change.commit()) ...;      // all of it, or (on false) none of it
 *     // the destructor (or close()) gives up the locks
 *
 * open() locks the files in the booth's one lock order (URNA!.QST, then
 * URNA!.USR, then any other booth file by name, the journal last), whatever
 * order they are given in, so that nodes never deadlock; a node never waits
 * for a file while it holds the journal. It then settles the journal: a
 * change that a killed node committed but did not finish writing is written
 * now, and after a restart of the machine every change since the last
 * checkpoint is written again. A change that needs a file this node has not
 * opened (a node holding only URNA!.USR finds a vote half written) makes
 * open() give up its files, take every file that change names in the lock
 * order, finish it, and start again. A reader opens the same way (with
 * "rb" or "r+b") and so never sees half a change.
 *
 * commit() writes the change to the journal and pushes it to the disk (the
 * single moment at which the change happens), then writes the records into
 * the files, where every process sees them at once. The files themselves
 * reach the disk at the next checkpoint: when the journal's space is used
 * up, when a door leaves (checkpoint()), and at once for a change committed
 * with Durability::Checkpoint (the sysop tools, whose files a sysop may copy
 * away the moment the tool ends). A change that nobody was promised
 * (Durability::Lazy: a first-time caller's empty voter record) is not pushed
 * to the disk by itself; the next pushed change takes it along.
 *
 * Every booth file must be changed through a Change: the journal writes its
 * changes again after a power cut, over whatever else wrote the file since.
 */
#ifndef URNA_BOOTH_JOURNAL_H
#define URNA_BOOTH_JOURNAL_H

#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace booth {

constexpr const char *JOURNAL_FILE = "URNA!.JNL";

// One file of a change and the stdio mode it is opened with: "r+b" (must
// exist), "a+b" (made when missing; writes still go where the change says,
// not to the end) or "rb" (only read: a shared lock). `optional`: a file
// that does not exist is left out (file() is then null) instead of failing.
struct ChangeFile {
    const char *name;
    const char *mode;
    bool optional = false;
};

enum class Durability {
    Synced,      // on the disk (in the journal) when commit returns
    Checkpoint,  // and in the files themselves on the disk, the journal emptied
    Lazy,        // taken to the disk by the next change that is
};

// The open used for every booth file: the door's ExculsiveFileOpen unless a
// program sets another (the sysop tools, which wait without a door kernel).
// It returns a locked stream, or null with booth::last_open_failure set.
using FileOpener = FILE *(*)(const char *name, const char *mode);
void set_file_opener(FileOpener opener);
// Opens a booth file with that open, for files kept outside the journal.
FILE *open_with_file_opener(const char *name, const char *mode);

// One operation of a change: new bytes at an offset, or (cut) the file cut
// to the length `offset`.
struct JournalOp {
    std::string name;
    bool cut;
    long long offset;
    std::vector<uint8_t> bytes;
};

class Change {
  public:
    Change() = default;
    ~Change() { close(); }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

    // Opens and locks the files, then the journal, and settles it. False
    // when a file could not be opened (booth::last_open_failure says which
    // and why); nothing is then open.
    bool open(std::initializer_list<ChangeFile> files);
    // The open stream of a file of the change; null for one left out.
    FILE *file(const char *name) const;
    // Reads `size` bytes at `offset`; false unless all were there.
    bool read(const char *name, long long offset, uint8_t *bytes, size_t size) const;
    // The file's length now, with the writes committed so far.
    long long length(const char *name) const;
    // The whole file as it is now; false (with errno) unless all of it
    // could be read.
    bool read_all(const char *name, std::vector<uint8_t> *bytes) const;

    // Queue a write (new bytes at an offset) or a cut to a length.
    void write(const char *name, long long offset, std::span<const uint8_t> bytes);
    void truncate(const char *name, long long length);
    bool empty() const { return ops_.empty(); }

    // Makes the queued writes and cuts one step, in the order queued: true
    // once the step is on the disk as `durability` says (and in the files),
    // false when none of it happened. The change stays open; more may be
    // queued and committed.
    bool commit(Durability durability = Durability::Synced);
    // After a commit that failed: the file a write could not go to (the
    // journal's name when the journal failed), or "".
    const std::string &failed_file() const { return failed_file_; }
    // Pushes the files to the disk and empties the journal, with nothing
    // queued: for a tool about to replace a file whole by renaming another
    // over it, so that nothing in the journal can later be written again
    // over the new file. True when there is no journal.
    bool checkpoint();
    // Gives up the journal and every file (their locks).
    void close();

  private:
    struct Held {
        std::string name;
        FILE *stream;
        bool shared;  // opened only to read
        bool grows;   // opened to append ("a+b")
    };
    enum class Settled { Ok, NeedAll, Failed };

    bool open_once(const std::vector<ChangeFile> &wanted, bool *need_all);
    bool take_journal(bool create, bool *read_only);
    Settled settle();
    bool fits();
    bool refuse(const std::string &name, int error);
    int fd_of(const std::string &name) const;

    std::vector<Held> held_;
    std::vector<JournalOp> ops_;
    std::string failed_file_;
    bool broken_ = false;  // a committed change could not be written into the files
    int journal_ = -1;
    FILE *journal_stream_ = nullptr;  // when the lock had to be waited for
};

// Makes every change committed so far reach the files on the disk and
// empties the journal, if the journal is free at once (a door leaving).
void checkpoint();

// For tests: this process takes itself for a boot of the machine with the
// 16-byte id given (null: a machine that gives none), as if restarted.
void set_boot_for_testing(const uint8_t *id);

}  // namespace booth

#endif
