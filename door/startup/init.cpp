/*
 * Door start-up: od_init's stages in order (guard, tables and hooks, the
 * configuration reader's re-entry, environment, drop file, defaults,
 * devices), local mode, and the drop-file search over the candidate names
 * and directories. The drop-file layouts themselves are in drop_files.cpp
 * and EXITINFO.BBS in exitinfo.cpp; this file only decides which file is
 * read and what follows.
 */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/log.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "kernel/sysop_watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/config.h"
#include "startup/defaults.h"
#include "startup/drop_files.h"
#include "startup/exitinfo.h"
#include "startup/failure.h"
#include "startup/startup.h"
#include "startup/write_back.h"
#include "terminal/terminal.h"
#include "terminal/utf8_probe.h"

namespace portico {

namespace {

constexpr uint16_t DEFAULT_IN_BUF = 256;
constexpr size_t DROP_FILE_READ_MAX = 1 << 20;  // far beyond any drop file
const char *const ENV_DIRECTORIES[] = {"RA", "QUICK", "PCB", "BBS"};
const char *const MSG_NO_MEMORY = "Critical Error [Portico]: Not enough memory.\n";
const char *const MSG_NO_DROP_FILE =
    "Critical Error [Portico]: Unable to read door information (drop) file.\n";
const char *const MSG_CONSOLE_IS_CALLER =
    "Critical Error [Portico]: The sysop's console (od_console, --console) would be the terminal the door "
    "runs on, and that terminal is the caller's line. Name the caller's line another way (--handle, "
    "--connect, --device), or leave --console out.\n";

char dorinfo_name[16];
const char *candidates[DROP_CANDIDATES] = {dorinfo_name, "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT",
                                           "DOOR.SYS",   "CALLINFO.BBS", "DOOR32.SYS"};

// What the previous run left, so that a second start-up after od_noexit
// can tell the application's new settings from the old run's values.
bool previous_run = false;
int8_t left_info_type;
uint32_t left_baud;
int8_t left_port;
// The two drop-file path fields as the previous run left them, so that a
// program that sets only one of them for the next run is understood.
char left_info_path[sizeof od_control.info_path];
char left_info_path_full[sizeof od_control.od_info_path_full];

// Ends start-up with a critical error (and `detail`, when there is one).
[[noreturn]] void critical(const char *message, const std::string &detail = "") {
    start_failure(std::string(message) + "\n" + detail);
}

// Copies a table word into an empty entry of a keyword table (at most 32
// characters of it, as every entry ends in a NUL).
void fill_empty(char (*entries)[33], const char *const *words, int count) {
    for (int i = 0; i < count; ++i) {
        if (entries[i][0] != '\0') continue;
        size_t length = strnlen(words[i], 32);
        memcpy(entries[i], words[i], length);
        entries[i][length] = '\0';
    }
}

// The node's own DORINFO name.
void build_dorinfo_name(unsigned node) {
    if (node <= 9) {
        snprintf(dorinfo_name, sizeof dorinfo_name, "DORINFO%u.DEF", node);
    } else if (node <= 35) {
        snprintf(dorinfo_name, sizeof dorinfo_name, "DORINFO%c.DEF", (char)(node + 55));
    } else {
        snprintf(dorinfo_name, sizeof dorinfo_name, "DORINFO1.DEF");
    }
}

// Index of the candidate that a drop file named by info_path itself is.
int index_of_named_file(const char *path) {
    size_t n = strlen(path);
    if (_strmatchtail(path, ".DEF") && n >= 12 && strncasecmp(path + n - 12, "DORINFO", 7) == 0) return 0;
    for (int i = 2; i < DROP_CANDIDATES; ++i)
        if (_strmatchtail(path, candidates[i])) return i;
    return 0xFF;
}

// Before configuration: the new run's resets, the tables, od_mps, the
// forced rate and port.
void before_configuration() {
    if (previous_run) {
        reset_run_state();
        if (od_control.od_info_type == left_info_type) od_control.od_info_type = 0;
        if (od_control.baud == left_baud) od_control.baud = 0;
        if (od_control.port == left_port) od_control.port = 0;
        // The old run's EXITINFO.BBS is not this run's.
        od_control.od_extended_info = 0;
        od_control.od_ra_info = 0;
    }
    fill_empty(od_control.od_colour_names, _config_colours, 12);
    fill_empty(od_control.od_cfg_lines, _config_lines, 25);
    fill_empty(od_control.od_cfg_text, _config_text, 47);
    if (od_control.od_mps) od_control.od_mps();
    if (od_control.baud != 0) run.serial._forced_bps = od_control.baud;
    if (od_control.port != 0) run.serial._forced_port = (uint8_t)od_control.port;
    serial::note_line_before_drop_file();
}

// Node number: "TASK", else door.cfg's "Node", else what is there, else 1.
void choose_node() {
    const char *task = getenv("TASK");
    if (task != nullptr) {
        od_control.od_node = (uint16_t)drop::leading_number(task);
    } else if (run.config._node_number != -1) {
        od_control.od_node = (uint16_t)run.config._node_number;
    } else if (od_control.od_node == 0) {
        od_control.od_node = 1;
    }
}

// Caller defaults before the drop file (or the custom file's fix-ups).
void caller_defaults() {
    if (od_control.od_info_type == OD_INFO_CUSTOM) {
        if (od_control.user_timelimit == 0) od_control.user_timelimit = 30;
        if (od_control.port == -1) od_control.baud = 0;
        return;
    }
    terminal_defaults();
}

// Finds and reads the text drop file; false when none could be read.
bool read_text_drop_file() {
    build_dorinfo_name(od_control.od_node);
    int index = 0xFF;
    ipath[0] = exitpath[0] = '\0';
    run.startup.unreadable_note.clear();
    const char *given = drop_path();
    if (given[0] && _accessmode(given, 4) == 0) {
        index = index_of_named_file(given);
        if (index != 0xFF) snprintf(ipath, sizeof ipath, "%s", given);
    }
    if (index == 0xFF) index = search_for_infofile(candidates, DROP_CANDIDATES, ipath, exitpath);
    if (index == 0xFF) return false;
    std::vector<uint8_t> bytes;
    unsigned mode = 0;
    switch (drop::read_ordinary_file(ipath, DROP_FILE_READ_MAX, &bytes, nullptr, &mode)) {
        case drop::ReadFile::Read:
            break;
        case drop::ReadFile::NotOpened:
            run.startup.unreadable_note =
                std::string("The drop file ") + ipath + " does not open: " + strerror(errno) + ".\n";
            return false;
        case drop::ReadFile::NotOrdinary:
            run.startup.unreadable_note = std::string("The drop file ") + ipath + " is " +
                                          drop::kind_of_file(mode) + ", not an ordinary file.\n";
            return false;
    }
    if (drop::read_drop_file(index, bytes.data(), bytes.size())) return true;
    run.startup.unreadable_note = std::string("The drop file ") + ipath + " ends before all of its lines.\n";
    return false;
}

// The text drop file and, when there is one, EXITINFO.BBS beside it, from
// one reading of each directory searched.
bool read_drop_files() {
    platform::DirectoryListings listings;
    if (!read_text_drop_file()) return false;
    read_exitinfo();
    return true;
}

// One place the drop file is looked for, and what it is to the sysop.
struct SearchPlace {
    std::string directory;
    std::string why;
};

// The directories searched for a drop file, in order.
std::vector<SearchPlace> search_places() {
    std::vector<SearchPlace> places;
    const char *given = drop_path();
    if (given[0]) places.push_back({given, "the drop-file path given"});
    places.push_back({".", "the current directory"});
    for (const char *name : ENV_DIRECTORIES) {
        const char *value = getenv(name);
        if (value != nullptr && value[0])
            places.push_back({platform::dos_to_native_path(value), std::string("from ") + name});
    }
    return places;
}

// Breaks a sentence into lines of at most 79 characters at its blanks.
std::string wrap(const std::string &sentence) {
    constexpr size_t WIDTH = 79;
    std::string out, line;
    size_t at = 0;
    while (at < sentence.size()) {
        size_t blank = sentence.find(' ', at);
        std::string word = sentence.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        if (!line.empty() && line.size() + 1 + word.size() > WIDTH) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = blank == std::string::npos ? sentence.size() : blank + 1;
    }
    return out + line + "\n";
}

// What keeps the door from searching a place, as ": reason" ("" for none).
std::string place_trouble(const std::string &place) {
    struct stat st;
    if (stat(place.c_str(), &st) != 0) return std::string(": ") + strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = opendir(place.c_str());
        if (dir == nullptr) return std::string(": ") + strerror(errno);
        closedir(dir);
        return "";
    }
    if (!S_ISREG(st.st_mode))
        return std::string(": ") + drop::kind_of_file(st.st_mode) + ", not an ordinary file";
    if (access(place.c_str(), R_OK) != 0) return std::string(": ") + strerror(errno);
    return ", not a drop-file name the door knows";
}

// For a failed start: why the drop file found was not used, or where the
// door looked and for which names, then the application's advice.
std::string no_drop_file_detail() {
    std::string text = run.startup.unreadable_note;
    if (text.empty()) {
        std::string sentence = "No drop file was found. Looked for";
        for (int i = 0; i < DROP_CANDIDATES; ++i) {
            if (i == 1 && strcmp(candidates[0], candidates[1]) == 0) continue;
            sentence += i == 0 ? " " : i + 1 < DROP_CANDIDATES ? ", " : " or ";
            sentence += candidates[i];
        }
        text = wrap(sentence + " (in any letter case) in:");
        for (const SearchPlace &place : search_places()) {
            std::string shown = place.directory;
            if (shown == ".") {
                char cwd[OD_PATH_MAX];
                if (getcwd(cwd, sizeof cwd) != nullptr) shown = cwd;
            }
            text += "  " + shown + " (" + place.why + place_trouble(place.directory) + ")\n";
        }
        for (const std::string &seen : run.startup.unreadable_seen) text += "  " + seen + "\n";
        if (!run.config.custom_file_unread.empty())
            text += wrap("The custom drop file " + run.config.custom_file_unread +
                         " named by CustomFileName could not be read from any of them.");
    }
    if (od_control.od_no_drop_file_help != nullptr) {
        text += od_control.od_no_drop_file_help;
        text += "\n";
    }
    return text;
}

// Defaults applied on every start, whatever the application set before.
void run_defaults() {
    struct Colour {
        uint8_t *field;
        uint8_t value;
    };
    const Colour colours[] = {
        {&od_control.od_chat_colour1, 0x0C},       {&od_control.od_chat_colour2, 0x0F},
        {&od_control.od_list_comment_col, 0x03},   {&od_control.od_list_name_col, 0x0E},
        {&od_control.od_list_offline_col, 0x0C},   {&od_control.od_list_size_col, 0x0D},
        {&od_control.od_list_title_col, 0x0F},     {&od_control.od_continue_col, 0x0F},
        {&od_control.od_menu_title_col, 0x74},     {&od_control.od_menu_border_col, 0x70},
        {&od_control.od_menu_text_col, 0x70},      {&od_control.od_menu_key_col, 0x7F},
        {&od_control.od_menu_highlight_col, 0x07}, {&od_control.od_menu_highkey_col, 0x0F},
    };
    for (const Colour &c : colours)
        if (*c.field == 0) *c.field = c.value;
    od_control.od_noexit = 0;
    od_control.od_colour_char = 0x40;
    od_control.od_colour_delimiter = 0x60;
    od_control.od_okaytopage = 2;
    od_control.od_pagestartmin = od_control.od_pageendmin = 1440;
    od_control.od_inactivity = 200;
    od_control.od_inactive_warning = 10;
    od_control.od_cur_attrib = -1;
    od_control.od_clear_on_exit = 1;
    od_control.od_no_ra_codes = 1;
    if (od_control.od_logfile_name[0] == '\0') snprintf(od_control.od_logfile_name, 80, "DOOR.LOG");
    if (od_control.od_prog_name[0] == '\0') snprintf(od_control.od_prog_name, 40, "Portico 1.00");
    for (int i = 0; i < 14; ++i)
        if (od_control.od_logfile_messages[i] == nullptr)
            od_control.od_logfile_messages[i] = _log_messages[i];

    defaults::set_texts();
    od_control.od_continue_yes = 'y';
    od_control.od_continue_no = 'n';
    od_control.od_continue_nonstop = '=';
}

// Time bound, sysop name and the local caller's name.
void time_and_names() {
    start_remaining = od_control.user_timelimit;
    od_control.od_maxtime_deduction = 0;
    if (od_control.od_maxtime >= 1 && od_control.od_maxtime <= 1440 &&
        od_control.user_timelimit > (int)od_control.od_maxtime) {
        od_control.od_maxtime_deduction = (int16_t)(od_control.user_timelimit - od_control.od_maxtime);
        od_control.user_timelimit = (int16_t)od_control.od_maxtime;
    }
    if (od_control.sysop_name[0] == '\0') snprintf(od_control.sysop_name, 40, "Sysop");
    if (run.startup.local_mode && od_control.user_name[0] == '\0')
        snprintf(od_control.user_name, 36, "%.35s",
                 run.config.sysop_name_set ? run.config.forced_sysop_name : od_control.sysop_name);
}

// Serial port, timers, local screen, personality, exit handler, log.
void open_devices() {
    _file_bps = od_control.baud;
    _com_ini();
    await_telnet_answers();
    // Before the caller's time starts: the terminal may take a second to answer.
    terminal::probe_caller_utf8();
    int32_t now = platform::calendar_now();
    kernel_start_timers(now);
    od_control.od_status_on = 1;
    run.kernel.last_status = 1;
    // The sysop's screen and keys are only where the sysop said they are:
    // in a local call (the sysop is the caller) or with od_console. A door
    // cannot tell a sysop's terminal from a caller's pty, so anywhere else
    // it stays headless. The caller's own terminal is never the console,
    // whichever descriptor or device name reached it.
    bool local_call = od_control.baud == 0;
    bool caller_on_console =
        !local_call && (serial::caller_line_is(STDIN_FILENO) || serial::caller_line_is(STDOUT_FILENO));
    if (caller_on_console && od_control.od_console) {
        _com_close();
        critical(MSG_CONSOLE_IS_CALLER);
    }
    bool sysop_here = od_control.od_console || (local_call && !config::local_mode_from_config_only());
    if (caller_on_console || !sysop_here) {
        platform::console_disable();
    } else {
        platform::console_open();
    }
    phys_init();
    phys_window(1, 1, 80, 23);
    personality_startup();
    if (_preset) {
        atexit(_preexit);
        _preset = 0;
    }
    // The log belongs with the data files, in the door directory.
    config::enter_door_dir();
    if (od_control.od_logfile) od_control.od_logfile();
    if (!serial::line_choice_note().empty()) od_log_write(serial::line_choice_note().c_str());
    if (config::local_mode_ignored())
        od_log_write("LocalMode in door.cfg ignored: the command line names the caller's line");
    if (config::local_mode_from_config_only() && !od_control.od_console)
        od_log_write(
            "LocalMode in door.cfg: no sysop's screen without -l/--local or --console on the command line");
    if (od_control.od_console && !platform::console_active())
        od_log_write("No sysop's screen: standard input and output are no terminal the door can draw on");
    watch_start();
    if (od_control.user_rip) od_clr_scr();
}

// Everything after the configuration file: stages 3 to 6.
void after_configuration() {
    _mt_init();
    door_start = platform::calendar_now();
    if (!alloc_line_stores()) critical(MSG_NO_MEMORY);
    choose_node();
    static const uint8_t BOX[8] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 0, 0};
    memcpy(od_control.od_box_chars, BOX, sizeof BOX);
    caller_defaults();
    _in_buf_size = od_control.od_in_buf_size ? od_control.od_in_buf_size : DEFAULT_IN_BUF;
    if (!alloc_input_buffer(_in_buf_size)) critical(MSG_NO_MEMORY);
    od_control.user_wantchat = 0;
    od_control.od_user_keyboard_on = 1;
    od_control.sysop_next = 0;
    od_control.od_list_stop = 1;
    od_control.od_list_pause = 1;
    od_control.user_reasonforchat[0] = '\0';
    run.startup.local_mode = false;

