/*
 * The booth's top level: the hooks and names it gives the door layer before
 * start-up, its two configuration keywords, the log line written when the
 * door ends, the Enter prompt every other screen uses, and the title screen
 * with the main menu that dispatches to the commands. The commands
 * themselves live in voting.cpp, results.cpp and authoring.cpp.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "booth.h"
#include "journal.h"
#include "portico.h"

int nViewResultsFrom = 1;
char bAllowAdd = 1;
int nQuestionsVotedOn = 0;
int sysop = 0;
int nVoteSecurity = -1;
int nAddSecurity = -1;
int nSysopSecurity = -1;
char bCloseInDoor = 0;

namespace {

// The two lines of the maker's notice on the title screen.
constexpr const char *NOTICE_LINE_1 = "Copyright (C) 2026 the Urna! developers";
constexpr const char *NOTICE_LINE_2 = "A voting booth door for your BBS";

constexpr const char *MENU_INDENT = "                           ";
constexpr const char *TITLE_INDENT = "                              ";

// One booth keyword's effect for one option text.
struct KeywordSetting {
    const char *keyword;
    const char *option;
    void (*apply)();
};
constexpr KeywordSetting KEYWORD_SETTINGS[] = {
    {"ViewUnanswered", "Yes", [] { nViewResultsFrom = 3; }},
    {"ViewUnanswered", "No", [] { nViewResultsFrom = 1; }},
    {"AllowAdd", "Yes", [] { bAllowAdd = 1; }},
    {"AllowAdd", "No", [] { bAllowAdd = 0; }},
    {"CloseInDoor", "Yes", [] { bCloseInDoor = 1; }},
    {"CloseInDoor", "No", [] { bCloseInDoor = 0; }},
    {"RememberVotes", "Yes", [] { bRememberVotes = 1; }},
    {"RememberVotes", "No", [] { bRememberVotes = 0; }},
    {"ChangeVote", "Yes", [] { bChangeVote = 1; }},
    {"ChangeVote", "No", [] { bChangeVote = 0; }},
};

// A booth keyword that takes a security level, 0 to 65535.
struct LevelSetting {
    const char *keyword;
    int *level;
};
constexpr LevelSetting LEVEL_SETTINGS[] = {
    {"VoteSecurity", &nVoteSecurity},
    {"AddSecurity", &nAddSecurity},
    {"SysopSecurity", &nSysopSecurity},
};

// A security level as door.cfg gives it, or -1 when it is none.
int parse_level(const char *text) {
    int value = 0;
    if (*text == '\0' || strlen(text) > 5) return -1;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= 65535 ? value : -1;
}

// One line of the main menu.
struct MenuLine {
    char key;
    const char *label;
    bool sysop_only;
};
constexpr MenuLine MENU_LINES[] = {
    {'V', "Vote on a Topic", false}, {'R', "View results", false},    {'A', "Add a new question", false},
    {'P', "Page Sysop", false},      {'D', "Delete Booth", true},     {'C', "Close/Reopen Booth", true},
    {'E', "Exit door", false},       {'H', "Hangup (Logoff)", false},
};

// Whether a menu line is drawn for this caller.
bool line_shown(const MenuLine &line) {
    if (line.key == 'C') return sysop && bCloseInDoor;
    return !line.sysop_only || sysop;
}

// Tells the caller what the security level does not allow, and logs it.
void refuse(const char *what, int needed) {
    od_printf("\n\r`bright red`Sorry, your security level does not allow you to %s.\n\r", what);
    char line[120];
    snprintf(line, sizeof line, "User may not %s (security %u, %d needed)", what,
             static_cast<unsigned>(od_control.user_security), needed);
    od_log_write(line);
    WaitForEnter();
}

// The "V" command, for callers whose level allows voting.
void vote_command() {
    if (!booth::may_vote()) return refuse("vote", nVoteSecurity);
    VoteOnQuestion();
}

// The "A" command: adding is open to all unless the sysop closed it, or
// keeps it to callers of a security level.
void add_command() {
    if (!bAllowAdd && !sysop) return;
    if (!booth::may_add()) return refuse("add questions", nAddSecurity);
    AddQuestion();
}

// The "C" command: the sysop's closing and reopening, when door.cfg
// offers it.
void close_command() {
    if (bCloseInDoor) CloseQuestion();
}

// The "H" command: hang up after a confirmation.
void hangup_command() {
    od_printf("\n\rAre you sure you wish to hangup? (Y/N) ");
    if (od_get_answer("YN") == 'Y') od_exit(EXIT_CALLER_HUNG_UP, TRUE);
}

// The "E" command: back to the BBS.
void exit_command() { od_exit(0, FALSE); }

// Enter at the menu: nothing but the redraw.
void redraw_command() {}

// What each menu key does.
struct MenuCommand {
    char key;
    void (*run)();
};
constexpr MenuCommand MENU_COMMANDS[] = {
    {'V', vote_command},    {'R', ViewResults},     {'A', add_command},  {'D', DeleteQuestion},
    {'C', close_command},   {'P', od_page},         {'E', exit_command}, {'H', hangup_command},
    {'\n', redraw_command}, {'\r', redraw_command},
};

// A horizontal rule of 79 characters between two line breaks, sent as the
// characters themselves (never as an AVATAR repeat code).
void draw_title_rule(char character) {
    char rule[80];
    memset(rule, character, 79);
    rule[79] = '\0';
    od_disp_str("\n\r");
    od_disp_str(rule);
    od_disp_str("\n\r");
}

// The title for ANSI callers: box-line rules, colours, a placed notice.
void draw_ansi_title() {
    od_set_attrib(COLOUR_NOTE);
    draw_title_rule(static_cast<char>(0xC4));
    od_set_attrib(COLOUR_QUESTION);
    od_disp_str(TITLE_INDENT);
    od_disp_str("Urna! \xFE v1.1Beta");
    od_set_attrib(COLOUR_NOTE);
    draw_title_rule(static_cast<char>(0xC4));
    od_set_attrib(COLOUR_NOTE);
    od_set_cursor(5, 25);
    od_printf("%s\n\r", NOTICE_LINE_1);
    od_set_attrib(COLOUR_NOTE);
    od_printf("                            %s\n\r\n\r\n\r\n\r", NOTICE_LINE_2);
}

// The title for every other caller: hyphen rules, no colours, no placing.
void draw_plain_title() {
    draw_title_rule('-');
    od_disp_str(TITLE_INDENT);
    od_disp_str("Urna! v1.1Beta");
    draw_title_rule('-');
    od_printf("                      %s\n\r", NOTICE_LINE_1);
    od_printf("                            %s\n\r\n\r\n\r\n\r", NOTICE_LINE_2);
}

// The menu lines, the sysop's only for the sysop.
void draw_menu() {
    od_disp_str("\n\r");
    for (const MenuLine &line : MENU_LINES) {
        if (!line_shown(line)) continue;
        char key[2] = {line.key, '\0'};
        od_set_attrib(COLOUR_TEXT);
        od_disp_str(MENU_INDENT);
        od_disp_str("[");
        od_set_attrib(COLOUR_KEY);
        od_disp_str(key);
        od_set_attrib(COLOUR_TEXT);
        od_disp_str("] ");
        od_disp_str(line.label);
        od_disp_str("\n\r");
    }
    od_disp_str("\n\r\n\r");
}

// Runs the command for a menu choice.
void dispatch(char choice) {
    for (const MenuCommand &command : MENU_COMMANDS)
        if (command.key == choice) command.run();
}

}  // namespace

// The booth's hooks and names, set before the door layer starts.
void InstallBoothHooks() {
    od_control.od_config_file = option_config;
    od_control.od_config_function = CustomConfigFunction;
    od_control.od_mps = option_mps;
    od_control.od_logfile = option_logfile;
    snprintf(od_control.od_logfile_name, sizeof od_control.od_logfile_name, "%s", "URNA!.LOG");
    snprintf(od_control.od_prog_name, sizeof od_control.od_prog_name, "%s", "Urna! v1.1Beta");
    od_control.od_before_exit = BeforeExitFunction;
    od_watch_socket(WATCH_SOCKET_PREFIX);
    od_control.od_errorlevel[1] = EXIT_START_FAILED;
    od_control.od_no_drop_file_help =
        "To try the door on this screen without a caller, start it with --local.";
}

// The booth's own door.cfg keywords: ViewUnanswered, AllowAdd and the rest
// of the two tables above.
void CustomConfigFunction(char *pszKeyword, char *pszOptions) {
    if (pszKeyword == nullptr || pszOptions == nullptr) return;
    for (const KeywordSetting &setting : KEYWORD_SETTINGS)
        if (strcasecmp(pszKeyword, setting.keyword) == 0 && strcasecmp(pszOptions, setting.option) == 0)
            setting.apply();
    for (const LevelSetting &setting : LEVEL_SETTINGS) {
        int level = parse_level(pszOptions);
        if (strcasecmp(pszKeyword, setting.keyword) == 0 && level >= 0) *setting.level = level;
    }
}

// Logs how many questions the caller voted on, however the door ends, and
// puts this caller's changes into the files on the disk (the journal is
// then empty unless another node is still busy).
void BeforeExitFunction() {
    od_log_printf("User has voted on %d question(s)", nQuestionsVotedOn);
    booth::checkpoint();
}

// Shows the Enter prompt and waits for Enter from either side.
void WaitForEnter() {
    od_printf("`bright white`Press [ENTER] to continue.\n\r");
    od_get_answer("\n\r");
}

// The sysop test: user name and sysop name equal, case-sensitively, or a
// security level at or above SysopSecurity where door.cfg sets one.
bool caller_is_sysop() {
    if (nSysopSecurity >= 0 && od_control.user_security >= nSysopSecurity) return true;
    return strcmp(od_control.user_name, od_control.sysop_name) == 0;
}

namespace booth {

// Whether the caller's level allows voting (the sysop always may).
bool may_vote() { return sysop || nVoteSecurity < 0 || od_control.user_security >= nVoteSecurity; }

// Whether the caller's level allows adding questions and own answers.
bool may_add() { return sysop || nAddSecurity < 0 || od_control.user_security >= nAddSecurity; }

}  // namespace booth

// The title and menu, again and again until the door ends.
void MainMenu() {
    for (;;) {
        od_clr_scr();
        od_clear_keybuffer();
        if (od_control.user_ansi)
            draw_ansi_title();
        else
            draw_plain_title();
        draw_menu();
        od_set_attrib(COLOUR_PROMPT);
        od_printf("Select Command (%d mins)\n\r", od_control.user_timelimit);
        dispatch(od_get_answer(bCloseInDoor && sysop ? "VRADCPEH\n\r" : "VRADPEH\n\r"));
    }
}
