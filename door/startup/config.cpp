/*
 * The configuration file door.cfg: splitting lines into keyword and value,
 * the 47 keyword actions and the 24 custom drop-file line actions as tables
 * indexed by position, the number parsers, and option_config, which reads
 * the file, re-enters od_init and then applies what start-up would
 * otherwise have overwritten. Start-up itself is init.cpp.
 */
#include "startup/config.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "portico.h"
#include "serial/com.h"
#include "shell/shell.h"
#include "startup/drop_files.h"
#include "startup/failure.h"
#include "startup/startup.h"
#include "startup/write_back.h"

namespace portico {

char *_final_dir = nullptr;
int16_t _gt_val[3];
uint8_t _gt_num_vals;

constexpr size_t CONFIG_LINE_MAX = 256;
constexpr size_t KEYWORD_MAX = 32;
constexpr size_t CONFIG_READ_MAX = 1 << 20;

namespace {

constexpr int &today = run.config_reader.today;

// "LocalMode": a local call. door.cfg is every node's, so a line the
// command line names for this call wins over it, and it never makes the
// terminal the door runs on the sysop's (under a BBS that terminal is the
// caller's): only -l/--local or --console do that.
void take_local_mode() {
    bool line_named = od_control.od_com_stdio || od_control.od_com_connect[0] != '\0' ||
                      od_control.od_com_handle >= 0 || od_control.od_com_device[0] != '\0';
    if (line_named) {
        run.config.local_mode_was_ignored = true;
        return;
    }
    if (!od_control.od_force_local) run.config.local_mode_by_config = true;
    od_control.od_force_local = 1;
}

// The custom drop file while the reader runs.
constexpr std::vector<uint8_t> &custom_bytes = run.config_reader.custom_bytes;
constexpr std::unique_ptr<drop::LineSource> &custom = run.config_reader.custom;

bool blank(char c) { return c == ' ' || c == '\t'; }

void upper(char *text) {
    for (; *text; ++text) *text = (char)toupper((unsigned char)*text);
}

// Copies at most `n` characters of `value` into a field of `size` bytes.
void put(char *field, size_t size, const char *value, size_t n) {
    size_t len = strnlen(value, n);
    if (len > size - 1) len = size - 1;
    memcpy(field, value, len);
    field[len] = '\0';
}

// A path from door.cfg as a Linux path, cut to the field.
void put_path(char *field, size_t size, const char *value, size_t n) {
    std::string native = platform::dos_to_native_path(value);
    put(field, size, native.c_str(), n);
}

// "BBSDir": where the drop file is, whole however long (info_path keeps its
// first 59 characters). A place given on the command line stands.
void bbs_dir(char *value) {
    if (od_control.od_given & OD_GIVEN_INFO_PATH) return;
    set_drop_path(platform::dos_to_native_path(value).c_str());
}

// "Node", unless the command line gave the node.
void node(char *value) {
    if (od_control.od_given & OD_GIVEN_NODE) return;
    run.config._node_number = (int16_t)get_config_unsigned(value);
}

void paging_hours(int day, char *value) {
    if (day != today) return;
    char *p = value;
    get_next_time(&p);
    run.config.kept.page_start = (int16_t)(_gt_val[0] * 60 + _gt_val[1]);
    get_next_time(&p);
    run.config.kept.page_end = (int16_t)(_gt_val[0] * 60 + _gt_val[1]);
    run.config.kept.paging = true;
}

void door_dir(char *value) {
    size_t n = strlen(value);
    if (n > 1 && value[n - 1] == '\\' && value[n - 2] != ':') value[n - 1] = '\0';
    // The directory to return to, however long: the exit writes the drop
    // file back through a path that may be relative to it.
    if (_final_dir == nullptr) _final_dir = getcwd(nullptr, 0);
    put_path(run.config.kept.door_dir_value, sizeof run.config.kept.door_dir_value, value,
             sizeof run.config.kept.door_dir_value - 1);
    run.config.kept.door_dir = true;
}

void custom_file_name(char *value);
void custom_file_line(char *value);

void colour(uint8_t *field, const char *value) { *field = od_colour_config(value); }

using Action = void (*)(char *value);

// Keyword actions by table position.
const Action KEYWORD_ACTIONS[47] = {
    node,
    bbs_dir,
    door_dir,
    [](char *v) { put_path(od_control.od_logfile_name, sizeof od_control.od_logfile_name, v, 79); },
    [](char *) { od_control.od_logfile_disable = 1; },
    [](char *v) { paging_hours(0, v); },
    [](char *v) { paging_hours(1, v); },
    [](char *v) { paging_hours(2, v); },
    [](char *v) { paging_hours(3, v); },
    [](char *v) { paging_hours(4, v); },
    [](char *v) { paging_hours(5, v); },
    [](char *v) { paging_hours(6, v); },
    [](char *v) { od_control.od_maxtime = get_config_unsigned(v); },
    [](char *v) {
        put(run.config.forced_sysop_name, sizeof run.config.forced_sysop_name, v, 39),
            run.config.sysop_name_set = 1;
    },
    [](char *v) {
        put(run.config.forced_system_name, sizeof run.config.forced_system_name, v, 39),
            run.config.system_name_set = 1;
    },
    [](char *) { od_control.od_swapping_disable = 1; },
    [](char *v) { put_path(od_control.od_swapping_path, sizeof od_control.od_swapping_path, v, 79); },
    [](char *) { od_control.od_swapping_noems = 1; },
    [](char *v) { run.serial._forced_bps = get_config_ulong(v); },
    [](char *v) { run.serial._forced_port = (uint8_t)get_config_unsigned(v); },
    custom_file_name,
    custom_file_line,
    [](char *v) {
        int16_t seconds = (int16_t)get_config_unsigned(v);
        run.config.kept.inactivity_seconds = seconds < 0 ? 0 : seconds;
        run.config.kept.inactivity = true;
    },
    [](char *v) {
        run.config.kept.page_len_value = (int8_t)get_config_unsigned(v), run.config.kept.page_len = true;
    },
    [](char *v) { colour(&od_control.od_chat_colour2, v); },
    [](char *v) { colour(&od_control.od_chat_colour1, v); },
    [](char *v) { colour(&od_control.od_list_title_col, v); },
    [](char *v) { colour(&od_control.od_list_name_col, v); },
    [](char *v) { colour(&od_control.od_list_size_col, v); },
    [](char *v) { colour(&od_control.od_list_comment_col, v); },
    [](char *v) { colour(&od_control.od_list_offline_col, v); },
    [](char *v) { put(_desired_personality, sizeof _desired_personality, v, 32); },
    [](char *) { od_control.od_no_fossil = 1; },
    [](char *v) { od_control.od_com_address = (int16_t)get_config_hex(v); },
    [](char *v) { od_control.od_com_irq = (uint8_t)get_config_unsigned(v); },
    [](char *v) { od_control.od_com_rx_buf = get_config_unsigned(v); },
    [](char *v) { od_control.od_com_tx_buf = get_config_unsigned(v); },
    [](char *v) { colour(&od_control.od_continue_col, v); },
    [](char *) { take_local_mode(); },
    [](char *v) { colour(&od_control.od_menu_title_col, v); },
    [](char *v) { colour(&od_control.od_menu_border_col, v); },
    [](char *v) { colour(&od_control.od_menu_text_col, v); },
    [](char *v) { colour(&od_control.od_menu_key_col, v); },
    [](char *v) { colour(&od_control.od_menu_highlight_col, v); },
    [](char *v) { colour(&od_control.od_menu_highkey_col, v); },
    [](char *) { od_control.od_com_no_fifo = 1; },
    [](char *v) { od_control.od_com_fifo_trigger = (int8_t)get_config_unsigned(v); },
};

// "UserName"-style line: capitalised, cut to `n`.
void name_line(char *field, size_t size, char *line, size_t n) {
    toname(line);
    put(field, size, line, n);
}

// "UserLastName"-style line: a space and the capitalised line appended,
// the whole cut to `n`.
void last_name_line(char *field, size_t size, char *line, size_t n) {
    toname(line);
    std::string whole = std::string(field) + " " + line;
    put(field, size, whole.c_str(), n);
}

// Time lines add to user_timelimit.
void add_minutes(long minutes) { od_control.user_timelimit = (int16_t)(od_control.user_timelimit + minutes); }

void time_line(char *line, int unit) {
    char *p = line;
    get_next_time(&p);
    unsigned a = (uint16_t)_gt_val[0], b = (uint16_t)_gt_val[1], c = (uint16_t)_gt_val[2];
    switch (unit) {
        case 0:
            add_minutes((long)a * 60);
            break;  // hours
        case 1:
            add_minutes(_gt_num_vals >= 2 ? (long)a * 60 + b : a);
            break;
        default:
            if (_gt_num_vals >= 3) {
                add_minutes((long)a * 60 + b + c / 60);
            } else if (_gt_num_vals == 2) {
                add_minutes((long)a + b / 60);
            } else {
                add_minutes(a / 60);
            }
    }
}

// Custom drop-file line actions by table position.
const Action LINE_ACTIONS[24] = {
    [](char *) {},
    [](char *l) { od_control.port = (int8_t)(get_config_unsigned(l) - 1); },
    [](char *l) { od_control.port = (int8_t)get_config_unsigned(l); },
    [](char *l) { od_control.baud = get_config_unsigned(l); },
    [](char *l) {
        if (is_true(l)) od_control.baud = 0;
    },
    [](char *l) { name_line(od_control.user_name, sizeof od_control.user_name, l, 34); },
    [](char *l) { name_line(od_control.user_name, sizeof od_control.user_name, l, 34); },
    [](char *l) { last_name_line(od_control.user_name, sizeof od_control.user_name, l, 35); },
    [](char *l) { time_line(l, 0); },
    [](char *l) { time_line(l, 1); },
    [](char *l) { time_line(l, 2); },
    [](char *l) { od_control.user_ansi = is_true(l); },
    [](char *l) { od_control.user_avatar = is_true(l); },
    [](char *l) { od_control.od_page_pausing = is_true(l); },
    [](char *l) { od_control.user_screen_length = get_config_unsigned(l); },
    [](char *l) {
        if (is_true(l)) {
            od_control.user_attribute |= 0x02;
        } else {
            od_control.user_attribute &= (uint8_t)~0x02;
        }
    },
    [](char *l) { od_control.user_security = get_config_unsigned(l); },
    [](char *l) { name_line(od_control.user_location, sizeof od_control.user_location, l, 25); },
    [](char *l) { run.config._node_number = (int16_t)get_config_unsigned(l); },
    [](char *l) { name_line(od_control.sysop_name, sizeof od_control.sysop_name, l, 38); },
    [](char *l) { name_line(od_control.sysop_name, sizeof od_control.sysop_name, l, 38); },
    [](char *l) { last_name_line(od_control.sysop_name, sizeof od_control.sysop_name, l, 39); },
    [](char *l) { put(od_control.system_name, sizeof od_control.system_name, l, 39); },
    [](char *l) { od_control.user_rip = is_true(l); },
};

constexpr bool &allow_custom = run.config_reader.allow_custom;

// The custom file's caller defaults.
void custom_defaults() {
    od_control.od_info_type = OD_INFO_CUSTOM;
    terminal_defaults();
    od_control.user_ansi = 1;
    od_control.user_timelimit = 0;
    snprintf(od_control.user_name, sizeof od_control.user_name, "Unknown User");
    snprintf(od_control.user_location, sizeof od_control.user_location, "Unknown Location");
    od_control.user_security = 1;
}

void custom_file_name(char *value) {
    if (custom || od_control.od_force_local || !allow_custom) return;
    std::string name = platform::dos_to_native_path(value);
    const char *names[1] = {name.c_str()};
    static char found[sizeof ipath];
    if (search_for_infofile(names, 1, found, nullptr) == 0xFF) {
        run.config.custom_file_unread = name;
        return;
    }
    std::vector<uint8_t> bytes;
    if (drop::read_ordinary_file(found, CONFIG_READ_MAX, &bytes) != drop::ReadFile::Read) {
        run.config.custom_file_unread = name;
        return;
    }
    config::open_custom_bytes(bytes.data(), bytes.size());
}

void custom_file_line(char *value) {
    if (!custom) return;
    std::string line;
    if (!custom->line(&line, drop::CONVERTED_LINE_MAX)) return;
    upper(value);
    for (int i = 0; i < 24; ++i) {
        if (strcmp(value, od_control.od_cfg_lines[i]) != 0) continue;
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        LINE_ACTIONS[i](text.data());
        return;
    }
}

// Whether a physical line of door.cfg is one of the paths that are read
// whole ("BBSDir", "DoorDir", "CustomFileName"): the system allows paths far
// longer than the 256 characters at a time of every other line.
bool whole_path_line(const std::string &line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) return false;
    std::string keyword = line.substr(start, std::min(end - start, KEYWORD_MAX));
    upper(keyword.data());
    return keyword == od_control.od_cfg_text[1] || keyword == od_control.od_cfg_text[2] ||
           keyword == od_control.od_cfg_text[20];
}

// One line of door.cfg: comment cut, keyword and value split, action.
void process_line(char *line, void (*hook)(char *, char *)) {
    line[strcspn(line, ";\r\n")] = '\0';
    char *p = line;
    while (blank(*p)) ++p;
    if (*p == '\0') return;
    char keyword[KEYWORD_MAX + 1];
    size_t k = 0;
    for (; *p && !blank(*p); ++p)
        if (k < KEYWORD_MAX) keyword[k++] = *p;
    keyword[k] = '\0';
    while (blank(*p)) ++p;
    char *value = p;
    size_t n = strlen(value);
    while (n > 0 && blank(value[n - 1])) value[--n] = '\0';
    upper(keyword);
    for (int i = 0; i < 47; ++i) {
        if (strcmp(keyword, od_control.od_cfg_text[i]) == 0) {
            KEYWORD_ACTIONS[i](value);
            return;
        }
    }
    if (hook) hook(keyword, value);
}

}  // namespace

