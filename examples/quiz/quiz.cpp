/*
 * Times Tables: a quiz door written in C++20 against the installed Portico
 * toolkit, as an example of a door that uses the toolkit's calls for what
 * every door needs. The caller answers a round of multiplication questions,
 * each against the clock, and may play again; the score goes to the log.
 * It shows the toolkit's command line with options of the door's own, a
 * title screen file in the form the caller's terminal shows, a "press a
 * key" pause, a timed key wait, a yes/no question, a formatted log line,
 * and what a telnet client reports when the door negotiates telnet itself.
 * It is not part of the toolkit and uses nothing but portico.h.
 */
#include <portico.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

// The door's exit codes beside the toolkit's (1 carrier lost, 2 sysop
// hang-up, 3 time used up, 4 inactivity, 5 back to the BBS): 0 the caller
// quit, 64 a bad command line, 69 the door could not start.
constexpr int EXIT_OK = 0;
constexpr int EXIT_START_FAILED = 69;

constexpr int ANSWER_DIGITS = 3;  // 12 x 12 is the largest question
constexpr int KEY_ESCAPE = 27;

// What the door's own options set.
struct Settings {
    int rounds = 10;    // questions in a round
    int seconds = 10;   // to answer each
    unsigned seed = 0;  // 0: a new round each time
    std::string screens = ".";
};
Settings settings;

// Reads a whole decimal number from `min` to `max`; false when it is not one.
bool read_number(const char *text, int min, int max, int *value) {
    std::string_view view(text);
    int number = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
    if (error != std::errc() || end != view.data() + view.size() || number < min || number > max)
        return false;
    *value = number;
    return true;
}

const char *set_rounds(const char *value) {
    return read_number(value, 1, 50, &settings.rounds) ? nullptr : "--rounds takes a number from 1 to 50";
}
const char *set_seconds(const char *value) {
    return read_number(value, 2, 120, &settings.seconds) ? nullptr : "--seconds takes a number from 2 to 120";
}
const char *set_seed(const char *value) {
    int seed = 0;
    if (!read_number(value, 1, 1000000, &seed)) return "--seed takes a number from 1 to 1000000";
    settings.seed = static_cast<unsigned>(seed);
    return nullptr;
}
const char *set_screens(const char *value) {
    if (*value == '\0') return "--screens takes a directory";
    settings.screens = value;
    return nullptr;
}

constexpr std::array<ODCmdOption, 4> OPTIONS = {{
    {"rounds", 'r', OD_CMD_VALUE, "N", "questions in a round, 1 to 50 (10)", set_rounds},
    {"seconds", 's', OD_CMD_VALUE, "N", "seconds to answer each, 2 to 120 (10)", set_seconds},
    {"seed", 0, OD_CMD_VALUE, "N", "the same questions every time (for testing)", set_seed},
    {"screens", 0, OD_CMD_VALUE, "DIR", "where quiz.ans and quiz.asc are (the current directory)",
     set_screens},
}};

// The score of this call, for the log at exit.
int questions_asked = 0;
int answers_right = 0;

// Called by od_exit before anything is closed, however the door ends.
void before_exit() { od_log_printf("%d of %d answered right", answers_right, questions_asked); }

// The title: the screen file in the caller's form, or a line of text.
void show_title() {
    od_clr_scr();
    std::string screen = settings.screens + "/quiz";
    if (!od_show_file(screen.c_str(), TRUE)) od_printf("`bright white`T I M E S   T A B L E S`grey`\n\r");
    od_printf("\n\r`cyan`Hello, `bright white`");
    od_disp_str(od_control.user_name);  // a caller's name is never colour codes
    od_printf("`cyan`. %d questions, %d seconds each.\n\r", settings.rounds, settings.seconds);
    // What the caller's telnet client said of itself, when the door asked.
    if (od_control.od_caller_terminal[0] != '\0')
        od_printf("`cyan`Your terminal: %s, %u x %u.\n\r", od_control.od_caller_terminal,
                  static_cast<unsigned>(od_control.user_screenwidth),
                  static_cast<unsigned>(od_control.user_screen_length));
    od_disp_str("\n\r");
    od_pause();
}

// Reads an answer of up to ANSWER_DIGITS digits before `deadline`; -1 when
// the time ran out or the caller gave up with Escape.
int read_answer(std::chrono::steady_clock::time_point deadline) {
    std::string digits;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        int key = left.count() > 0 ? od_get_key_timed(static_cast<int>(left.count())) : OD_NO_KEY;
        if (key == OD_NO_KEY || key == KEY_ESCAPE) return -1;
        if (key == 0) {
            od_get_key(FALSE);  // a cursor or function key: its scan code
        } else if ((key == '\r' || key == '\n') && !digits.empty()) {
            return std::stoi(digits);
        } else if ((key == '\b' || key == 127) && !digits.empty()) {
            digits.pop_back();
            od_disp_str("\b \b");
        } else if (key >= '0' && key <= '9' && digits.size() < ANSWER_DIGITS) {
            digits += static_cast<char>(key);
            od_putch(key);
        }
    }
}

// One round of questions; the caller's right answers.
int play_round(std::mt19937 &random) {
    std::uniform_int_distribution<int> factor(2, 12);
    int right = 0;
    for (int i = 1; i <= settings.rounds; ++i) {
        int a = factor(random), b = factor(random);
        od_printf("`bright white`%2d.`grey` %d x %d = `bright yellow`", i, a, b);
        int answer = read_answer(std::chrono::steady_clock::now() + std::chrono::seconds(settings.seconds));
        ++questions_asked;
        if (answer == a * b) {
            ++right;
            ++answers_right;
            od_printf("  `bright green`Right!\n\r");
        } else if (answer < 0) {
            od_printf("  `bright red`Time is up: %d.\n\r", a * b);
        } else {
            od_printf("  `red`No, %d.\n\r", a * b);
        }
    }
    return right;
}

}  // namespace

// Program entry: the command line, the hooks, od_init, the rounds, od_exit.
int main(int argc, char **argv) {
    std::snprintf(od_control.od_prog_name, sizeof od_control.od_prog_name, "%s", "Times Tables 1.0");
    int first = od_parse_cmd_line(
        argc, argv, OPTIONS.data(), static_cast<int>(OPTIONS.size()),
        "A times-table quiz door for bulletin-board systems.\n",
        "Exit codes: 0 the caller quit, 64 a bad command line, 69 the door cannot start.\n");
    if (first < argc) od_cmd_line_error((std::string("unexpected argument \"") + argv[first] + "\"").c_str());

    od_control.od_config_file = option_config;
    od_control.od_logfile = option_logfile;
    od_control.od_before_exit = before_exit;
    std::snprintf(od_control.od_logfile_name, sizeof od_control.od_logfile_name, "%s", "QUIZ.LOG");
    od_control.od_errorlevel[1] = EXIT_START_FAILED;
    od_control.od_no_drop_file_help = "To try the quiz on this screen without a caller, start it with -l.";
    od_init();

    std::mt19937 random(settings.seed ? settings.seed : std::random_device{}());
    show_title();
    do {
        int right = play_round(random);
        od_printf("\n\r`bright white`You got %d of %d.`grey`\n\r", right, settings.rounds);
    } while (od_ask_yes_no("Play again?", FALSE));
    od_printf("`bright cyan`Thanks for playing!\n\r`grey`");
    od_exit(EXIT_OK, FALSE);
}