    if (od_control.od_disable & DIS_INFOFILE) {
        od_control.od_info_type = OD_INFO_NONE;
    } else if (od_control.od_force_local) {
        enter_local_mode();
    } else if (od_control.od_info_type == OD_INFO_CUSTOM) {
        // The caller fields came from the custom file or the application.
    } else if (read_drop_files()) {
    } else {
        od_control.od_info_type = OD_INFO_NONE;
        if (od_control.od_no_file_func) od_control.od_no_file_func();
        if (od_control.od_force_local) {
            enter_local_mode();
        } else if (od_control.od_info_type == OD_INFO_NONE) {
            critical(MSG_NO_DROP_FILE, no_drop_file_detail());
        } else {
            read_exitinfo();
        }
    }
    run_defaults();
    time_and_names();
    open_devices();
    // What the door is given; door.cfg's reader notes it again once its
    // own settings are in.
    write_back::note_start();
    previous_run = true;
}

}  // namespace

void terminal_defaults() {
    od_control.user_ansi = 0;
    od_control.user_avatar = 0;
    od_control.user_rip = 0;
    od_control.user_attribute = 6;
    od_control.user_screen_length = 23;
    od_control.od_page_pausing = 1;
    od_control.od_page_len = 15;
}

void enter_local_mode() {
    run.startup.local_mode = true;
    od_control.od_info_type = OD_INFO_NONE;
    od_control.baud = 0;
    od_control.user_ansi = 1;
    od_control.user_timelimit = 60;
    const char *location = run.config.system_name_set  ? run.config.forced_system_name
                           : od_control.system_name[0] ? od_control.system_name
                                                       : "Unknown Location";
    snprintf(od_control.user_location, sizeof od_control.user_location, "%.25s", location);
}

