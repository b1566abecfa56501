/*
 * The journal URNA!.JNL (see journal.h for what it is for and how to use
 * it). Its layout:
 *
 *   bytes 0..63     the header: "URNA!JNL", version 1, a CRC-32C of the
 *                   header, the first sequence number of this generation,
 *                   the last one written into the files, where the next
 *                   change goes, and the boot of the machine that wrote it;
 *   512 onwards     the changes of this generation, one after the other,
 *                   each "NRTX", its length, its sequence number, its
 *                   operations (write: file, offset, bytes; cut: file,
 *                   length) and a CRC-32C of all that.
 *
 * The file is made at its full size, zeros included, so that writing a
 * change overwrites blocks the file already has: pushing it to the disk is
 * then one data write, with no change of the file's size or blocks. (Where
 * the disk or a file-size limit allows less, it grows as changes come.)
 *
 * A change counts once it is whole (length, number and CRC right) at the
 * place the header says comes next, with the number that comes next. After
 * a kill that change may be missing from the files (or half there): the
 * next node to take the journal writes it again. After a power cut the
 * files on the disk may lack anything written since the last checkpoint:
 * the header's boot then differs from this boot, and every change of the
 * generation is written again, in order, then synced and the journal
 * emptied. Writing a change again writes the same bytes to the same places,
 * so doing it twice does no harm. A change cut short by the power (its CRC
 * wrong) never reached the files, since they are written only after it is
 * on the disk, and is ignored.
 */
#include "journal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "bytes.h"
#include "portico.h"

