/*
 * The configuration reader behind option_config: door.cfg's line format,
 * its 47 keywords and the custom drop-file description, as functions over
 * bytes that tests and fuzzers call without files. option_config() itself
 * (in config.cpp) adds the file, the re-entry into od_init and the settings
 * applied after start-up.
 */
#ifndef PORTICO_STARTUP_CONFIG_H
#define PORTICO_STARTUP_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "portico.h"
#include "startup/drop_files.h"

namespace portico {

// Settings kept for after start-up, each with whether the file gave it.
struct Kept {
    bool paging = false;
    int16_t page_start = 0, page_end = 0;
    bool inactivity = false;
    int16_t inactivity_seconds = 0;
    bool page_len = false;
    int8_t page_len_value = 0;
    bool door_dir = false;
    bool door_dir_entered = false;
    char door_dir_value[OD_PATH_MAX] = {};
};

// What door.cfg gave this run, for start-up: the configuration's part of
// the run state (kernel/run_state.h), fresh again each time the file is read.
struct ConfigState {
    Kept kept;
    int16_t _node_number = -1;  // "Node", -1 none
    // The custom drop file door.cfg named, when it could not be read from any
    // of the places searched ("" otherwise): for the message of a failed start.
    std::string custom_file_unread;
    // Names from door.cfg that start-up would otherwise overwrite.
    char forced_sysop_name[40] = {};
    char forced_system_name[40] = {};
    char sysop_name_set = 0;
    char system_name_set = 0;
    // door.cfg's LocalMode: ignored for a line the command line names, or the
    // only thing that asked for local mode.
    bool local_mode_was_ignored = false;
    bool local_mode_by_config = false;
};

// The reader's own state while it reads door.cfg (config::read_bytes): the
// day its day-limited lines are checked against, whether a custom drop file
// may be named, and the custom drop file open for its lines. The reader's
// part of the run state.
struct ConfigReaderState {
    int today = 0;
    bool allow_custom = true;
    std::vector<uint8_t> custom_bytes;
    std::unique_ptr<drop::LineSource> custom;
};

extern int16_t _gt_val[3];
extern uint8_t _gt_num_vals;

// Number at the first decimal digit of the text (0 when there is none).
uint16_t get_config_unsigned(const char *text);
uint32_t get_config_ulong(const char *text);
// Hexadecimal number read from the first decimal digit on.
uint16_t get_config_hex(const char *text);
// Up to three numbers separated by ":", ".", "," or ";" into _gt_val; the
// pointer is left after them.
void get_next_time(char **text);
bool is_true(const char *text);

namespace config {

// Reads door.cfg's bytes and carries out each line (steps 3 and 4 of the
// reader); `weekday` (0 = Sunday) picks the paging-hours line that counts.
// With allow_custom_file false, "CustomFileName" lines open nothing.
void read_bytes(const uint8_t *data, size_t size, int weekday, bool allow_custom_file);

// Uses `data` as an already opened custom drop file (tests and fuzzers).
void open_custom_bytes(const uint8_t *data, size_t size);
// Closes the custom drop file, if one is open.
void close_custom();

// Applies the kept settings that start-up would have overwritten.
void apply_kept();

// Changes to door.cfg's "DoorDir", once per reading of the file (nothing
// without one). Start-up calls it before the log is opened, so that the log
// lies beside the data files the door keeps there; apply_kept's change of
// directory then has nothing left to do.
void enter_door_dir();

// What became of door.cfg's "LocalMode": ignored, since the command line
// names the caller's line; or taken as local mode by door.cfg alone, which
// gives no terminal the sysop's screen and keys.
bool local_mode_ignored();
bool local_mode_from_config_only();

}  // namespace config
}  // namespace portico

#endif
