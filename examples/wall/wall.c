/*
 * The Wall: a one-liner door written in C against the installed Portico
 * toolkit, as an example of a complete door. The BBS starts it for one
 * caller with a drop file; the caller reads the last lines written on the
 * wall and may add one of their own. Every node shares the wall file
 * WALL.DAT in the current directory, so two callers on two nodes see each
 * other's lines. It shows the door's life: the hooks set before od_init,
 * screens with colour codes, line input, a file shared between nodes, the
 * caller's time left, and the ways out through od_exit with their exit
 * codes. It is not part of the toolkit and uses nothing but portico.h.
 */
#define _POSIX_C_SOURCE 200809L

#include <portico.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define WALL_FILE "WALL.DAT"
#define WALL_LOG "WALL.LOG"
#define WALL_SHOWN 12     /* lines shown on the wall screen */
#define WALL_KEPT 100     /* lines kept in the file; older ones go */
#define LINE_MAX_CHARS 60 /* what a caller may write in one line */
#define RECORD_MAX 128    /* one stored line: name, tab, text, newline */
#define LOCK_SECONDS 10   /* how long to wait for another node's lock */

/* Exit codes of the door's own: 0 for a normal exit, 64 for a bad command
 * line, 69 when the door cannot start; the toolkit's (1 carrier lost, 2
 * sysop hang-up, 3 time used up, 4 inactivity, 5 back to the BBS) come from
 * od_exit in the kernel. */
#define EXIT_OK 0
#define EXIT_START_FAILED 69 /* no drop file, no serial port: none of the above */

/* The lines the caller wrote this time, for the log at exit. */
static int lines_written;

/* Called by od_exit before anything is closed: the session's count. */
static void before_exit(void) { od_log_printf("%d line(s) written on the wall", lines_written); }

/* Opens the wall file for this node alone (a read-only open shares it with
 * other readers), waiting up to LOCK_SECONDS while another node holds it;
 * the toolkit serves the kernel (carrier, time, sysop keys) meanwhile.
 * NULL when it cannot be had; *missing tells that there is no wall yet. */
static FILE *open_wall(const char *mode, int *missing) {
    int result = OD_OPEN_OK;
    FILE *file = od_open_locked(WALL_FILE, mode, LOCK_SECONDS, &result);
    *missing = result == OD_OPEN_MISSING;
    return file;
}

/* Reads up to `max` of the last lines of the open wall file into `lines`;
 * returns how many. */
