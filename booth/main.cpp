/*
 * The urna program: hands a sysop tool's command line ("urna results",
 * "urna check", ...) to the tools; otherwise reads the door's command line,
 * gives the door layer the booth's hooks, starts the door, announces it on
 * the presence file, registers the caller in the voter file and runs the
 * main menu, or with --new the scan of new questions. Every way out after
 * start-up goes through od_exit.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "booth.h"
#include "command_line.h"
#include "portico.h"
#include "presence.h"
#include "tools/sysop_tools.h"

namespace {

int saved_argc = 0;
char **saved_argv = nullptr;

// Why a configuration file named on the command line cannot be read (as
// door.cfg is read: the name itself, or for a DOS path its bare file name
// in the current directory); "" when it can.
std::string config_trouble(const std::string &name) {
    std::string bare = name;
    size_t cut = name.find_last_of("\\:");
    if (cut != std::string::npos) bare = name.substr(cut + 1);
    std::string trouble = strerror(ENOENT);
    for (const std::string &candidate : {name, bare}) {
        int fd = open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (candidate == name) trouble = strerror(errno);
            continue;
        }
        struct stat st {};
        bool ordinary = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (ordinary) return "";
        const char *kind = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                           : S_ISDIR(st.st_mode)                        ? "a directory"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                        : "a special file";
        return std::string("it is ") + kind + ", not an ordinary file";
    }
    return trouble;
}

// Tells the sysop's log file and the system log why the door did not start
// (the BBS keeps only the exit code), with the command line it was given.
void refuse_start(const std::string &reason) {
    std::string text = reason + "\nCommand line:";
    for (int i = 0; i < saved_argc; ++i) text += std::string(" ") + saved_argv[i];
    text += "\n";
    od_log_failure(text.c_str());
}

}  // namespace

// Program entry.
int main(int argc, char **argv) {
    int tool_exit = 0;
    if (booth::tools::run_tool(argc, argv, &tool_exit)) return tool_exit;
    saved_argc = argc;
    saved_argv = argv;
    // Failed starts also reach the system log, under the door's own name.
    openlog("urna", LOG_PID, LOG_USER);
    InstallBoothHooks();
    static booth::CommandLine options;
    booth::ParseOutcome outcome = booth::parse_command_line(argc, argv, &options);
    if (outcome.action == booth::CommandAction::Run) outcome = booth::check_task(getenv("TASK"));
    switch (outcome.action) {
        case booth::CommandAction::Help:
            fputs(booth::usage_text(), stdout);
            return booth::EXIT_COMMAND_LINE_OK;
        case booth::CommandAction::Version:
            fputs(booth::version_text(), stdout);
            return booth::EXIT_COMMAND_LINE_OK;
        case booth::CommandAction::Error:
            fprintf(stderr, "urna: %s\n%s", outcome.error.c_str(), booth::usage_text());
            refuse_start("urna: bad command line: " + outcome.error);
            return booth::EXIT_USAGE;
        case booth::CommandAction::Run:
            break;
    }
    // A configuration file the BBS names must be there: running on defaults
    // instead would hide the mistake.
    if (options.has_config) {
        std::string trouble = config_trouble(options.config);
        if (!trouble.empty()) {
            std::string message =
                "urna: cannot read the configuration file \"" + options.config + "\": " + trouble;
            fprintf(stderr, "%s\n", message.c_str());
            refuse_start(message);
            return booth::EXIT_USAGE;
        }
    }
    booth::apply_command_line(options);
    od_init();
    // A reclaim renumbering the questions holds the presence lock alone for
    // a moment; a door that cannot share it cannot use the files.
    // A door that cannot use its voter file did not start: the BBS gets the
    // errorlevel of a failed start, not the one of a lost carrier.
    if (!booth::hold_presence_lock() || !ReadOrAddCurrentUser()) {
        od_printf("Unable to access user file. File may be locked or full.\n\r");
        if (booth::voter_file_full)
            od_log_write(
                "The voter file URNA!.USR is full (30000 callers): a new caller cannot enter; "
                "urna prune makes room");
        booth::report_open_failure();
        WaitForEnter();
        od_exit(EXIT_START_FAILED, FALSE);
    }
    sysop = caller_is_sysop() ? 1 : 0;
    if (options.new_questions) NewQuestionsScan(options.force);
    MainMenu();
}
