/*
 * The urna program: hands a sysop tool's command line ("urna results",
 * "urna check", ...) to the tools; otherwise reads the door's command line,
 * gives the door layer the booth's hooks, starts the door, announces it on
 * the presence file, registers the caller in the voter file and runs the
 * main menu, or with --new the scan of new questions. Every way out after
 * start-up goes through od_exit.
 */
#include <syslog.h>

#include "booth.h"
#include "command_line.h"
#include "portico.h"
#include "presence.h"
#include "tools/sysop_tools.h"

// Program entry.
int main(int argc, char **argv) {
    int tool_exit = 0;
    if (booth::tools::run_tool(argc, argv, &tool_exit)) return tool_exit;
    // Failed starts also reach the system log, under the door's own name.
    openlog("urna", LOG_PID, LOG_USER);
    InstallBoothHooks();
    booth::read_command_line(argc, argv);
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
    if (booth::booth_options.new_questions) NewQuestionsScan(booth::booth_options.force);
    MainMenu();
}
