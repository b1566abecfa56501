"""The booth's files as bytes, for the tests and the benchmarks.

Builders and readers of the records the door keeps: the 612-byte question
records of URNA!.QST, the 236-byte voter records of URNA!.USR and the rows
of remembered answers in URNA!.VOT; the question identity those rows (and
URNA!.CLS) name a question by; and the journal URNA!.JNL's checksum, header
and changes.

Integers are little-endian, text fields NUL-terminated in the PC character
set. The builders write zeros wherever they are given nothing, so that a
record built twice from the same arguments is the same bytes.
"""

import os
import struct

# URNA!.QST: fixed records, no header.
QREC = 612
MAX_QUESTIONS = 200
MAX_ANSWERS = 15
ANSWER_SIZE = 31
# Where each field of a question record starts.
Q_TEXT = 0
Q_ANSWERS = 71            # MAX_ANSWERS slots of ANSWER_SIZE bytes
Q_COUNT = 536             # signed 16-bit: answers in use
Q_VOTES = 538             # MAX_ANSWERS unsigned 16-bit counts
Q_TOTAL = 568             # unsigned 16-bit
Q_CAN_ADD = 570
Q_DELETED = 571
Q_CREATOR = 572           # 36 bytes
Q_CREATED = 608           # signed 32-bit calendar time
CREATED = 1700000000      # the creation time the builders give by default

# URNA!.USR: a name, then a flag per question record number.
UREC = 236
NAME_SIZE = 36
U_FLAGS = NAME_SIZE

# URNA!.VOT: a name, then a 9-byte slot per question record number: the
# question's identity (32 bits), its creation time (32 bits) and the answer
# chosen, counting from 1 (0 for none).
VOT_SLOT = 9
VOT_ROW = NAME_SIZE + MAX_QUESTIONS * VOT_SLOT


def cstr(raw):
    """The text of a NUL-terminated field."""
    return raw.split(b"\0", 1)[0].decode("cp437")


def question(text, answers, votes=None, can_add=1, deleted=0, creator="Maker", created=CREATED, n=None,
             total=None):
    """The bytes of one question record. `votes` may run past the answers
    (slots beyond the count); `n` and `total`, when given, are written as
    they are instead of the answers' count and the votes' sum."""
    r = bytearray(QREC)
    r[Q_TEXT:Q_TEXT + len(text)] = text.encode("cp437")
    for j, a in enumerate(answers):
        at = Q_ANSWERS + ANSWER_SIZE * j
        r[at:at + len(a)] = a.encode("cp437")
    struct.pack_into("<h", r, Q_COUNT, len(answers) if n is None else n)
    votes = list(votes or [0] * len(answers))
    for j, v in enumerate(votes):
        struct.pack_into("<H", r, Q_VOTES + 2 * j, v)
    struct.pack_into("<H", r, Q_TOTAL, sum(votes) if total is None else total)
    r[Q_CAN_ADD] = can_add
    r[Q_DELETED] = deleted
    r[Q_CREATOR:Q_CREATOR + len(creator)] = creator.encode("cp437")
    struct.pack_into("<i", r, Q_CREATED, created)
    return bytes(r)


def parse_question(data, k=0):
    """Record k of a question file as a dict: "answers" and "votes" are the
    slots in use (as the count says), "answer_slots" and "vote_slots" all
    fifteen."""
    r = data[k * QREC:(k + 1) * QREC]
    n = struct.unpack_from("<h", r, Q_COUNT)[0]
    slots = [cstr(r[Q_ANSWERS + ANSWER_SIZE * j:Q_ANSWERS + ANSWER_SIZE * (j + 1)]) for j in range(MAX_ANSWERS)]
    vote_slots = list(struct.unpack_from("<%dH" % MAX_ANSWERS, r, Q_VOTES))
    return {
        "question": cstr(r[Q_TEXT:Q_ANSWERS]),
        "answers": [cstr(r[Q_ANSWERS + ANSWER_SIZE * j:Q_ANSWERS + ANSWER_SIZE * (j + 1)]) for j in range(n)],
        "n": n,
        "votes": vote_slots[:n],
        "total": struct.unpack_from("<H", r, Q_TOTAL)[0],
        "deleted": r[Q_DELETED],
        "can_add": r[Q_CAN_ADD],
        "creator": cstr(r[Q_CREATOR:Q_CREATED]),
        "created": struct.unpack_from("<i", r, Q_CREATED)[0],
        "answer_slots": slots,
        "vote_slots": vote_slots,
    }


