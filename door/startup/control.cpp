/*
 * The door control record and its built-in tables: the one od_control
 * instance, the standard configuration keywords, custom drop-file line words
 * and colour words that start-up copies into empty entries, and the default
 * texts with the one loop that puts them in place. Otherwise data only;
 * start-up (init.cpp) decides when each default is applied.
 */
#include <dlfcn.h>
#include <link.h>
#include <string.h>

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "portico.h"
#include "startup/defaults.h"
#include "startup/startup.h"

namespace {

// Zero everywhere except the connection handle, for which 0 is a valid
// descriptor (standard input) and so cannot mean "none".
constexpr ODControl initial_control() {
    ODControl c{};
    c.od_com_handle = -1;
    return c;
}

}  // namespace

ODControl od_control = initial_control();
// This library's own record, whatever od_control has come to name: in the
// shared library, a door that holds its own copy of the record has the
// library's references to od_control lead there instead.
extern ODControl library_control __attribute__((alias("od_control"), visibility("hidden")));

// The record's size is part of the ABI of libportico.so.1 (a door holds its
// own copy of it): a new field takes its room from od_reserved.
static_assert(sizeof(void *) != 8 || sizeof(ODControl) == 12096,
              "od_control changed size: take the room for a new field from od_reserved");

namespace portico {

char inited = 0;
char _is_callback = 0;
char _called_from_config = 0;
char _preorexit = 0;
char _preset = 1;
int32_t &door_start = run.startup.door_start;
int16_t &start_remaining = run.startup.start_remaining;
uint32_t &_file_bps = run.startup._file_bps;

char *storestr[LINE_STORES];
char (&ipath)[OD_PATH_MAX] = run.startup.ipath;
char (&exitpath)[OD_PATH_MAX] = run.startup.exitpath;
int16_t &is_sysop = run.startup.is_sysop;
int16_t &is_cosys = run.startup.is_cosys;
uint8_t &doorsys_lock = run.startup.doorsys_lock;
char (&door32_bbs_software)[81] = run.startup.door32_bbs_software;

// The size of the od_control this process uses. A door linked against the
// shared library holds the record itself (the library's references lead to
// the door's copy), sized by the portico.h it was built with; the dynamic
// symbol table says how large that copy is. The library's own size when
// the record is not found there, and when od_control is the library's own
// record (a static door, or a door without a copy): then there is nothing
// to look up, and start-up is spared the search of the symbol table.
size_t control_record_size() {
    if (&od_control == &library_control) return sizeof od_control;
    Dl_info info;
    void *found = nullptr;
    int known = dladdr1(&od_control, &info, &found, RTLD_DL_SYMENT);
    const ElfW(Sym) *symbol = static_cast<const ElfW(Sym) *>(found);
    if (known == 0 || symbol == nullptr || symbol->st_size == 0) return sizeof od_control;
    return symbol->st_size;
}

extern const char *const _config_text[47] = {
    "Node",
    "BBSDir",
    "DoorDir",
    "LogFileName",
    "DisableLogging",
    "SundayPagingHours",
    "MondayPagingHours",
    "TuesdayPagingHours",
    "WednesdayPagingHours",
    "ThursdayPagingHours",
    "FridayPagingHours",
    "SaturdayPagingHours",
    "MaximumDoorTime",
    "SysopName",
    "SystemName",
    "SwappingDisable",
    "SwappingDir",
    "SwappingNoEMS",
    "LockedBPS",
    "SerialPort",
    "CustomFileName",
    "CustomFileLine",
    "InactivityTimeout",
    "PageDuration",
    "ChatUserColour",
    "ChatSysopColour",
    "FileListTitleColour",
    "FileListNameColour",
    "FileListSizeColour",
    "FileListDescriptionColour",
    "FileListOfflineColour",
    "Personality",
    "NoFossil",
    "PortAddress",
    "PortIRQ",
    "ReceiveBuffer",
    "TransmitBuffer",
    "PagePromptColour",
    "LocalMode",
    "PopupMenuTitleColour",
    "PopupMenuBorderColour",
    "PopupMenuTextColour",
    "PopupMenuKeyColour",
    "PopupMenuHighlightColour",
    "PopupMenuHighKeyColour",
    "NoFIFO",
    "FIFOTriggerSize",
};

// 24 words; the 25th entry is left empty for an application's own use.
extern const char *const _config_lines[25] = {
    "Ignore",         "ComPort",       "FossilPort",   "ModemBPS",    "LocalMode",
    "UserName",       "UserFirstName", "UserLastName", "HoursLeft",   "MinutesLeft",
    "SecondsLeft",    "ANSI",          "AVATAR",       "PagePausing", "ScreenLength",
    "ScreenClearing", "Security",      "City",         "Node",        "SysopName",
    "SysopFirstName", "SysopLastName", "SystemName",   "RIP",         "",
};

extern const char *const _config_colours[12] = {
    "BLACK",  "BLUE",  "GREEN", "CYAN", "RED",    "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

namespace defaults {

#define HELP1 "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            "
#define STATUS1 "                                                                     [Node:     "
#define STATUS3 "Security:        Time:                                               [F9]=Help "
static_assert(sizeof(HELP1) - 1 == 80);
static_assert(sizeof(STATUS1) - 1 == 80);
static_assert(sizeof(STATUS3) - 1 == 79);

namespace {

// A text pointer of od_control and the door layer's default for it.
struct Text {
    const char **field;
    const char *text;
};

constexpr Text TEXTS[] = {
    {&od_control.od_after_chat, "\n\rChat mode ended.\n\r\n\r"},
    {&od_control.od_after_shell, "\n\r...Thanks for waiting\n\r\n\r"},
    {&od_control.od_before_chat,
     "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r"},
    {&od_control.od_before_shell, "\n\rPlease wait a moment...\n\r"},
    {&od_control.od_chat_reason, "               Why would you like to chat? (Blank line to cancel)\n\r"},
    {&od_control.od_day[0], "Sun"},
    {&od_control.od_day[1], "Mon"},
    {&od_control.od_day[2], "Tue"},
    {&od_control.od_day[3], "Wed"},
    {&od_control.od_day[4], "Thu"},
    {&od_control.od_day[5], "Fri"},
    {&od_control.od_day[6], "Sat"},
    {&od_control.od_hanging_up, "Terminating Call"},
    {&od_control.od_help_text, HELP1},
    // The second help row belongs to the standard personality, which draws it.
    {&od_control.od_help_text2, portico::standard_help_text2},
    {&od_control.od_inactivity_timeout,
     "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r"},
    {&od_control.od_inactivity_warning,
     "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r"},
    {&od_control.od_month[0], "Jan"},
    {&od_control.od_month[1], "Feb"},
    {&od_control.od_month[2], "Mar"},
    {&od_control.od_month[3], "Apr"},
    {&od_control.od_month[4], "May"},
    {&od_control.od_month[5], "Jun"},
    {&od_control.od_month[6], "Jul"},
    {&od_control.od_month[7], "Aug"},
    {&od_control.od_month[8], "Sep"},
    {&od_control.od_month[9], "Oct"},
    {&od_control.od_month[10], "Nov"},
    {&od_control.od_month[11], "Dec"},
    {&od_control.od_no_keyboard, "[Keyboard]"},
    {&od_control.od_no_sysop, "\n\rSorry, the system operator is not available at this time.\n\r"},
    {&od_control.od_no_response, " No response.\n\r\n\r"},
    {&od_control.od_no_time, "\n\rSorry, you have used up all of your time for this session.\n\r\n\r"},
    {&od_control.od_offline, "[OFFLINE] "},
    {&od_control.od_paging, "\n\rPaging system operator for chat"},
    {&od_control.od_press_key, "Press [Enter] to continue"},
    {&od_control.od_sending_rip, "\xB4 Sending RIP File \xC3"},
    {&od_control.od_status_line[0], STATUS1},
    {&od_control.od_status_line[1], "%s of %s at %u BPS"},
    {&od_control.od_status_line[2], STATUS3},
    {&od_control.od_sysop_next, "[SN] "},
    {&od_control.od_time_left, "%d mins   "},
    {&od_control.od_time_warning,
     "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r"},
    {&od_control.od_want_chat, "[Want-Chat]"},
    {&od_control.od_continue, "Continue? [Y/n/=]"},
};

}  // namespace

void set_texts() {
    for (const Text &t : TEXTS) *t.field = t.text;
}

}  // namespace defaults
}  // namespace portico