uint16_t get_config_unsigned(const char *text) { return (uint16_t)get_config_ulong(text); }

uint32_t get_config_ulong(const char *text) {
    while (*text && !isdigit((unsigned char)*text)) ++text;
    uint32_t value = 0;
    for (; isdigit((unsigned char)*text); ++text) value = value * 10 + (uint32_t)(*text - '0');
    return value;
}

uint16_t get_config_hex(const char *text) {
    while (*text && !isdigit((unsigned char)*text)) ++text;
    uint16_t value = 0;
    for (; isxdigit((unsigned char)*text); ++text) {
        int c = toupper((unsigned char)*text);
        value = (uint16_t)(value * 16 + (isdigit(c) ? c - '0' : c - 'A' + 10));
    }
    return value;
}

void get_next_time(char **text) {
    char *p = *text;
    _gt_val[0] = _gt_val[1] = _gt_val[2] = 0;
    _gt_num_vals = 0;
    while (blank(*p)) ++p;
    while (_gt_num_vals < 3 && isdigit((unsigned char)*p)) {
        long value = 0;
        for (; isdigit((unsigned char)*p); ++p)
            if (value < 100000) value = value * 10 + (*p - '0');
        _gt_val[_gt_num_vals++] = (int16_t)value;
        if (*p == ':' || *p == '.' || *p == ',' || *p == ';') ++p;
    }
    *text = p;
}

