/*
 * Start-up and exit internals: the run state shared by od_init, the
 * configuration reader, the drop-file readers and writers and od_exit, and
 * the helpers they share (name capitalisation, path joining, the drop-file
 * search).
 */
#ifndef PORTICO_STARTUP_STARTUP_H
#define PORTICO_STARTUP_STARTUP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "portico.h"

namespace portico {

extern char inited;
extern char _is_callback;
extern char _called_from_config;
extern char _preorexit;
extern char _preset;
// When this run began, the time it had left then and the caller's rate,
// for the time and rate handed back at exit (fields of the run state).
extern int32_t &door_start;
extern int16_t &start_remaining;
extern uint32_t &_file_bps;

constexpr int LINE_STORES = 25;
constexpr int LINE_STORE_SIZE = 81;
extern char *storestr[LINE_STORES];
// The drop file found and the directory it was found in: as long as the
// system allows, since a BBS may keep its nodes anywhere (fields of the run
// state).
extern char (&ipath)[OD_PATH_MAX];
extern char (&exitpath)[OD_PATH_MAX];
// What the drop file said that od_control has no field for, kept for its
// write-back (fields of the run state).
extern int16_t &is_sysop;
extern int16_t &is_cosys;
extern uint8_t &doorsys_lock;

extern char *_final_dir;

// Start-up's part of the run state (kernel/run_state.h): whether this run
// is a local call, and what the search for the drop file found unusable,
// for the message of a failed start.
struct StartupState {
    // Start-up made this run a local call of its own (od_force_local).
    bool local_mode = false;
    // Why the drop file that was found could not be used ("" when none was
    // found).
    std::string unreadable_note;
    // Drop files the search saw but could not read (the BBS's account keeps
    // them from the door's), with the reason.
    std::vector<std::string> unreadable_seen;
    char ipath[OD_PATH_MAX] = {};
    char exitpath[OD_PATH_MAX] = {};
    int32_t door_start = 0;
    int16_t start_remaining = 0;
    uint32_t _file_bps = 0;
    int16_t is_sysop = 0;
    int16_t is_cosys = 0;
    uint8_t doorsys_lock = 0;
    char door32_bbs_software[81] = {};
};

// The BBS software named on DOOR32.SYS line 4 (DOOR32.SYS has no BBS name):
// a field of the run state.
extern char (&door32_bbs_software)[81];
// The size of the od_control record the door holds (see control.cpp).
size_t control_record_size();
// Candidate position of DOOR32.SYS in the drop-file list, after the six
// DOS-era names.
constexpr int DOOR32_INDEX = 6;
constexpr int DROP_CANDIDATES = 7;

// The 25 line stores: allocated at start-up (and by a reader that finds
// them missing), released at exit. False when memory is not available.
bool alloc_line_stores();
void free_line_stores();

extern const char *const _config_text[47];
extern const char *const _config_lines[25];
extern const char *const _config_colours[12];

// Starts the door layer when it is not running (every public operation).
inline void ensure_started();

void toname(char *text);
const char *makepath(const char *directory, const char *name);
bool _strmatchtail(const char *text, const char *tail);
long _fsize(FILE *file);
int _accessmode(const char *path, int mode);
int search_in_dir(const char *const *names, int count, char *found_path, const char *directory);
int search_for_infofile(const char *const *names, int count, char *found_path, char *found_dir);

void _preexit();
// Unsigned 32-bit division; false (nothing stored) for a divisor of 0.
bool _ulongdiv(uint32_t *quotient, uint32_t *remainder, uint32_t dividend, uint32_t divisor);
// Local mode of start-up: no drop file, no serial line.
void enter_local_mode();
// The caller's terminal and pages before a file says otherwise: no ANSI,
// AVATAR or RIP, attribute 6, 23 lines, pausing pages of 15 lines.
void terminal_defaults();
// Remembers what a run leaves in od_control, so that a second start-up
// (after od_noexit) can tell it from values the application set since.
void note_run_end();
// The configuration reader's day of the week for the paging hours and its
// kept values, forgotten at the start of each reading.
void config_reset();
// The drop-file place start-up uses: the whole path beside info_path when
// info_path still reads as its beginning, else info_path itself.
const char *drop_path();
// Sets info_path (its first 59 characters) and the whole path beside it.
void set_drop_path(const char *path);

}  // namespace portico

#include "portico.h"

inline void portico::ensure_started() {
    if (!inited) od_init();
}

#endif