// Remembers what this run leaves in the record (called by od_exit).
void note_run_end() {
    left_info_type = od_control.od_info_type;
    left_baud = od_control.baud;
    left_port = od_control.port;
    memcpy(left_info_path, od_control.info_path, sizeof left_info_path);
    memcpy(left_info_path_full, od_control.od_info_path_full, sizeof left_info_path_full);
}

// Where a name from the list is looked for in `directory`: a name with a
// directory part ("sub/X.INF") looks in that directory below it, an
// absolute name where it says. `base` is the name's last part.
std::string lookup_directory(const char *directory, const char *name, std::string *base) {
    const char *slash = strrchr(name, '/');
    if (slash == nullptr) {
        *base = name;
        return directory;
    }
    *base = slash + 1;
    std::string part(name, (size_t)(slash - name) + 1);
    if (name[0] == '/') return part;
    return makepath(directory, part.c_str());
}

int search_in_dir(const char *const *names, int count, char *found_path, const char *directory) {
    int best = 0xFF;
    int64_t best_time = 0;
    std::string best_path;
    for (int i = 0; i < count; ++i) {
        if (i == 1 && best == 0) continue;
        std::string path, base;
        int64_t mtime = 0;
        std::string where = lookup_directory(directory, names[i], &base);
        if (base.empty() || !platform::find_file_nocase(where, base, &path, &mtime)) continue;
        if (path.size() >= sizeof ipath) continue;
        // find_file_nocase found an ordinary file: only reading it is left to ask.
        if (access(path.c_str(), R_OK) != 0) {
            std::string note = path + " is there but cannot be read: " + strerror(errno);
            if (std::find(run.startup.unreadable_seen.begin(), run.startup.unreadable_seen.end(), note) ==
                run.startup.unreadable_seen.end())
                run.startup.unreadable_seen.push_back(note);
            continue;
        }
        if (best == 0xFF || mtime > best_time) {
            best = i;
            best_time = mtime;
            best_path = path;
        }
    }
    if (best != 0xFF && found_path != nullptr) snprintf(found_path, sizeof ipath, "%s", best_path.c_str());
    return best;
}