bool is_true(const char *text) {
    while (blank(*text)) ++text;
    return *text != '\0' && strchr("YyTtGg1", *text) != nullptr;
}

void config_reset() { run.config = ConfigState(); }

namespace config {

void read_bytes(const uint8_t *data, size_t size, int weekday, bool allow_custom_file) {
    // Colour words are parsed by a public operation that would otherwise
    // start the door layer.
    char was_callback = _is_callback;
    _is_callback = 1;
    today = weekday;
    allow_custom = allow_custom_file;
    for (auto &entry : od_control.od_cfg_text) upper(entry);
    for (auto &entry : od_control.od_cfg_lines) upper(entry);
    void (*hook)(char *, char *) = od_control.od_config_function;
    std::string physical;
    for (size_t i = 0; i <= size; ++i) {
        bool end = i == size || data[i] == 0x1A;
        char c = end ? '\n' : (char)data[i];
        if (c == '\r' || c == '\0') continue;
        if (c != '\n') {
            physical += c;
            continue;
        }
        // Lines are taken 256 characters at a time, the rest of a longer
        // one read as a line of its own; a path is taken whole.
        size_t piece = whole_path_line(physical) ? physical.size() : CONFIG_LINE_MAX;
        size_t at = 0;
        do {
            std::string part = physical.substr(at, piece);
            process_line(part.data(), hook);
            at += piece;
        } while (at < physical.size());
        physical.clear();
        if (end) break;
    }
    allow_custom = true;
    _is_callback = was_callback;
}

void open_custom_bytes(const uint8_t *data, size_t size) {
    custom_bytes.assign(data, data + size);
    custom = std::make_unique<drop::LineSource>(custom_bytes.data(), custom_bytes.size());
    custom_defaults();
}

void close_custom() {
    custom.reset();
    custom_bytes.clear();
}

void apply_kept() {
    if (run.config.kept.paging) {
        od_control.od_pagestartmin = run.config.kept.page_start;
        od_control.od_pageendmin = run.config.kept.page_end;
    }
    if (run.config.kept.inactivity && run.config.kept.inactivity_seconds != 0)
        od_control.od_inactivity = run.config.kept.inactivity_seconds;
    if (run.config.sysop_name_set)
        put(od_control.sysop_name, sizeof od_control.sysop_name, run.config.forced_sysop_name, 39);
    if (run.config.system_name_set)
        put(od_control.system_name, sizeof od_control.system_name, run.config.forced_system_name, 39);
    if (run.config.kept.page_len) od_control.od_page_len = run.config.kept.page_len_value;
    enter_door_dir();
}

void enter_door_dir() {
    if (!run.config.kept.door_dir || run.config.kept.door_dir_entered) return;
    run.config.kept.door_dir_entered = true;
    _chdir(run.config.kept.door_dir_value);
}

bool local_mode_ignored() { return run.config.local_mode_was_ignored; }
bool local_mode_from_config_only() { return run.config.local_mode_by_config; }

}  // namespace config
}  // namespace portico

