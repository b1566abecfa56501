/*
 * EXITINFO.BBS: the record layouts as tables of (offset, file type, field)
 * that one reader and one writer walk, field by field and little-endian.
 * The kept record buffers start as the bytes read, so every gap keeps its
 * value on the write-back. Finding the file and replacing it are the only
 * disk operations here.
 */
#include "startup/exitinfo.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/files.h"
#include "portico.h"
#include "startup/drop_files.h"
#include "startup/startup.h"
#include "startup/write_back.h"

namespace portico {

// A length byte greater than n yields an empty string, not a cut one: with n = 8, a length of 200
// gives "". Otherwise len + 1 bytes are stored, so text needs room for n + 1.
void pasc2c(char *text, const uint8_t *string, int n) {
    int len = string[0];
    if (len > n) len = 0;
    memcpy(text, string + 1, (size_t)len);
    text[len] = '\0';
}

// Text longer than n is cut to n characters. Only the length byte and the text are stored, so the
// bytes after a shorter text keep what they held before.
void c2pasc(uint8_t *string, int n, const char *text) {
    size_t len = strlen(text);
    if (len > (size_t)n) len = (size_t)n;
    string[0] = (uint8_t)len;
    memcpy(string + 1, text, len);
}

namespace exitinfo {
namespace {

// A Str takes width + 1 bytes in the file, because its length byte comes first. The array kinds
// repeat an Int or a Str count times without gaps.
enum class Kind { Int, Str, Raw, IntArray, StrArray };
// The values are bits, so that a test with & READ or & WRITE also accepts BOTH.
enum Dir { BOTH = 3, READ = 1, WRITE = 2 };

// One field of a record: where it lies, how it is stored, where it goes.
struct Slot {
    uint16_t offset;
    Kind kind;
    uint8_t width;  // Int: bytes in the file; Str: n of string[n]; Raw: bytes
    uint8_t count;  // arrays: entries
    // The pointer leads straight into od_control and carries no type, so kind and field_size must
    // describe the field correctly; the compiler cannot check them against it.
    void *field;
    uint8_t field_size;  // Int: bytes of the field; arrays: stride
    Dir dir;
};

// Taking the size from the field lets the file width differ from it: user_pending is 2 bytes in
// BASIC and 4 in FULL, yet both tables fill the same field. The field must be 1, 2 or 4 bytes, the
// sizes that set_field handles.
#define INT(off, w, name, dir) \
    Slot { off, Kind::Int, w, 1, &od_control.name, sizeof od_control.name, dir }
// The field must be an array, because sizeof gives the limit for the terminator search on writing.
// Reading is bounded by n alone, so the array needs at least n + 1 characters.
#define STR(off, n, name) \
    Slot { off, Kind::Str, n, 1, od_control.name, sizeof od_control.name, BOTH }
// The bytes are copied as they are both ways, with no length or terminator, so field_size is not
// consulted and stays 0. The field must hold at least n bytes.
#define RAW(off, n, name) \
    Slot { off, Kind::Raw, n, 1, od_control.name, 0, BOTH }

// Basic record, first 476 bytes (the fields at 453 and on are in BASIC_TAIL).
const Slot BASIC[] = {
    INT(0, 2, baud, READ),
    INT(2, 4, system_calls, BOTH),
    STR(6, 35, system_last_caller),
    STR(170, 8, timelog_start_date),
    Slot{179, Kind::IntArray, 2, 24, od_control.timelog_busyperhour, 2, BOTH},
    Slot{227, Kind::IntArray, 2, 7, od_control.timelog_busyperday, 2, BOTH},
    STR(241, 35, user_name),
    STR(277, 25, user_location),
    STR(303, 15, user_password),
    STR(319, 12, user_dataphone),
    STR(332, 12, user_homephone),
    STR(345, 5, user_lasttime),
    STR(351, 8, user_lastdate),
    INT(360, 1, user_attribute, BOTH),
    RAW(361, 4, user_flags),
    INT(365, 2, user_net_credit, BOTH),
    INT(367, 2, user_pending, BOTH),
    INT(369, 2, user_messages, BOTH),
    INT(371, 2, user_lastread, BOTH),
    INT(373, 2, user_security, BOTH),
    INT(375, 2, user_numcalls, BOTH),
    INT(377, 2, user_uploads, BOTH),
    INT(379, 2, user_downloads, BOTH),
    INT(381, 2, user_upk, BOTH),
    INT(383, 2, user_downk, BOTH),
    INT(385, 2, user_todayk, BOTH),
    INT(387, 2, user_time_used, BOTH),
    INT(389, 2, user_screen_length, BOTH),
    INT(391, 1, user_last_pwdchange, BOTH),
    INT(392, 1, user_attrib2, BOTH),
    INT(393, 1, user_group, BOTH),
    INT(394, 2, user_xi_record, BOTH),
    INT(399, 1, event_status, BOTH),
    STR(400, 5, event_starttime),
    INT(406, 1, event_errorlevel, BOTH),
    INT(407, 1, event_days, BOTH),
    INT(408, 1, event_force, BOTH),
    STR(409, 8, event_last_run),
    INT(418, 1, user_netmailentered, BOTH),
    INT(419, 1, user_echomailentered, BOTH),
    STR(420, 5, user_logintime),
    STR(426, 8, user_logindate),
    INT(435, 2, user_timelimit, WRITE),
    INT(437, 4, user_loginsec, BOTH),
    INT(441, 4, user_credit, BOTH),
    INT(445, 2, user_num, BOTH),
    INT(447, 2, user_readthru, BOTH),
    INT(449, 2, user_numpages, BOTH),
    INT(451, 2, user_downlimit, BOTH),
};

// Kinds 1 and 2: the end of the basic record.
const Slot BASIC_TAIL[] = {
    STR(453, 5, user_timeofcreation),
    STR(459, 15, user_logonpassword),
    INT(475, 1, user_wantchat, BOTH),
};

// Extended record, offsets from its own start.
const Slot EXTENDED[] = {
    INT(0, 2, user_deducted_time, BOTH),
    Slot{2, Kind::StrArray, 8, 50, od_control.user_menustack, 9, BOTH},
    INT(452, 1, user_menustackpointer, BOTH),
    STR(453, 35, user_handle),
    STR(489, 80, user_comment),
    STR(570, 8, user_firstcall),
    RAW(579, 25, user_combinedrecord),
    STR(604, 8, user_birthday),
    STR(613, 8, user_subdate),
    INT(622, 1, user_screenwidth, BOTH),
    INT(623, 1, user_msg_area, BOTH),
    INT(624, 1, user_file_area, BOTH),
    INT(625, 1, user_language, BOTH),
    INT(626, 1, user_date_format, BOTH),
    STR(627, 35, user_forward_to),
    INT(706, 1, user_error_free, BOTH),
    INT(707, 1, sysop_next, BOTH),
    INT(708, 1, user_emsi_session, BOTH),
    STR(709, 40, user_emsi_crtdef),
    STR(750, 40, user_emsi_protocols),
    STR(791, 40, user_emsi_capabilities),
    STR(832, 40, user_emsi_requests),
    STR(873, 40, user_emsi_software),
    INT(914, 1, user_hold_attr1, BOTH),
    INT(915, 1, user_hold_attr2, BOTH),
    INT(916, 1, user_hold_len, BOTH),
};

// Full record (the status-line byte at 2263 is handled apart).
const Slot FULL[] = {
    INT(0, 2, baud, BOTH),
    INT(2, 4, system_calls, BOTH),
    STR(6, 35, system_last_caller),
    STR(170, 8, timelog_start_date),
    Slot{179, Kind::IntArray, 2, 24, od_control.timelog_busyperhour, 2, BOTH},
    Slot{227, Kind::IntArray, 2, 7, od_control.timelog_busyperday, 2, BOTH},
    STR(241, 35, user_name),
    STR(277, 25, user_location),
    STR(303, 50, user_org),
    Slot{354, Kind::StrArray, 50, 3, od_control.user_address, 51, BOTH},
    STR(507, 35, user_handle),
    STR(543, 80, user_comment),
    INT(624, 4, user_pwd_crc, BOTH),
    STR(628, 15, user_dataphone),
    STR(644, 15, user_homephone),
    STR(660, 5, user_lasttime),
    STR(666, 8, user_lastdate),
    INT(675, 1, user_attribute, BOTH),
    INT(676, 1, user_attrib2, BOTH),
    RAW(677, 4, user_flags),
    INT(681, 4, user_net_credit, BOTH),
    INT(685, 4, user_pending, BOTH),
    INT(689, 2, user_messages, BOTH),
    INT(691, 2, user_security, BOTH),
    INT(693, 4, user_lastread, BOTH),
    INT(697, 4, user_numcalls, BOTH),
    INT(701, 4, user_uploads, BOTH),
    INT(705, 4, user_downloads, BOTH),
    INT(709, 4, user_upk, BOTH),
    INT(713, 4, user_downk, BOTH),
    INT(717, 4, user_todayk, BOTH),
    INT(721, 2, user_time_used, BOTH),
    INT(723, 2, user_screen_length, BOTH),
    INT(725, 1, user_last_pwdchange, BOTH),
    INT(726, 2, user_group, BOTH),
    RAW(728, 200, user_combinedrecord),
    STR(1128, 8, user_firstcall),
    STR(1137, 8, user_birthday),
    STR(1146, 8, user_subdate),
    INT(1155, 1, user_screenwidth, BOTH),
    INT(1156, 1, user_language, BOTH),
    INT(1157, 1, user_date_format, BOTH),
    STR(1158, 35, user_forward_to),
    INT(1194, 2, user_msg_area, BOTH),
    INT(1196, 2, user_file_area, BOTH),
    INT(1198, 1, user_protocol, BOTH),
    INT(1199, 2, user_file_group, BOTH),
    INT(1201, 1, user_last_birthday_check, BOTH),
    INT(1202, 1, user_sex, BOTH),
    INT(1203, 4, user_xi_record, BOTH),
    INT(1207, 2, user_msg_group, BOTH),
    INT(1257, 1, event_status, BOTH),
    STR(1258, 5, event_starttime),
    INT(1264, 1, event_errorlevel, BOTH),
    INT(1265, 1, event_days, BOTH),
    INT(1266, 1, event_force, BOTH),
    STR(1267, 8, event_last_run),
    INT(1276, 1, user_netmailentered, BOTH),
    INT(1277, 1, user_echomailentered, BOTH),
    STR(1278, 5, user_logintime),
    STR(1284, 8, user_logindate),
    INT(1293, 2, user_timelimit, BOTH),
    INT(1295, 4, user_loginsec, BOTH),
    INT(1299, 2, user_num, BOTH),
    INT(1301, 2, user_readthru, BOTH),
    INT(1303, 2, user_numpages, BOTH),
    INT(1305, 2, user_downlimit, BOTH),
    STR(1307, 5, user_timeofcreation),
    INT(1313, 4, user_logon_pwd_crc, BOTH),
    INT(1317, 1, user_wantchat, BOTH),
    INT(1318, 2, user_deducted_time, BOTH),
    Slot{1320, Kind::StrArray, 8, 50, od_control.user_menustack, 9, BOTH},
    INT(1770, 1, user_menustackpointer, BOTH),
    INT(1971, 1, user_error_free, BOTH),
    INT(1972, 1, sysop_next, BOTH),
    INT(1973, 1, user_emsi_session, BOTH),
    STR(1974, 40, user_emsi_crtdef),
    STR(2015, 40, user_emsi_protocols),
    STR(2056, 40, user_emsi_capabilities),
    STR(2097, 40, user_emsi_requests),
    STR(2138, 40, user_emsi_software),
    INT(2179, 1, user_hold_attr1, BOTH),
    INT(2180, 1, user_hold_attr2, BOTH),
    INT(2181, 1, user_hold_len, BOTH),
    STR(2182, 77, user_reasonforchat),
    STR(2264, 8, user_last_cost_menu),
    INT(2273, 2, user_menu_cost, BOTH),
    INT(2276, 1, user_rip, BOTH),
};

// Kind 8: the menu part after the first 453 bytes of the basic record. The
// stack entries that follow the pointer are read_menus' and write_menus'.
const Slot MENUS[] = {
    INT(453, 1, user_wantchat, BOTH),
    INT(454, 1, user_menustackpointer, BOTH),
};

constexpr size_t FULL_STATUS_LINE = 2263;
constexpr size_t MENUS_STACK = 455, MENUS_CURRENT = 635;
constexpr int MENUS_ENTRIES = 20;

// The kept records: the exit information's part of the run state.
constexpr std::vector<uint8_t> &basic = run.exitinfo.basic;
constexpr std::vector<uint8_t> &extended = run.exitinfo.extended;
constexpr std::vector<uint8_t> &full = run.exitinfo.full;

// Starts at the highest byte and shifts it up, so the result does not depend on the host's byte
// order: the bytes 34 12 (hex) give 0x1234.
uint32_t get_le(const uint8_t *p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Bits that do not fit in width bytes are dropped: 70000 (0x11170) in a 2-byte slot is stored as
// 70 11 (hex), which reads back as 4464.
void put_le(uint8_t *p, int width, uint32_t v) {
    for (int i = 0; i < width; ++i, v >>= 8) p[i] = (uint8_t)v;
}

// Field of 1, 2 or 4 bytes: zero-extended on reading, low bits on writing.
void set_field(void *field, int size, uint32_t v) {
    // No sign is carried over: a 2-byte 0xFFFF from the file becomes 65535 in a 4-byte field, not
    // -1. A size other than 1, 2 or 4 stores nothing.
    if (size == 1) *(uint8_t *)field = (uint8_t)v;
    if (size == 2) *(uint16_t *)field = (uint16_t)v;
    if (size == 4) *(uint32_t *)field = v;
}

// Reads through unsigned types, so a negative 1-byte field arrives as 128 to 255 and put_le adds
// zero bytes if the slot is wider. Sizes other than 1 and 2 are read as four bytes.
uint32_t field_value(const void *field, int size) {
    if (size == 1) return *(const uint8_t *)field;
    if (size == 2) return *(const uint16_t *)field;
    return *(const uint32_t *)field;
}

// The text of a field that must hold a NUL terminator within its size.
void safe_c2pasc(uint8_t *string, int n, const char *text, size_t field_size) {
    char copy[256];
    // The search stops at the field's size, or at 255 characters for larger fields. A field
    // without a terminator is therefore not read past its end, and copy has room for the one added
    // below.
    size_t len = strnlen(text, field_size < sizeof copy ? field_size : sizeof copy - 1);
    memcpy(copy, text, len);
    copy[len] = '\0';
    c2pasc(string, n, copy);
}

// Moves a record into od_control slot by slot. No length is checked here, so rec must reach past
// the table's last slot; parse sees to that by its size tests and by padding the basic record with
// zeros.
void read_slots(const uint8_t *rec, const Slot *slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Slot &s = slots[i];
        // Leaves the fields of WRITE slots untouched: user_timelimit in BASIC keeps the value it
        // already has, though the exit writes it to the file.
        if (!(s.dir & READ)) continue;
        const uint8_t *p = rec + s.offset;
        switch (s.kind) {
            case Kind::Int:
                set_field(s.field, s.field_size, get_le(p, s.width));
                break;
            case Kind::Str:
                pasc2c((char *)s.field, p, s.width);
                break;
            case Kind::Raw:
                memcpy(s.field, p, s.width);
                break;
            case Kind::IntArray:
                // The two sides advance differently: by the slot's width in the file and by the
                // field's element size in memory.
                for (int k = 0; k < s.count; ++k)
                    set_field((uint8_t *)s.field + k * s.field_size, s.field_size,
                              get_le(p + k * s.width, s.width));
                break;
            case Kind::StrArray:
                // A file entry is one byte longer than its width because of the length byte. In
                // EXTENDED, entry 3 of the menu stack starts at 2 + 3 * 9 = 29.
                for (int k = 0; k < s.count; ++k)
                    pasc2c((char *)s.field + k * s.field_size, p + k * (s.width + 1), s.width);
                break;
        }
    }
}

// Bytes a slot takes in the record.
size_t slot_bytes(const Slot &s) {
    switch (s.kind) {
        case Kind::Str:
            return (size_t)s.width + 1;
        case Kind::IntArray:
            return (size_t)s.width * s.count;
        case Kind::StrArray:
            return ((size_t)s.width + 1) * s.count;
        default:
            return s.width;
    }
}

// Converts a slot's field of the record `c` into its place `p`.
void put_slot(uint8_t *p, const Slot &s, const ODControl &c) {
    const uint8_t *field = write_back::field_in(c, (const uint8_t *)s.field);
    switch (s.kind) {
        case Kind::Int:
            put_le(p, s.width, field_value(field, s.field_size));
            break;
        case Kind::Str:
            safe_c2pasc(p, s.width, (const char *)field, s.field_size);
            break;
        case Kind::Raw:
            memcpy(p, field, s.width);
            break;
        case Kind::IntArray:
            for (int k = 0; k < s.count; ++k)
                put_le(p + k * s.width, s.width, field_value(field + k * s.field_size, s.field_size));
            break;
        case Kind::StrArray:
            for (int k = 0; k < s.count; ++k)
                safe_c2pasc(p + k * (s.width + 1), s.width, (const char *)field + k * s.field_size,
                            s.field_size);
            break;
    }
}

// Puts one field back into its `size` bytes at `p` with `put(p, record)`,
// unless the door left the field as it was (write_back.h): then the bytes
// the BBS wrote stay, so that nothing the door merely read is reworded (a
// string whose length byte was out of range, text after a NUL).
template <class Put>
void put_changed(uint8_t *p, size_t size, Put put) {
    const std::vector<uint8_t> as_read(p, p + size);
    auto render = [&](const ODControl &c) {
        std::vector<uint8_t> bytes = as_read;
        put(bytes.data(), c);
        return bytes;
    };
    if (write_back::changed(render)) put(p, od_control);
}

// Puts the fields back: a field only written (the time left) is the door's
// own and always written, a field also read only when the door changed it.
void write_slots(uint8_t *rec, const Slot *slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Slot &s = slots[i];
        if (!(s.dir & WRITE)) continue;
        auto put = [&s](uint8_t *p, const ODControl &c) { put_slot(p, s, c); };
        if (s.dir == BOTH) {
            put_changed(rec + s.offset, slot_bytes(s), put);
        } else {
            put(rec + s.offset, od_control);
        }
    }
}

#define ALL(table) table, sizeof table / sizeof *table

// Terminal abilities from the caller's setting bits.
void graphics_from_bits() {
    // Derived from the setting fields, so this must run after the slots have been read.
    od_control.user_ansi = (od_control.user_attribute & 0x08) != 0;
    od_control.user_avatar = (od_control.user_attrib2 & 0x02) != 0;
}

// Menu-stack entries the door reads and writes: the pointer held within
// the 20 entries of the record. The pointer itself stays as the BBS wrote
// it, whatever its value means to that BBS.
int menus_in_use() {
    // A pointer of -1 gives 0 and one of 25 gives 20, which keeps the loops inside the stack area
    // before MENUS_CURRENT.
    int n = od_control.user_menustackpointer;
    return n < 0 ? 0 : n > MENUS_ENTRIES ? MENUS_ENTRIES : n;
}

void read_menus(const uint8_t *rec) {
    read_slots(rec, ALL(MENUS));
    int n = menus_in_use();
    for (int k = 0; k < n; ++k) pasc2c(od_control.user_menustack[k], rec + MENUS_STACK + k * 9, 8);
    pasc2c(od_control.user_menustack[n], rec + MENUS_CURRENT, 8);
}

// The menu part of kind 8: the chat flag, the pointer, the entries in use
// and the current menu, each written only when the door changed it.
void write_menus(uint8_t *rec) {
    write_slots(rec, ALL(MENUS));
    int n = menus_in_use();
    for (int k = 0; k < n; ++k)
        put_changed(rec + MENUS_STACK + k * 9, 9,
                    [k](uint8_t *p, const ODControl &c) { safe_c2pasc(p, 8, c.user_menustack[k], 9); });
    put_changed(rec + MENUS_CURRENT, 9,
                [n](uint8_t *p, const ODControl &c) { safe_c2pasc(p, 8, c.user_menustack[n], 9); });
}

}  // namespace

bool parse(const uint8_t *data, size_t size) {
    release();
    od_control.od_extended_info = 0;
    od_control.od_ra_info = 0;
    bool read = true;
    if (size >= EXITINFO_FULL) {
        full.assign(data, data + EXITINFO_FULL);
        read_slots(full.data(), ALL(FULL));
        run.status.ra_status_to_set = (int8_t)(full[FULL_STATUS_LINE] - 1);
        od_control.od_ra_info = 1;
        od_control.od_info_type = OD_INFO_RA2_EXITINFO;
    } else if (size >= EXITINFO_BASIC + EXITINFO_EXTENDED) {
        basic.assign(data, data + EXITINFO_BASIC);
        basic.resize(EXITINFO_MENUS, 0);
        read_slots(basic.data(), ALL(BASIC));
        read_slots(basic.data(), ALL(BASIC_TAIL));
        extended.assign(data + EXITINFO_BASIC, data + EXITINFO_BASIC + EXITINFO_EXTENDED);
        read_slots(extended.data(), ALL(EXTENDED));
        od_control.od_ra_info = 1;
        od_control.od_info_type = OD_INFO_RA_EXITINFO;
    } else if (size > EXITINFO_BASIC) {
        basic.assign(data, data + (size < EXITINFO_MENUS ? size : EXITINFO_MENUS));
        basic.resize(EXITINFO_MENUS, 0);
        read_slots(basic.data(), ALL(BASIC));
        read_menus(basic.data());
        od_control.od_info_type = OD_INFO_QBBS_EXITINFO;
    } else if (size >= 452) {
        basic.assign(data, data + size);
        basic.resize(EXITINFO_MENUS, 0);
        read_slots(basic.data(), ALL(BASIC));
        read_slots(basic.data(), ALL(BASIC_TAIL));
        od_control.od_info_type = OD_INFO_EXITINFO;
    } else {
        read = false;
    }
    if (read) {
        graphics_from_bits();
        od_control.od_extended_info = 1;
        write_back::note_read();
    }
    od_control.od_page_pausing = (od_control.user_attribute & 0x04) != 0;
    return read;
}

bool overlay(std::vector<uint8_t> *file) {
    const uint8_t *rec = nullptr;
    size_t length = 0;
    switch (od_control.od_info_type) {
        case OD_INFO_RA2_EXITINFO:
            if (full.size() != EXITINFO_FULL) return false;
            write_slots(full.data(), ALL(FULL));
            if (run.status._ra_status)
                full[FULL_STATUS_LINE] = (uint8_t)(od_control.od_current_statusline + 1);
            rec = full.data(), length = EXITINFO_FULL;
            break;
        case OD_INFO_EXITINFO:
        case OD_INFO_RA_EXITINFO:
            if (basic.size() != EXITINFO_MENUS) return false;
            write_slots(basic.data(), ALL(BASIC));
            write_slots(basic.data(), ALL(BASIC_TAIL));
            rec = basic.data(), length = EXITINFO_BASIC;
            break;
        case OD_INFO_QBBS_EXITINFO:
            if (basic.size() != EXITINFO_MENUS) return false;
            write_slots(basic.data(), ALL(BASIC));
            write_menus(basic.data());
            rec = basic.data(), length = EXITINFO_MENUS;
            break;
        default:
            return false;
    }
    size_t total = length;
    if (od_control.od_info_type == OD_INFO_RA_EXITINFO) {
        if (extended.size() != EXITINFO_EXTENDED) return false;
        write_slots(extended.data(), ALL(EXTENDED));
        total += EXITINFO_EXTENDED;
    }
    if (file->size() < total) file->resize(total, 0);
    memcpy(file->data(), rec, length);
    if (total > length) memcpy(file->data() + length, extended.data(), EXITINFO_EXTENDED);
    return true;
}

// Emptied buffers fail the size checks in overlay, so nothing can be written back until parse has
// loaded a record again.
void release() {
    basic.clear();
    extended.clear();
    full.clear();
}

}  // namespace exitinfo