def parse_questions(data):
    """Every whole record of a question file, as parse_question gives it."""
    return [parse_question(data, k) for k in range(len(data) // QREC)]


def total_of(data, k):
    """The total stored in question record k."""
    return struct.unpack_from("<H", data, k * QREC + Q_TOTAL)[0]


def question_text_bytes(data, k=0):
    """The 71 bytes of question text of record k, as stored."""
    return data[k * QREC + Q_TEXT:k * QREC + Q_ANSWERS]


def voter(name, voted=(), tail=b""):
    """The bytes of one voter record: `voted` the question numbers flagged
    (or a dict of number: flag byte), `tail` bytes left after the name's NUL."""
    r = bytearray(UREC)
    r[0:len(name)] = name.encode("cp437")
    r[len(name) + 1:len(name) + 1 + len(tail)] = tail
    for k, v in (voted.items() if isinstance(voted, dict) else ((k, 1) for k in voted)):
        r[U_FLAGS + k] = v
    return bytes(r)


def voters_of(data):
    """(name, set of question numbers flagged) for each whole voter record."""
    return [(cstr(data[m * UREC:m * UREC + NAME_SIZE]),
             {k for k in range(MAX_QUESTIONS) if data[m * UREC + U_FLAGS + k]}) for m in range(len(data) // UREC)]


def identity(text, creator):
    """The identity URNA!.CLS and URNA!.VOT name a question by: FNV-1a over
    the question's text and its creator's name (bytes), each closed by 0xFF."""
    h = 2166136261
    for field in (text, creator):
        for b in field:
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
        h ^= 0xFF
    return h


def record_identity(record):
    """The identity of a question record's bytes."""
    return identity(record[Q_TEXT:Q_ANSWERS].split(b"\0")[0], record[Q_CREATOR:Q_CREATED].split(b"\0")[0])


def vote_rows(rows):
    """A URNA!.VOT: rows of (name, {record number: (question record bytes, answer)})."""
    out = bytearray()
    for name, slots in rows:
        row = bytearray(VOT_ROW)
        row[:len(name)] = name.encode()
        for k, (record, answer) in slots.items():
            at = NAME_SIZE + VOT_SLOT * k
            row[at:at + VOT_SLOT] = struct.pack("<IiB", record_identity(record),
                                                struct.unpack_from("<i", record, Q_CREATED)[0], answer)
        out += row
    return bytes(out)


def answer_at(row, k):
    """Where in URNA!.VOT the answer of row `row` for question record k lies."""
    return row * VOT_ROW + NAME_SIZE + VOT_SLOT * k + VOT_SLOT - 1


def remembered(data, row, k):
    """The answer number (from 1) remembered in row `row` for question record k, 0 for none."""
    at = answer_at(row, k)
    return data[at] if len(data) > at else 0


def read_booth(directory):
    """(URNA!.QST, URNA!.USR) of a door directory as bytes; a voter file that is not there is empty."""
    with open(os.path.join(directory, "URNA!.QST"), "rb") as f:
        q = f.read()
    u_path = os.path.join(directory, "URNA!.USR")
    if not os.path.exists(u_path):
        return q, b""
    with open(u_path, "rb") as f:
        return q, f.read()


def miscounted(q, u):
    """What is wrong with a question file and a voter file taken together:
    torn records, and questions whose total or counts are not the number of
    voters flagged for them."""
    problems = []
    if len(q) % QREC or len(u) % UREC:
        problems.append("a torn record: %d, %d bytes" % (len(q), len(u)))
    voters = voters_of(u)
    for k in range(len(q) // QREC):
        r = parse_question(q, k)
        flagged = sum(1 for _, flags in voters if k in flags)
        if r["total"] != flagged or sum(r["votes"]) != flagged:
            problems.append("question %d %r: total %d, counts %r, %d voter(s) flagged" %
                            (k, r["question"], r["total"], r["votes"], flagged))
    return problems


# URNA!.JNL: a 64-byte header (in a 512-byte sector of its own), then the
# changes, each "NRTX", its length, its sequence number, its operations and
# a CRC-32C of all that.
JOURNAL_DATA = 512
J_CRC = 12                # the header's CRC-32C, over the header with these 4 bytes zero
J_BOOT = 40               # the boot id of the machine that wrote it, 16 bytes
JOURNAL_HEADER = 64
CHANGE_MAGIC = b"NRTX"
OP_WRITE = 1


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def seal_header(journal):
    """Writes the CRC-32C of a journal's header (a bytearray) anew, in place."""
    journal[J_CRC:J_CRC + 4] = bytes(4)
    journal[J_CRC:J_CRC + 4] = crc32c(bytes(journal[:JOURNAL_HEADER])).to_bytes(4, "little")


def journal(ops, boot=bytes(16)):
    """A whole journal, all checksums right: a header of the boot `boot` and
    one change with `ops` (file name, offset, bytes) as its writes."""
    body = b"".join(bytes([OP_WRITE, len(name)]) + name.encode() + struct.pack("<QI", offset, len(data)) + data
                    for name, offset, data in ops)
    tx = bytearray(CHANGE_MAGIC + struct.pack("<IQI", 0, 1, len(ops)) + body + bytes(4))
    struct.pack_into("<I", tx, 4, len(tx))
    struct.pack_into("<I", tx, len(tx) - 4, crc32c(bytes(tx[:-4])))
    header = bytearray(b"URNA!JNL" + struct.pack("<II", 1, 0) + struct.pack("<QQQ", 1, 0, JOURNAL_DATA) + boot
                       + bytes(8))
    seal_header(header)
    return bytes(header) + bytes(JOURNAL_DATA - JOURNAL_HEADER) + bytes(tx)


def last_change(data):
    """(offset, length) of the last change in a journal's bytes."""
    at = data.rfind(CHANGE_MAGIC)
    return at, int.from_bytes(data[at + 4:at + 8], "little")