namespace {

// Reads door.cfg, or its bare file name in the current directory when the
// name has a DOS path; `shown` is the name the result is about.
portico::drop::ReadFile read_config(const char *name, std::vector<uint8_t> *bytes, std::string *shown,
                                    unsigned *mode) {
    using portico::drop::ReadFile;
    *shown = name;
    ReadFile result = portico::drop::read_ordinary_file(name, portico::CONFIG_READ_MAX, bytes, nullptr, mode);
    if (result != ReadFile::NotOpened) return result;
    const char *slash = strrchr(name, '\\');
    const char *colon = strrchr(name, ':');
    const char *cut = slash > colon ? slash : colon;
    if (cut == nullptr) return result;
    *shown = cut + 1;
    return portico::drop::read_ordinary_file(cut + 1, portico::CONFIG_READ_MAX, bytes, nullptr, mode);
}

// A door.cfg that is there but no ordinary file ends the start: a FIFO
// would hold it for ever, and a directory or a device would have the door
// run on settings the sysop did not give.
[[noreturn]] void refuse_config(const std::string &name, unsigned mode) {
    using namespace portico;
    start_failure("Critical Error [Portico]: The configuration file " + name + " is " +
                  drop::kind_of_file(mode) + ", not an ordinary file.\n\n");
}

}  // namespace

extern "C" void option_config(void) {
    using namespace portico;
    _is_callback = 1;
    config_reset();
    int hour, minute, second, mday, month0, year, wday;
    platform::local_time(platform::calendar_now(), &hour, &minute, &second, &mday, &month0, &year, &wday);
    const char *name = od_control.od_config_filename ? od_control.od_config_filename : "door.cfg";
    std::vector<uint8_t> bytes;
    std::string shown;
    unsigned mode = 0;
    switch (read_config(name, &bytes, &shown, &mode)) {
        case drop::ReadFile::Read:
            config::read_bytes(bytes.data(), bytes.size(), wday, true);
            break;
        case drop::ReadFile::NotOpened:
            od_control.od_error = ERR_FILEOPEN;
            break;
        case drop::ReadFile::NotOrdinary:
            refuse_config(shown, mode);
    }
    config::close_custom();
    _is_callback = 0;
    _called_from_config = 1;
    od_init();
    _called_from_config = 0;
    config::apply_kept();
    // door.cfg's names are the door's own, not changes for the BBS.
    write_back::note_start();
}