namespace {

constexpr size_t EXITINFO_READ_MAX = 1 << 20;  // far beyond any record
constexpr char (&exitinfo_file)[PATH_MAX] = run.exitinfo.file;

}  // namespace

// Clears the flags and the kept name first, so that each early return leaves the door running
// without extended information and without a file to write at exit.
void read_exitinfo() {
    od_control.od_extended_info = 0;
    od_control.od_ra_info = 0;
    exitinfo_file[0] = '\0';
    std::string path;
    int64_t mtime = 0;
    const char *dir = exitpath[0] ? exitpath : ".";
    if (!platform::find_file_nocase(dir, "EXITINFO.BBS", &path, &mtime)) return;
    std::vector<uint8_t> bytes;
    size_t size = 0;
    if (drop::read_ordinary_file(path.c_str(), EXITINFO_READ_MAX, &bytes, &size) != drop::ReadFile::Read)
        return;
    // A file that shrank between its size and its read counts as unreadable.
    if (bytes.size() < size && bytes.size() < EXITINFO_FULL) return;
    // od_exit changes to _final_dir before write_exitinfo opens this name, so a relative path is
    // resolved from there. The name is kept even if parse refuses the contents; od_extended_info
    // then prevents the write-back.
    snprintf(exitinfo_file, sizeof exitinfo_file, "%s", path.c_str());
    // Passes the smaller of the two sizes: bytes added after the size was taken cannot change
    // which form is recognised, and a file cut at the read limit is not claimed to be longer than
    // the buffer.
    exitinfo::parse(bytes.data(), size < bytes.size() ? size : bytes.size());
}