static int read_last_lines(FILE *file, char lines[][RECORD_MAX], int max) {
    char record[RECORD_MAX];
    int count = 0;
    rewind(file);
    while (fgets(record, sizeof record, file) != NULL) {
        if (strchr(record, '\n') == NULL) {
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        if (count == max) {
            memmove(lines[0], lines[1], (size_t)(max - 1) * RECORD_MAX);
            count--;
        }
        record[strcspn(record, "\r\n")] = '\0';
        strcpy(lines[count++], record);
    }
    return count;
}

/* Shows a text as it stands: names and lines come from callers, and
 * through od_printf a backquote or "@" in them would act as a colour code. */
static void show_plain(const char *format, const char *text) {
    char shown[RECORD_MAX];
    snprintf(shown, sizeof shown, format, text);
    od_disp_str(shown);
}

/* The title screen and the caller's time. */
static void show_title(void) {
    od_clr_scr();
    /* 79 characters: a full 80th column would wrap on some terminals. */
    od_printf("`bright white on blue`%-32s%-47s`grey`\n\r", "", "T H E   W A L L");
    od_printf("\n\r`bright cyan`Welcome, `bright white`");
    show_plain("%s", od_control.user_name);
    if (od_control.user_location[0] != '\0') {
        od_printf("`bright cyan`, from `bright white`");
        show_plain("%s", od_control.user_location);
    }
    od_printf("`bright cyan`.\n\r");
    od_printf("`cyan`You have `bright yellow`%d`cyan` minute(s) left today, on node %u",
              od_control.user_timelimit, (unsigned)od_control.od_node);
    if (od_control.system_name[0] != '\0') show_plain(" of %s", od_control.system_name);
    od_printf(".\n\r\n\r");
}

/* The wall: its last lines, each with the name of its writer. */
static void show_wall(void) {
    static char lines[WALL_SHOWN][RECORD_MAX];
    int count = 0, missing = 0;
    FILE *file = open_wall("rb", &missing);
    if (file != NULL) {
        count = read_last_lines(file, lines, WALL_SHOWN);
        fclose(file);
    } else if (!missing) {
        od_printf("`bright red`The wall cannot be read just now.\n\r");
    }
    od_printf(
        "`bright green`--- On the wall -------------------------------------------------------------\n\r");
    if (count == 0) od_printf("`green`  (nothing yet: be the first)\n\r");
    for (int i = 0; i < count; i++) {
        char *text = strchr(lines[i], '\t');
        if (text == NULL) continue;
        *text++ = '\0';
        od_printf("`bright yellow`");
        show_plain("%-20.20s ", lines[i]);
        od_printf("`grey`");
        show_plain("%s\n\r", text);
    }
    od_printf(
        "`bright green`-----------------------------------------------------------------------------\n\r");
}

/* Appends one line to the wall and keeps only the last WALL_KEPT. */
static int add_line(const char *text) {
    static char lines[WALL_KEPT][RECORD_MAX];
    int missing = 0;
    FILE *file = open_wall("a+b", &missing);
    if (file == NULL) return 0;
    int count = read_last_lines(file, lines, WALL_KEPT);
    /* A stream that was read from is repositioned before it is written. */
    int ok = fseek(file, 0, SEEK_END) == 0;
    if (ok && count == WALL_KEPT) {
        /* Full: rewrite the newest lines in place, under the same lock. */
        ok = ftruncate(fileno(file), 0) == 0 && fseek(file, 0, SEEK_SET) == 0;
        for (int i = 1; ok && i < count; i++) ok = fprintf(file, "%s\n", lines[i]) > 0;
    }
    if (ok) ok = fprintf(file, "%s\t%s\n", od_control.user_name, text) > 0;
    if (fclose(file) != 0) ok = 0;
    return ok;
}

/* Asks for a line and writes it; an empty line writes nothing. */
static void write_line(void) {
    char text[LINE_MAX_CHARS + 1];
    od_printf("\n\r`bright white`Your line (Enter alone to cancel):\n\r`bright cyan`> ");
    od_input_str(text, LINE_MAX_CHARS, 32, 126);
    if (text[0] == '\0') return;
    if (add_line(text)) {
        lines_written++;
        od_printf("`bright green`Written.\n\r");
    } else {
        od_printf("`bright red`Sorry, the wall cannot be written just now.\n\r");
    }
}

/* The menu loop; returns when the caller leaves. */
static void main_menu(void) {
    for (;;) {
        show_title();
        show_wall();
        od_printf(
            "\n\r`bright white`[`bright yellow`W`bright white`]rite a line  "
            "[`bright yellow`R`bright white`]efresh  [`bright yellow`P`bright white`]age the sysop  "
            "[`bright yellow`Q`bright white`]uit: `grey`");
        switch (od_get_answer("WRPQ")) {
            case 'W':
                od_printf("W\n\r");
                write_line();
                break;
            case 'P':
                od_printf("P\n\r");
                od_page();
                break;
            case 'Q':
                od_printf("Q\n\r\n\r`bright cyan`See you on the wall!\n\r`grey`");
                return;
            default:
                break;
        }
    }
}

/* Program entry: the hooks and names, od_init, the menu, od_exit. */
int main(int argc, char **argv) {
    /* The options every door takes (-l, -d, -n, -c, --utf8, --stdio ...),
     * with their messages and exit code 64; the wall has none of its own. */
    strcpy(od_control.od_prog_name, "The Wall 1.0");
    if (od_parse_cmd_line(argc, argv, NULL, 0, "A one-liner wall door shared by every node.\n", NULL) < argc)
        od_cmd_line_error("the wall takes no arguments but options");
    /* Optional parts of the toolkit, installed before od_init. */
    od_control.od_config_file = option_config;
    od_control.od_logfile = option_logfile;
    od_control.od_mps = option_mps;
    od_control.od_before_exit = before_exit;
    strcpy(od_control.od_logfile_name, WALL_LOG);
    /* A failed start must not look like a normal end to the BBS. */
    od_control.od_errorlevel[1] = EXIT_START_FAILED;
    od_control.od_no_drop_file_help = "To try the wall on this screen without a caller, start it with -l.";
    od_init();
    main_menu();
    od_exit(EXIT_OK, FALSE);
    return EXIT_OK;
}
