/*
 * The urna program: hands a sysop tool's command line ("urna results",
 * "urna check", ...) to the tools; otherwise reads the door's command line,
 * gives the door layer the booth's hooks, starts the door, announces it on
 * the presence file, registers the caller in the voter file and runs the
 * main menu, or with --new the scan of new questions. Every way out after
 * start-up goes through od_exit.
 */
#include <stdio.h>
#include <stdlib.h>

#include "booth.h"
#include "command_line.h"
#include "portico.h"
#include "presence.h"
#include "tools/sysop_tools.h"

// Program entry.
int main(int argc, char **argv) {
    int tool_exit = 0;
    if (booth::tools::run_tool(argc, argv, &tool_exit)) return tool_exit;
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
            return booth::EXIT_USAGE;
        case booth::CommandAction::Run:
            break;
    }
    InstallBoothHooks();
    booth::apply_command_line(options);
    od_init();
    // A reclaim renumbering the questions holds the presence lock alone for
    // a moment; a door that cannot share it cannot use the files.
    if (!booth::hold_presence_lock() || !ReadOrAddCurrentUser()) {
        od_printf("Unable to access user file. File may be locked or full.\n\r");
        WaitForEnter();
        od_exit(1, FALSE);
    }
    sysop = caller_is_sysop() ? 1 : 0;
    if (options.new_questions) NewQuestionsScan();
    MainMenu();
}
