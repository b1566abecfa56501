/*
 * The door control record and its built-in tables: the one od_control
 * instance, the standard configuration keywords, custom drop-file line words
 * and colour words that start-up copies into empty entries, and the default
 * texts. This file holds data only; start-up (init.cpp) decides when each
 * default is applied.
 */
#include <dlfcn.h>
#include <link.h>
#include <string.h>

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
int32_t door_start = 0;
int16_t start_remaining = 0;
uint32_t _file_bps = 0;

char *storestr[LINE_STORES];
char ipath[OD_PATH_MAX];
char exitpath[OD_PATH_MAX];
int16_t is_sysop = 0;
int16_t is_cosys = 0;
uint8_t doorsys_lock = 0;
char door32_bbs_software[81];

// The size of the od_control this process uses. A door linked against the
// shared library holds the record itself (the library's references lead to
// the door's copy), sized by the portico.h it was built with; the dynamic
// symbol table says how large that copy is. The library's own size when
// the record is not found there (a static door).
size_t control_record_size() {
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

const char *const after_chat = "\n\rChat mode ended.\n\r\n\r";
const char *const after_shell = "\n\r...Thanks for waiting\n\r\n\r";
const char *const before_chat =
    "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r";
const char *const before_shell = "\n\rPlease wait a moment...\n\r";
const char *const chat_reason = "               Why would you like to chat? (Blank line to cancel)\n\r";
const char *const day[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const hanging_up = "Terminating Call";
const char *const help_text = HELP1;
// The second help row belongs to the standard personality, which draws it.
const char *const help_text2 = portico::standard_help_text2;
const char *const inactivity_timeout =
    "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
const char *const inactivity_warning =
    "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
const char *const month[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const no_keyboard = "[Keyboard]";
const char *const no_sysop = "\n\rSorry, the system operator is not available at this time.\n\r";
const char *const no_response = " No response.\n\r\n\r";
const char *const no_time = "\n\rSorry, you have used up all of your time for this session.\n\r\n\r";
const char *const offline = "[OFFLINE] ";
const char *const paging = "\n\rPaging system operator for chat";
const char *const press_key = "Press [Enter] to continue";
const char *const sending_rip = "\xB4 Sending RIP File \xC3";
const char *const status_line[3] = {STATUS1, "%s of %s at %u BPS", STATUS3};
const char *const sysop_next = "[SN] ";
const char *const time_left = "%d mins   ";
const char *const time_warning =
    "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r";
const char *const want_chat = "[Want-Chat]";
const char *const continue_prompt = "Continue? [Y/n/=]";

}  // namespace defaults
}  // namespace portico