namespace booth {
namespace {

constexpr uint8_t MAGIC[8] = {'U', 'R', 'N', 'A', '!', 'J', 'N', 'L'};
constexpr uint32_t VERSION = 1;
constexpr int HEADER_BYTES = 64;
// The header has a disk sector of its own.
constexpr long long DATA_START = 512;
// Room for about 280 votes between two checkpoints.
constexpr long long JOURNAL_SIZE = DATA_START + 256 * 1024;
constexpr uint32_t TX_MAGIC = 0x5854524E;  // "NRTX"
constexpr int TX_HEAD = 20;
// No change is larger (a reclaim of full files is about 7.2 MB).
constexpr uint32_t TX_LIMIT = 64u << 20;
constexpr uint8_t OP_WRITE = 1;
constexpr uint8_t OP_CUT = 2;

// The booth's files in the order they are locked; other names follow, by
// name. A program adding a file of its own to a change adds it here.
constexpr const char *LOCK_ORDER[] = {QUESTION_FILE, USER_FILE};

// --- Bytes ---------------------------------------------------------------

uint32_t crc_table[256];

// CRC-32C (Castagnoli), the checksum of every header and change.
uint32_t crc32c(const uint8_t *data, size_t size, uint32_t crc = 0) {
    if (crc_table[1] == 0)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            crc_table[i] = c;
        }
    crc = ~crc;
    for (size_t i = 0; i < size; i++) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Reads exactly `size` bytes at `offset`; false at the end of the file too.
bool pread_all(int fd, uint8_t *at, size_t size, long long offset) {
    return od_read_all(fd, at, size, offset) == static_cast<long>(size);
}

// Writes all `size` bytes at `offset`.
bool pwrite_all(int fd, const uint8_t *at, size_t size, long long offset) {
    return od_write_all(fd, at, size, offset) == TRUE;
}

// --- This machine's boot -------------------------------------------------

struct Boot {
    bool known = false;
    uint8_t id[16] = {};
};

// The boot id the kernel gives this boot of the machine: a header written
// in another boot means the machine went down since (a power cut, a crash),
// and with it whatever the files had not yet put on the disk. Without one
// (no /proc), every change is checkpointed as it is made.
Boot boot_seen;
bool boot_read = false;

const Boot &this_boot() {
    Boot &boot = boot_seen;
    bool &read = boot_read;
    if (read) return boot;
    read = true;
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return boot;
    char text[64] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    int digits = 0;
    for (ssize_t i = 0; i < n && digits < 32; i++) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        boot.id[digits / 2] = static_cast<uint8_t>(boot.id[digits / 2] << 4 | v);
        digits++;
    }
    boot.known = digits == 32;
    return boot;
}

// --- The header ----------------------------------------------------------

struct Header {
    uint64_t base = 1;     // the first change of this generation
    uint64_t applied = 0;  // the last change written into the files
    long long next = DATA_START;
    uint8_t boot[16] = {};
};

bool read_header(int fd, Header *h) {
    uint8_t b[HEADER_BYTES];
    if (!pread_all(fd, b, sizeof b, 0) || memcmp(b, MAGIC, 8) != 0 || get32(b + 8) != VERSION) return false;
    uint32_t stored = get32(b + 12);
    put32(b + 12, 0);
    if (crc32c(b, sizeof b) != stored) return false;
    h->base = get64(b + 16);
    h->applied = get64(b + 24);
    h->next = static_cast<long long>(get64(b + 32));
    memcpy(h->boot, b + 40, 16);
    return h->next >= DATA_START && h->applied + 1 >= h->base;
}

bool write_header(int fd, const Header &h) {
    uint8_t b[HEADER_BYTES] = {};
    memcpy(b, MAGIC, 8);
    put32(b + 8, VERSION);
    put64(b + 16, h.base);
    put64(b + 24, h.applied);
    put64(b + 32, static_cast<uint64_t>(h.next));
    memcpy(b + 40, h.boot, 16);
    put32(b + 12, crc32c(b, sizeof b));
    return pwrite_all(fd, b, sizeof b, 0);
}

bool same_boot(const Header &h) { return this_boot().known && memcmp(h.boot, this_boot().id, 16) == 0; }

// Writes the header of a new generation, whose changes start at DATA_START.
// The change still there from the generation before (already in the files)
// loses its mark first: with a header past reading, the changes at
// DATA_START are taken for the journal's whole story, and a stale one
// written again would undo what happened since (a reclaim's renumbering).
bool write_new_generation(int fd, const Header &h) {
    static const uint8_t nothing[4] = {};
    return pwrite_all(fd, nothing, sizeof nothing, DATA_START) && write_header(fd, h);
}

// --- Changes -------------------------------------------------------------

using Op = JournalOp;

struct Tx {
    uint64_t seq = 0;
    long long at = 0;
    long long length = 0;
    std::vector<Op> ops;
};

// The files a change may name: the booth's own data files. A journal is
// written again by whoever opens the files next, so a change naming any
// other file (one planted by someone who may write the directory: door.cfg,
// the door itself, a link to a file elsewhere) is no change at all. A
// program adding a file of its own to a change adds it here.
constexpr const char *JOURNALED_FILES[] = {QUESTION_FILE, USER_FILE, VOTES_FILE, CLOSE_FILE};

bool valid_name(const std::string &name) {
    return std::find(std::begin(JOURNALED_FILES), std::end(JOURNALED_FILES), name) !=
           std::end(JOURNALED_FILES);
}

std::vector<uint8_t> encode_tx(uint64_t seq, const std::vector<Op> &ops) {
    std::vector<uint8_t> b(TX_HEAD);
    put32(b.data(), TX_MAGIC);
    put64(b.data() + 8, seq);
    put32(b.data() + 16, static_cast<uint32_t>(ops.size()));
    for (const Op &op : ops) {
        size_t at = b.size();
        b.resize(at + 2 + op.name.size() + 12);
        b[at] = op.cut ? OP_CUT : OP_WRITE;
        b[at + 1] = static_cast<uint8_t>(op.name.size());
        memcpy(b.data() + at + 2, op.name.data(), op.name.size());
        put64(b.data() + at + 2 + op.name.size(), static_cast<uint64_t>(op.offset));
        put32(b.data() + at + 10 + op.name.size(), static_cast<uint32_t>(op.bytes.size()));
        b.insert(b.end(), op.bytes.begin(), op.bytes.end());
    }
    b.resize(b.size() + 4);
    put32(b.data() + 4, static_cast<uint32_t>(b.size()));
    put32(b.data() + b.size() - 4, crc32c(b.data(), b.size() - 4));
    return b;
}

// Parses the operations of a whole change whose CRC is right.
bool decode_ops(const std::vector<uint8_t> &b, std::vector<Op> *ops) {
    size_t count = get32(b.data() + 16), at = TX_HEAD, end = b.size() - 4;
    for (size_t i = 0; i < count; i++) {
        if (at + 2 > end) return false;
        Op op;
        uint8_t kind = b[at];
        size_t name_size = b[at + 1];
        if ((kind != OP_WRITE && kind != OP_CUT) || at + 2 + name_size + 12 > end) return false;
        op.name.assign(reinterpret_cast<const char *>(b.data() + at + 2), name_size);
        op.cut = kind == OP_CUT;
        uint64_t offset = get64(b.data() + at + 2 + name_size);
        size_t size = get32(b.data() + at + 10 + name_size);
        at += 14 + name_size;
        if (!valid_name(op.name) || offset > (1ull << 40) || size > end - at || (op.cut && size != 0))
            return false;
        op.offset = static_cast<long long>(offset);
        op.bytes.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
        at += size;
        ops->push_back(std::move(op));
    }
    return at == end;
}

// The whole change at `at` numbered `seq` (any number when `any`), or false.
bool read_tx(int fd, long long at, uint64_t seq, bool any, Tx *tx) {
    uint8_t head[TX_HEAD];
    if (!pread_all(fd, head, sizeof head, at) || get32(head) != TX_MAGIC) return false;
    uint32_t length = get32(head + 4);
    if ((!any && get64(head + 8) != seq) || length < TX_HEAD + 4 || length > TX_LIMIT) return false;
    std::vector<uint8_t> b(length);
    if (!pread_all(fd, b.data(), length, at)) return false;
    if (crc32c(b.data(), length - 4) != get32(b.data() + length - 4)) return false;
    tx->seq = get64(head + 8);
    tx->at = at;
    tx->length = length;
    tx->ops.clear();
    return decode_ops(b, &tx->ops);
}

// The changes one after the other from `at`, the first numbered `seq`.
std::vector<Tx> read_chain(int fd, long long at, uint64_t seq, bool any_first, uint64_t last = UINT64_MAX) {
    std::vector<Tx> chain;
    Tx tx;
    while (seq <= last && read_tx(fd, at, seq, any_first && chain.empty(), &tx)) {
        at += tx.length;
        seq = tx.seq + 1;
        chain.push_back(std::move(tx));
    }
    return chain;
}

// What the journal holds that the files may lack.
struct State {
    bool valid = false;  // the header is whole
    bool fresh = false;  // the header is of this boot: only changes past it count
    Header header;
    std::vector<Tx> pending;
};

State read_state(int fd) {
    State s;
    s.valid = read_header(fd, &s.header);
    s.fresh = s.valid && same_boot(s.header);
    if (s.fresh)
        s.pending = read_chain(fd, s.header.next, s.header.applied + 1, false);
    else
        s.pending = read_chain(fd, DATA_START, s.header.base, !s.valid);
    return s;
}

// The names of the files the changes write.
std::vector<std::string> names_of(const std::vector<Tx> &chain) {
    std::vector<std::string> names;
    for (const Tx &tx : chain)
        for (const Op &op : tx.ops)
            if (std::find(names.begin(), names.end(), op.name) == names.end()) names.push_back(op.name);
    return names;
}

int rank(const std::string &name) {
    for (size_t i = 0; i < std::size(LOCK_ORDER); i++)
        if (name == LOCK_ORDER[i]) return static_cast<int>(i);
    return static_cast<int>(std::size(LOCK_ORDER));
}

bool lock_order(const std::string &a, const std::string &b) {
    int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
}

FileOpener file_opener = nullptr;
// Whether this process committed a change since its last checkpoint.
bool changed_since_checkpoint = false;

// Syncs a file by name (one the change does not hold: no lock is needed
// to push what is already written to the disk).
bool sync_named(const std::string &name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    bool ok = fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// Pushes every file the generation's changes wrote to the disk, then starts
// a new generation: the changes so far no longer need the journal. Only
// with nothing pending (those would be lost).
template <typename SyncFile>
bool checkpoint_locked(int fd, SyncFile sync_file) {
    Header h;
    if (!read_header(fd, &h)) return false;
    std::vector<Tx> chain = read_chain(fd, DATA_START, h.base, false, h.applied);
    for (const std::string &name : names_of(chain))
        if (!sync_file(name)) return false;
    h.base = h.applied + 1;
    h.next = DATA_START;
    memcpy(h.boot, this_boot().id, 16);
    return write_new_generation(fd, h) && fdatasync(fd) == 0;
}

// A new journal (or one whose header is past reading): zeros at its full
// size, a header, all on the disk with its name.
bool initialise(int fd, uint64_t base) {
    // As far as the disk and the file-size limit allow: past that, the
    // journal grows as changes are written to it.
    std::vector<uint8_t> zeros(64 * 1024, 0);
    for (long long at = DATA_START; at < JOURNAL_SIZE; at += static_cast<long long>(zeros.size()))
        if (!pwrite_all(fd, zeros.data(), std::min<long long>(JOURNAL_SIZE - at, zeros.size()), at)) break;
    Header h;
    h.base = base;
    h.applied = base - 1;
    memcpy(h.boot, this_boot().id, 16);
    if (!write_header(fd, h) || fsync(fd) != 0) return false;
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

// Notes why the journal could not be used, for the operation's message.
void journal_failed(int result, int error) {
    last_open_failure = OpenFailure{JOURNAL_FILE, result, error};
    errno = error;
}

// Run as root, a journal of another account than the directory's owner
// (planted by someone who may write the directory) is not used; one root
// made (owned by root) is given to that owner, as the doors need it.
bool trusted(int fd, const struct stat &info) {
    static const bool root = geteuid() == 0;
    if (!root) return true;
    struct stat dir;
    if (stat(".", &dir) != 0) return false;
    if (info.st_uid == dir.st_uid) return true;
    if (info.st_uid != 0) return false;
    int ignored = fchown(fd, dir.st_uid, dir.st_gid);
    (void)ignored;
    return true;
}

// Whether a stdio mode writes.
bool mode_writes(const char *mode) { return strpbrk(mode, "wa+") != nullptr; }

}  // namespace

void set_file_opener(FileOpener opener) { file_opener = opener; }

FILE *open_with_file_opener(const char *name, const char *mode) {
    return (file_opener ? file_opener : ExculsiveFileOpen)(name, mode);
}

void set_boot_for_testing(const uint8_t *id) {
    boot_read = true;
    boot_seen.known = id != nullptr;
    if (id) memcpy(boot_seen.id, id, 16);
}

// --- Change ----------------------------------------------------------------

bool Change::open(std::initializer_list<ChangeFile> files) {
    std::vector<ChangeFile> wanted(files);
    std::sort(wanted.begin(), wanted.end(),
              [](const ChangeFile &a, const ChangeFile &b) { return lock_order(a.name, b.name); });
    for (int attempt = 0; attempt < 4; attempt++) {
        bool need_all = false;
        if (open_once(wanted, &need_all)) return true;
        if (!need_all) return false;
        // A change half written needs files this node did not take: take
        // them all, in order, holding nothing else, and let the settle of
        // that change finish it; then start again.
        int fd = ::open(JOURNAL_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        std::vector<std::string> names;
        if (fd >= 0) {
            names = names_of(read_state(fd).pending);
            ::close(fd);
        }
        std::sort(names.begin(), names.end(), lock_order);
        std::vector<ChangeFile> all;
        for (const std::string &name : names) all.push_back({name.c_str(), "a+b", false});
        Change recovery;
        bool again = false;
        if (!all.empty() && !recovery.open_once(all, &again) && !again) return false;
    }
    journal_failed(OD_OPEN_BUSY, EWOULDBLOCK);
    return false;
}

bool Change::open_once(const std::vector<ChangeFile> &wanted, bool *need_all) {
    close();
    bool writes = false;
    for (const ChangeFile &want : wanted) {
        FILE *stream = open_with_file_opener(want.name, want.mode);
        if (stream == nullptr) {
            if (want.optional && last_open_failure.result == OD_OPEN_MISSING) continue;
            int error = errno;
            close();
            errno = error;
            return false;
        }
        if (want.mode[0] == 'a') {
            // Writes go where the change says, not to the end.
            int flags = fcntl(fileno(stream), F_GETFL);
            if (flags >= 0) fcntl(fileno(stream), F_SETFL, flags & ~O_APPEND);
        }
        held_.push_back({want.name, stream, !mode_writes(want.mode), want.mode[0] == 'a'});
        writes = writes || mode_writes(want.mode);
    }
    bool read_only = !writes;
    if (!take_journal(false, &read_only)) {
        close();
        return false;
    }
    // No journal yet: nothing can be half written (a change makes it).
    if (journal_ < 0) return true;
    if (read_only) return true;
    switch (settle()) {
        case Settled::Ok:
            return true;
        case Settled::NeedAll:
            close();
            *need_all = true;
            return false;
        case Settled::Failed:
            break;
    }
    int error = errno;
    close();
    journal_failed(OD_OPEN_FAILED, error);
    return false;
}

// Opens and locks the journal, making it when `create`; a change only to
// read (`*read_only`) takes a shared lock when it may not write the
// journal. A journal that does not exist and is not to be made leaves
// journal_ at -1. False with last_open_failure set.
bool Change::take_journal(bool create, bool *read_only) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    // Reading the journal right after writing it would change its access
    // time each time, an inode write for the disk; where the system allows
    // (the file is this account's), the access time is left alone.
    int fd = ::open(JOURNAL_FILE, O_RDWR | flags | O_NOATIME | (create ? O_CREAT : 0), 0666);
    if (fd < 0 && errno == EPERM) fd = ::open(JOURNAL_FILE, O_RDWR | flags | (create ? O_CREAT : 0), 0666);
    bool shared = false;
    if (fd < 0 && *read_only && (errno == EACCES || errno == EROFS)) {
        fd = ::open(JOURNAL_FILE, O_RDONLY | flags);
        shared = true;
    }
    if (fd < 0) {
        int error = errno;
        if (!create && error == ENOENT) return true;
        journal_failed(error == ELOOP || error == EISDIR   ? OD_OPEN_NOT_FILE
                       : error == EACCES || error == EROFS ? OD_OPEN_DENIED
                                                           : OD_OPEN_FAILED,
                       error);
        return false;
    }
    *read_only = shared;
    journal_ = fd;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        journal_failed(OD_OPEN_NOT_FILE, EINVAL);
        return false;
    }
    if (!trusted(fd, info)) {
        journal_failed(OD_OPEN_DENIED, EPERM);
        return false;
    }
    struct flock lock {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    // Held for a moment by another node's change: wait as for any booth
    // file (the door stays alive meanwhile), then make sure it is still
    // the same file.
    int result = 0;
    FILE *stream =
        od_open_locked(JOURNAL_FILE, shared ? "rb" : "r+b", static_cast<int>(RETRY_SECONDS), &result);
    struct stat again;
    if (stream == nullptr || fstat(fileno(stream), &again) != 0 || again.st_ino != info.st_ino ||
        again.st_dev != info.st_dev) {
        int error = stream ? EAGAIN : errno;
        if (stream) fclose(stream);
        journal_failed(stream ? OD_OPEN_FAILED : result, error);
        return false;
    }
    ::close(fd);
    journal_stream_ = stream;
    journal_ = fileno(stream);
    return true;
}

// Finishes what the journal holds that the files lack (see the top).
Change::Settled Change::settle() {
    State s = read_state(journal_);
    bool writes = std::any_of(held_.begin(), held_.end(), [](const Held &h) { return !h.shared; });
    if (s.pending.empty()) {
        if (s.fresh) return Settled::Ok;
        if (!writes) return Settled::Ok;
        if (!s.valid) return initialise(journal_, 1) ? Settled::Ok : Settled::Failed;
        // Another boot, and nothing to write again: this boot's from now.
        memcpy(s.header.boot, this_boot().id, 16);
        return write_header(journal_, s.header) ? Settled::Ok : Settled::Failed;
    }
    for (const std::string &name : names_of(s.pending)) {
        auto held = std::find_if(held_.begin(), held_.end(), [&](const Held &h) { return h.name == name; });
        if (held == held_.end() || held->shared) return Settled::NeedAll;
    }
    for (const Tx &tx : s.pending)
        for (const Op &op : tx.ops) {
            int fd = fd_of(op.name);
            bool ok = op.cut ? ftruncate(fd, op.offset) == 0
                             : pwrite_all(fd, op.bytes.data(), op.bytes.size(), op.offset);
            if (!ok) return Settled::Failed;
        }
    const Tx &last = s.pending.back();
    if (s.fresh) {
        s.header.applied = last.seq;
        s.header.next = last.at + last.length;
        return write_header(journal_, s.header) ? Settled::Ok : Settled::Failed;
    }
    // After a restart: the files on the disk now, and a new generation
    // (a header past reading also gets a journal of zeros again).
    for (const Held &h : held_)
        if (fdatasync(fileno(h.stream)) != 0) return Settled::Failed;
    if (!s.valid) return initialise(journal_, last.seq + 1) ? Settled::Ok : Settled::Failed;
    Header h = s.header;
    h.base = last.seq + 1;
    h.applied = last.seq;
    h.next = DATA_START;
    memcpy(h.boot, this_boot().id, 16);
    return write_new_generation(journal_, h) && fdatasync(journal_) == 0 ? Settled::Ok : Settled::Failed;
}

int Change::fd_of(const std::string &name) const {
    for (const Held &h : held_)
        if (h.name == name) return fileno(h.stream);
    return -1;
}

FILE *Change::file(const char *name) const {
    for (const Held &h : held_)
        if (h.name == name) return h.stream;
    return nullptr;
}

bool Change::read(const char *name, long long offset, uint8_t *bytes, size_t size) const {
    int fd = fd_of(name);
    return fd >= 0 && offset >= 0 && pread_all(fd, bytes, size, offset);
}

long long Change::length(const char *name) const {
    struct stat info;
    int fd = fd_of(name);
    return fd >= 0 && fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool Change::read_all(const char *name, std::vector<uint8_t> *bytes) const {
    long long size = length(name);
    bytes->assign(static_cast<size_t>(size < 0 ? 0 : size), 0);
    return size >= 0 && (bytes->empty() || read(name, 0, bytes->data(), bytes->size()));
}

void Change::write(const char *name, long long offset, std::span<const uint8_t> bytes) {
    ops_.push_back({name, false, offset, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void Change::truncate(const char *name, long long length) { ops_.push_back({name, true, length, {}}); }

// Whether every write lands within its file or right at its end, with room
// for the file to grow taken on the disk: checked before the change counts,
// so that writing it into the files cannot fail for want of space or of a
// record before it. False (with failed_file()) when not.
bool Change::fits() {
    for (const Held &held : held_) {
        long long original = -1, size = -1, end = -1;
        for (const Op &op : ops_) {
            if (op.name != held.name) continue;
            if (held.shared) return refuse(held.name, EBADF);
            if (original < 0) {
                struct stat info;
                if (fstat(fileno(held.stream), &info) != 0) return refuse(held.name, errno);
                original = size = end = info.st_size;
            }
            if (op.cut) {
                size = op.offset;
                continue;
            }
            if (op.offset > size) return refuse(held.name, EINVAL);
            size = std::max<long long>(size, op.offset + static_cast<long long>(op.bytes.size()));
            end = std::max(end, size);
        }
        if (end <= original) continue;
        // A file that may not grow so far would fail the same way on writing.
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<unsigned long long>(end) > limit.rlim_cur)
            return refuse(held.name, EFBIG);
        if (fallocate(fileno(held.stream), FALLOC_FL_KEEP_SIZE, original, end - original) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            return refuse(held.name, errno);
    }
    for (const Op &op : ops_)
        if (fd_of(op.name) < 0 || !valid_name(op.name)) return refuse(op.name, EBADF);
    return true;
}

bool Change::refuse(const std::string &name, int error) {
    failed_file_ = name;
    errno = error;
    return false;
}

bool Change::commit(Durability durability) {
    if (ops_.empty()) return true;
    Header h;
    failed_file_.clear();
    if (!fits()) return false;
    if (journal_ < 0 && !broken_) {
        // The first change ever in this directory makes the journal.
        bool read_only = false;
        if (!take_journal(true, &read_only) || settle() != Settled::Ok) return refuse(JOURNAL_FILE, errno);
    }
    if (broken_ || journal_ < 0 || !read_header(journal_, &h)) return refuse(JOURNAL_FILE, EBADF);
    uint64_t seq = h.applied + 1;
    std::vector<uint8_t> tx = encode_tx(seq, ops_);
    long long at = h.next;
    auto sync_file = [this](const std::string &name) {
        int fd = fd_of(name);
        return fd >= 0 ? fdatasync(fd) == 0 : sync_named(name);
    };
    if (at > DATA_START && at + static_cast<long long>(tx.size()) > JOURNAL_SIZE) {
        if (!checkpoint_locked(journal_, sync_file)) return refuse(JOURNAL_FILE, errno);
        at = DATA_START;
    }
    // The change counts from here: whole in the journal, on the disk.
    bool logged = durability == Durability::Lazy
                      ? od_write_all(journal_, tx.data(), tx.size(), at) == TRUE
                      : od_write_synced(journal_, tx.data(), tx.size(), at) == TRUE;
    if (!logged) {
        int error = errno;
        static const uint8_t nothing[4] = {};
        pwrite_all(journal_, nothing, sizeof nothing, at);
        return refuse(JOURNAL_FILE, error);
    }
    changed_since_checkpoint = true;
    for (const Op &op : ops_) {
        int fd = fd_of(op.name);
        bool ok = op.cut ? ftruncate(fd, op.offset) == 0
                         : pwrite_all(fd, op.bytes.data(), op.bytes.size(), op.offset);
        if (!ok) {
            // Counted all the same: the next node to open the files (or this
            // one) writes it again from the journal.
            broken_ = true;
            ops_.clear();
            return true;
        }
    }
    ops_.clear();
    h.applied = seq;
    h.next = at + static_cast<long long>(tx.size());
    memcpy(h.boot, this_boot().id, 16);
    if (!write_header(journal_, h)) {
        broken_ = true;
        return true;
    }
    if (durability == Durability::Checkpoint || !this_boot().known) checkpoint_locked(journal_, sync_file);
    return true;
}

bool Change::checkpoint() {
    if (journal_ < 0) return true;
    if (broken_ || !ops_.empty()) {
        errno = EBADF;
        return false;
    }
    return checkpoint_locked(journal_, [this](const std::string &name) {
        int fd = fd_of(name);
        return fd >= 0 ? fdatasync(fd) == 0 : sync_named(name);
    });
}

void Change::close() {
    if (journal_stream_ != nullptr)
        fclose(journal_stream_);
    else if (journal_ >= 0)
        ::close(journal_);
    journal_stream_ = nullptr;
    journal_ = -1;
    // The other way round from the order they were taken in, so that a node
    // waiting for the first finds the others free once it has it.
    for (auto h = held_.rbegin(); h != held_.rend(); ++h) fclose(h->stream);
    held_.clear();
    ops_.clear();
    broken_ = false;
}

void checkpoint() {
    if (!changed_since_checkpoint) return;
    int fd = ::open(JOURNAL_FILE, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && trusted(fd, info) &&
        fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        // Only with nothing half written: that is for a node holding the
        // files to finish.
        State s = read_state(fd);
        if (s.fresh && s.pending.empty() && checkpoint_locked(fd, sync_named))
            changed_since_checkpoint = false;
    }
    ::close(fd);
}

}  // namespace booth
