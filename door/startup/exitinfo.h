/*
 * EXITINFO.BBS, the binary caller record some BBSes leave beside the text
 * drop file: reading it by its size into od_control, and writing the
 * door's changes back into the same bytes at exit. The conversions work on
 * bytes in memory (tests and fuzzers call them directly); only
 * read_exitinfo() and write_exitinfo() touch the disk. Bytes the door does
 * not interpret, and bytes beyond the record, are left exactly as read.
 */
#ifndef PORTICO_STARTUP_EXITINFO_H
#define PORTICO_STARTUP_EXITINFO_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "startup/drop_files.h"

namespace portico {

constexpr size_t EXITINFO_BASIC = 476;      // basic record
constexpr size_t EXITINFO_MENUS = 644;      // basic record with the 20-entry menu stack
constexpr size_t EXITINFO_EXTENDED = 1017;  // extended record after the basic one
constexpr size_t EXITINFO_FULL = 2363;      // full record

// Length-prefixed string[n] to text: empty when the length byte exceeds n.
void pasc2c(char *text, const uint8_t *string, int n);
// Text to string[n]: length byte and characters; bytes after them unchanged.
void c2pasc(uint8_t *string, int n, const char *text);

namespace exitinfo {

// Converts a record of `size` bytes into od_control by its size. False when
// the size is below the smallest record (nothing but od_page_pausing
// changes then). Keeps the record's bytes for the write-back.
bool parse(const uint8_t *data, size_t size);

// Puts the fields back into the kept record and lays it over `file` (the
// current contents of EXITINFO.BBS, grown when the record is longer).
// False when od_info_type names no EXITINFO.BBS kind or nothing was read.
bool overlay(std::vector<uint8_t> *file);

// Forgets the kept record.
void release();

}  // namespace exitinfo

// Start-up: looks for EXITINFO.BBS (any letter case) in exitpath and reads it.
void read_exitinfo();
// Exit: writes the record back into the file read at start-up when
// od_extended_info is set (in place, as drop::BbsFile does).
drop::WriteBack write_exitinfo();
// The EXITINFO.BBS read at start-up ("" when none).
const char *exitinfo_path();

// The EXITINFO.BBS of this run: the exit information's part of the run
// state (kernel/run_state.h).
struct ExitinfoState {
    // The kept records: the bytes as read, updated by the write-back.
    std::vector<uint8_t> basic, extended, full;
    // The file read at start-up ("" when none).
    char file[PATH_MAX] = {};
};

}  // namespace portico

#endif