int search_for_infofile(const char *const *names, int count, char *found_path, char *found_dir) {
    for (const SearchPlace &place : search_places()) {
        int index = search_in_dir(names, count, found_path, place.directory.c_str());
        if (index == 0xFF) continue;
        if (found_dir != nullptr) snprintf(found_dir, sizeof exitpath, "%s", place.directory.c_str());
        return index;
    }
    return 0xFF;
}

const char *drop_path() {
    const char *full = od_control.od_info_path_full;
    const char *info = od_control.info_path;
    const size_t field = sizeof od_control.info_path - 1;
    if (full[0] == '\0') return info;
    // A program that knows only the whole-path field sets it alone.
    if (info[0] == '\0') return full;
    size_t shown = strnlen(full, field);
    if (strncmp(full, info, field) == 0 && strnlen(info, field) == shown) return full;
    // Two different places: the field changed since the previous run is
    // the new one; otherwise info_path, which every program knows.
    bool info_kept = previous_run && strncmp(info, left_info_path, sizeof left_info_path) == 0;
    bool full_changed = strncmp(full, left_info_path_full, sizeof left_info_path_full) != 0;
    if (info_kept && full_changed) return full;
    return info;
}

void set_drop_path(const char *path) {
    snprintf(od_control.info_path, sizeof od_control.info_path, "%s", path);
    snprintf(od_control.od_info_path_full, sizeof od_control.od_info_path_full, "%s", path);
}

}  // namespace portico

extern "C" void od_init(void) {
    using namespace portico;
    if (_is_callback) return;
    if (!_called_from_config) {
        if (inited) return;
        // A door built against a portico.h whose record is smaller than
        // this library's would have its memory overwritten past the end.
        size_t door_record = control_record_size();
        if (door_record < sizeof od_control) {
            char detail[200];
            snprintf(
                detail, sizeof detail,
                "The door was built for an od_control of %zu bytes; this libportico.so.1 has one of %zu.\n"
                "Rebuild the door against this version of Portico.\n",
                door_record, sizeof od_control);
            critical("Critical Error [Portico]: The door and the Portico library do not match.\n", detail);
        }
        inited = 1;
        // Before anything opens a descriptor of its own.
        platform::hold_closed_standard_descriptors();
        // Before anything else, so that a signal during start-up ends the
        // door in order and finds the sysop's terminal restorable.
        platform::install_signal_handlers();
        before_configuration();
        if (od_control.od_config_file) {
            od_control.od_config_file();
            return;
        }
    }
    inited = 1;
    after_configuration();
}