// Returns None when no record was loaded at the start, which od_exit does not log. On Failed,
// note_write_back reports errno, so the reason has to be left there.
drop::WriteBack write_exitinfo() {
    drop::WriteBack result = drop::WriteBack::None;
    if (od_control.od_extended_info && exitinfo_file[0]) {
        // Read and written through one descriptor, so that the bytes kept
        // beyond the record are the file's own at this moment.
        drop::BbsFile file;
        std::vector<uint8_t> bytes;
        bool ok = file.open(exitinfo_file, true) && file.read_all(&bytes);
        if (ok && exitinfo::overlay(&bytes)) {
            ok = file.rewrite(bytes.data(), bytes.size());
        } else if (ok) {
            // overlay does not set errno, so a refusal gets EINVAL here; otherwise the log would
            // show the reason of some earlier, unrelated call. The file has not been written at
            // this point.
            ok = false;
            errno = EINVAL;
        }
        result = ok ? drop::WriteBack::Written : drop::WriteBack::Failed;
    }
    // Done on every outcome, so the kept record serves for one write-back only.
    exitinfo::release();
    return result;
}

// Points to the static buffer, so the result stays valid after the write-back and shows the new
// name after another read_exitinfo.
const char *exitinfo_path() { return exitinfo_file; }

}  // namespace portico
