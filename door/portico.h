/*
 * Portico: the door toolkit under Urna!.
 *
 * This is the one public header of the door layer. It declares the global
 * control record od_control, through which the application and the door
 * layer share the caller's data, the connection settings, the run state,
 * the hooks, the sysop key bindings and every text and colour, and the
 * public od_ operations. It does not declare the door layer's private
 * state; each subsystem keeps that in its own header.
 *
 * The record is plain data (fixed char arrays, no library types) so that it
 * stays C-shaped: fields are read and written directly by the application.
 */
#ifndef PORTICO_H
#define PORTICO_H

#include <stdint.h>
#include <stdio.h>

/* The toolkit's version. The major number changes with every change that
 * breaks a door built against an earlier one (it is the shared library's
 * SONAME number); the build takes the version from these lines. */
#define PORTICO_VERSION_MAJOR 1
#define PORTICO_VERSION_MINOR 2
#define PORTICO_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* od_info_type values: which drop file was read. */
#define OD_INFO_DORINFO 0
#define OD_INFO_EXITINFO 1
#define OD_INFO_RA_EXITINFO 2
#define OD_INFO_CHAINTXT 3
#define OD_INFO_SFDOORSDAT 4
#define OD_INFO_CALLINFO 5
#define OD_INFO_DOORSYS_GAP 6
#define OD_INFO_DOORSYS_DRWY 7
#define OD_INFO_QBBS_EXITINFO 8
#define OD_INFO_CUSTOM 9
#define OD_INFO_DOORSYS_WILDCAT 10
#define OD_INFO_RA2_EXITINFO 11
/* DOOR32.SYS: a value of its own, above the DOS-era forms. */
#define OD_INFO_DOOR32 12
#define OD_INFO_NONE 100

/* od_com_telnet values */
#define OD_TELNET_AUTO 0
#define OD_TELNET_ON 1
#define OD_TELNET_OFF 2
/* Telnet on a socket nobody negotiated (inetd, a systemd socket, socat):
 * the door offers ECHO and SUPPRESS-GO-AHEAD and asks for the window size
 * and the terminal type itself. */
#define OD_TELNET_NEGOTIATE 3

/* od_caller_utf8 values */
#define OD_UTF8_OFF 0
#define OD_UTF8_ON 1
/* Ask an ANSI caller's terminal at start-up whether it shows UTF-8. */
#define OD_UTF8_AUTO 2

/* od_disable bits. */
#define DIS_INFOFILE 0x0001
#define DIS_CARRIERDETECT 0x0002
#define DIS_TIMEOUT 0x0004
#define DIS_LOCAL_OVERRIDE 0x0008
#define DIS_BPS_SETTING 0x0010
#define DIS_LOCAL_INPUT 0x0020

/* od_error values. */
#define ERR_NONE 0
#define ERR_MEMORY 1
#define ERR_NOGRAPHICS 2
#define ERR_PARAMETER 3
#define ERR_FILEOPEN 4
#define ERR_LIMIT 5
#define ERR_NOREMOTE 7

/* printf-style argument checking where the compiler offers it. */
#if defined(__GNUC__) || defined(__clang__)
#define OD_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define OD_PRINTF_FORMAT(f, a)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define OD_NORETURN __attribute__((noreturn))
#else
#define OD_NORETURN
#endif

/* od_given bits: what door.cfg leaves alone because the BBS said it. */
#define OD_GIVEN_INFO_PATH 0x0001 /* info_path: door.cfg's BBSDir ignored */
#define OD_GIVEN_NODE 0x0002      /* od_node: door.cfg's Node ignored */

/* The longest path the system takes, with its NUL (Linux's PATH_MAX). */
#define OD_PATH_MAX 4096

typedef void (*od_hook)(void);

/* Bytes kept free at the end of od_control (see od_reserved). */
#define OD_CONTROL_RESERVED 2006

struct ODControl {
    /* Drop-file location and serial line */
    char info_path[60];
    uint32_t baud;
    int16_t od_com_address;
    uint8_t od_com_irq;
    int8_t od_com_method;
    uint16_t od_com_rx_buf;
    uint16_t od_com_tx_buf;
    int8_t od_com_fifo_trigger;
    char od_com_no_fifo;
    char od_no_fossil;
    int8_t port;

    /* BBS and system information */
    char system_name[40];
    char sysop_name[40];
    int32_t system_calls;
    char system_last_caller[36];
    char timelog_start_date[9];
    int16_t timelog_busyperhour[24];
    int16_t timelog_busyperday[7];

    /* Caller information (first block) */
    char user_name[36];
    char user_location[26];
    char user_password[16];
    char user_dataphone[16];
    char user_homephone[16];
    char user_lasttime[6];
    char user_lastdate[9];
    uint8_t user_attribute;
    uint8_t user_flags[4];
    uint32_t user_net_credit;
    uint32_t user_pending;
    uint16_t user_messages;
    uint32_t user_lastread;
    uint16_t user_security;
    uint32_t user_numcalls;
    uint32_t user_uploads;
    uint32_t user_downloads;
    uint32_t user_upk;
    uint32_t user_downk;
    uint32_t user_todayk;
    uint16_t user_time_used;
    uint16_t user_screen_length;
    int8_t user_last_pwdchange;
    uint8_t user_attrib2;
    uint16_t user_group;

    /* Event information */
    int8_t event_status;
    char event_starttime[6];
    uint8_t event_errorlevel;
    int8_t event_days;
    int8_t event_force;
    char event_last_run[9];

    /* Caller information (second block) */
    char user_netmailentered;
    char user_echomailentered;
    char user_logintime[6];
    char user_logindate[9];
    int16_t user_timelimit;
    int32_t user_loginsec;
    int32_t user_credit;
    uint16_t user_num;
    int16_t user_readthru;
    int16_t user_numpages;
    int16_t user_downlimit;
    char user_timeofcreation[6];
    char user_logonpassword[16];
    char user_wantchat;
    char user_ansi;
    int16_t user_deducted_time;
    char user_menustack[50][9];
    int8_t user_menustackpointer;
    char user_handle[36];
    char user_comment[81];
    char user_firstcall[9];
    uint8_t user_combinedrecord[200];
    char user_birthday[9];
    char user_subdate[9];
    uint8_t user_screenwidth;
    uint8_t user_language;
    uint8_t user_date_format;
    char user_forward_to[36];
    char user_error_free;
    char sysop_next;
    char user_emsi_session;
    char user_emsi_crtdef[41];
    char user_emsi_protocols[41];
    char user_emsi_capabilities[41];
    char user_emsi_requests[41];
    char user_emsi_software[41];
    uint8_t user_hold_attr1;
    uint8_t user_hold_attr2;
    uint8_t user_hold_len;
    char user_reasonforchat[78];
    char user_callsign[12];
    uint16_t user_msg_area;
    uint16_t user_file_area;
    int8_t user_protocol;
    uint16_t user_file_group;
    uint8_t user_last_birthday_check;
    int8_t user_sex;
    uint32_t user_xi_record;
    uint16_t user_msg_group;
    char user_avatar;
    char user_org[51];
    char user_address[3][51];
    int32_t user_pwd_crc;
    int32_t user_logon_pwd_crc;
    char user_last_cost_menu[9];
    uint16_t user_menu_cost;
    char user_rip;

    /* Door settings and run state */
    int8_t od_info_type;
    char od_extended_info;
    uint16_t od_node;
    char od_ra_info;
    char od_always_clear;
    char od_force_local;
    char od_chat_active;
    int8_t od_current_statusline;
    int16_t od_error;
    int8_t od_last_input;
    char od_logfile_disable;
    char od_logfile_name[80];
    uint16_t od_maxtime;
    int16_t od_maxtime_deduction;
    int8_t od_okaytopage;
    int16_t od_pagestartmin;
    int16_t od_pageendmin;
    char od_page_pausing;
    int8_t od_page_statusline;
    char od_user_keyboard_on;
    char od_update_status_now;
    int16_t od_cur_attrib;
    uint8_t od_box_chars[8];
    char od_cfg_text[47][33];
    char od_cfg_lines[25][33];
    od_hook od_config_file;
    const char *od_config_filename;
    void (*od_config_function)(char *keyword, char *options);
    char od_colour_char;
    char od_colour_delimiter;
    char od_colour_names[12][33];
    char od_clear_on_exit;
    void (*od_default_personality)(uint8_t operation);
    char od_default_rip_win;
    uint16_t od_disable;
    uint8_t od_errorlevel[8];
    char od_full_colour;
    char od_full_put;
    uint16_t od_in_buf_size;
    int16_t od_inactivity;
    int16_t od_inactive_warning;
    char od_list_pause;
    char od_list_stop;
    od_hook od_logfile;
    const char *od_logfile_messages[14];
    od_hook od_mps;
    char od_noexit;
    char od_no_ra_codes;
    int8_t od_page_len;
    char od_status_on;
    char od_spawn_freeze_time;
    char od_swapping_disable;
    char od_swapping_noems;
    char od_swapping_path[80];
    char od_prog_name[40];

    /* Application hooks */
    od_hook od_no_file_func;
    od_hook od_before_exit;
    od_hook od_cbefore_chat;
    od_hook od_cafter_chat;
    od_hook od_cbefore_shell;
    od_hook od_cafter_shell;
    void (*od_time_msg_func)(const char *message);
    od_hook od_ker_exec;
    void (*od_local_input)(uint16_t key);

    /* Sysop key bindings (PC key codes: scan code high, character low) */
    uint16_t key_chat;
    uint16_t key_dosshell;
    uint16_t key_drop2bbs;
    uint16_t key_hangup;
    uint16_t key_keyboardoff;
    uint16_t key_lesstime;
    uint16_t key_lockout;
    uint16_t key_moretime;
    uint16_t key_status[9];
    uint16_t key_sysopnext;

    /* Hot keys */
    int8_t od_num_keys;
    int16_t od_hot_key[16];
    int16_t od_last_hot;
    od_hook od_hot_function[16];

    /* Texts */
    const char *od_after_chat;
    const char *od_after_shell;
    const char *od_before_chat;
    const char *od_before_shell;
    const char *od_chat_reason;
    const char *od_day[7];
    const char *od_hanging_up;
    const char *od_help_text;
    const char *od_help_text2;
    const char *od_inactivity_timeout;
    const char *od_inactivity_warning;
    const char *od_month[12];
    const char *od_no_keyboard;
    const char *od_no_sysop;
    const char *od_no_response;
    const char *od_no_time;
    const char *od_offline;
    const char *od_paging;
    const char *od_press_key;
    const char *od_sending_rip;
    const char *od_status_line[3];
    const char *od_sysop_next;
    const char *od_time_left;
    const char *od_time_warning;
    const char *od_want_chat;
    const char *od_continue;
    char od_continue_yes;
    char od_continue_no;
    char od_continue_nonstop;

    /* Colours */
    uint8_t od_chat_colour1;
    uint8_t od_chat_colour2;
    uint8_t od_list_comment_col;
    uint8_t od_list_name_col;
    uint8_t od_list_offline_col;
    uint8_t od_list_size_col;
    uint8_t od_list_title_col;
    uint8_t od_continue_col;
    uint8_t od_menu_title_col;
    uint8_t od_menu_border_col;
    uint8_t od_menu_text_col;
    uint8_t od_menu_key_col;
    uint8_t od_menu_highlight_col;
    uint8_t od_menu_highkey_col;

    /* Linux additions: the connection the BBS handed over (a descriptor, or
     * -1 for none) and the serial device to open for `port` when it is not
     * /dev/ttyS<port>. Set by DOOR32.SYS or the command line. */
    int32_t od_com_handle;
    char od_com_device[80];
    /* The caller's terminal shows UTF-8 rather than the PC character set
     * (OD_UTF8_ON, or any value but 0 and OD_UTF8_AUTO): the connection
     * turns the door's CP437 into UTF-8 on the way out and the caller's
     * UTF-8 into CP437 on the way in. OD_UTF8_AUTO: od_init asks an ANSI
     * caller's terminal (a cursor position report after a two-byte UTF-8
     * character, within about a second) and leaves OD_UTF8_ON or
     * OD_UTF8_OFF here; any other caller gets the PC character set. Read
     * when the connection is opened (in od_init), so set it before od_init;
     * 0 by default. */
    char od_caller_utf8;
    /* Where the command line puts the caller instead: on standard input and
     * output (od_com_stdio non-zero), or on a TCP connection the door makes
     * to "HOST:PORT" (od_com_connect, empty for none). With either of them,
     * or a handle set before od_init, the drop file's port, handle and rate
     * are information only and no serial device is opened. od_com_telnet
     * says whether a socket speaks telnet: OD_TELNET_AUTO (a TCP socket the
     * BBS handed over does, a connection the door makes does not),
     * OD_TELNET_ON, OD_TELNET_OFF (raw bytes) or OD_TELNET_NEGOTIATE (telnet
     * that nobody negotiated: the door offers the options itself). */
    char od_com_stdio;
    char od_com_connect[80];
    uint8_t od_com_telnet;

    /* Linux additions for start-up. A drop-file path longer than info_path
     * holds: info_path keeps its first 59 characters and this field the
     * whole path. Either alone names the drop file or its directory; with
     * both set, start-up uses this one while info_path still reads as its
     * beginning or when only this one changed since the previous run (so a
     * program that only sets info_path is not misled by an old value
     * here). */
    char od_info_path_full[OD_PATH_MAX];
    /* Settings that the BBS gave for this one run (on the command line) and
     * that door.cfg must not override: OD_GIVEN_ bits below. */
    uint16_t od_given;
    /* Shown after the places searched when no drop file can be read, e.g.
     * how to run the program without one; null = nothing. */
    const char *od_no_drop_file_help;

    /* Added in 1.1. The terminal type the caller's telnet client reported
     * (when the door negotiated it, OD_TELNET_NEGOTIATE), e.g. "XTERM";
     * empty while not known. */
    char od_caller_terminal[41];

    /* The sysop watches this call on the terminal the door was started on
     * (standard input and output) and has the sysop keys there: set it
     * before od_init. Without it (and without local mode) the door never
     * draws on or reads a key from any terminal but the caller's line, since
     * a door cannot tell a sysop's terminal from a caller's pty. That
     * terminal must not be the caller's line. 0 by default. Added in 1.1. */
    char od_console;

    /* Room for the fields later 1.x versions add. A door copies this record
     * into itself when it is linked, so the record keeps its size for the
     * life of libportico.so.1: a new field takes its bytes from here, and
     * its zero value means what the version before it did. Leave it zero. */
    uint8_t od_reserved[OD_CONTROL_RESERVED];
};

extern struct ODControl od_control;

/* Start-up and exit */
void od_init(void);
void od_exit(int errorlevel, char hang_up);

/* The command line (1.1). od_parse_cmd_line reads the toolkit's options
 * for the caller's line and start-up (-l, --console, -d, -n, -c, --handle, --stdio,
 * --connect, --raw, --telnet, --negotiate, --device, --utf8, -h, -V) into
 * od_control, and the door's own `count` options through their `set`
 * functions, in the order given. -h prints the help (`about` after the
 * usage line, the options, then `notes`) and -V od_prog_name, and both end
 * the program with 0; a bad line is refused on standard error with the
 * help and exit code 64. Returns the index in argv of the first argument
 * that is no option (argc when there is none), for the door to read or
 * refuse. Call it before od_init. od_cmd_line_error refuses the line the
 * same way, for what only the door can judge. */
#define OD_CMD_NO_VALUE 0
#define OD_CMD_VALUE 1
#define OD_CMD_OPTIONAL_VALUE 2 /* only as --name=value */
struct ODCmdOption {
    const char *long_name;  /* "level" for --level */
    char short_name;        /* 'L' for -L, 0 for none */
    char value;             /* OD_CMD_ */
    const char *value_name; /* the value in the help ("N"), or null */
    const char *help;       /* its text in the help; "\n" starts another line */
    /* Takes the value (null for none); returns null, or why it is refused. */
    const char *(*set)(const char *value);
};
int od_parse_cmd_line(int argc, char *argv[], const struct ODCmdOption *options, int count, const char *about,
                      const char *notes);
void od_cmd_line_error(const char *message) OD_NORETURN;

/* Terminal output and keys */
void od_disp(const char *buffer, int size, char local_echo);
void od_disp_str(const char *string);
void od_putch(int character);
void od_repeat(char value, unsigned char times);
void od_clr_scr(void);
void od_set_attrib(int colour);
void od_set_cursor(int row, int col);
void od_clr_line(void);
int od_get_key(int wait);
/* The next key, waiting at most `timeout_ms` milliseconds (below 0: as long
 * as it takes) while the kernel runs and the process sleeps; OD_NO_KEY when
 * no key came in time. */
#define OD_NO_KEY (-1)
int od_get_key_timed(int timeout_ms);
char od_get_answer(const char *options);
void od_clear_keybuffer(void);

/* Formatted output and line input */
void od_printf(const char *format, ...) OD_PRINTF_FORMAT(1, 2);
/* "bright white on blue" is 0x1F. YELLOW names brown and WHITE grey:
   "yellow" is 0x06, "bright yellow" 0x0E. */
uint8_t od_colour_config(const char *text);
/* The ANSI sequence that shows text attribute `colour` whatever the
 * terminal showed before, as od_set_attrib sends it in full: 0x1F gives
 * "\x1B[0;1;37;44m". For ANSI text made outside a session (a bulletin);
 * needs no od_init. Written NUL-terminated into `buffer` of `size` bytes,
 * cut short when it does not fit (OD_ANSI_ATTRIB_MAX bytes always do);
 * returns the sequence's whole length. -1 gives "", as od_set_attrib(-1)
 * changes nothing; of any other value only the low 8 bits count. A null
 * `buffer` with a `size` of 0 only asks for the length; with any other
 * size, or a size below 0, nothing is written and od_error is
 * ERR_PARAMETER. */
#define OD_ANSI_ATTRIB_MAX 16
int od_ansi_attrib(int colour, char *buffer, int size);
void od_input_str(char *buffer, int max_length, unsigned char min_char, unsigned char max_char);

/* Kernel */
void od_kernel(void);
int od_carrier(void);
void od_set_dtr(char high);

/* Page and chat */
void od_page(void);
void od_chat(void);

/* Log */
void option_logfile(void);
int od_log_open(void);
int od_log_write(const char *text);
int od_log_printf(const char *format, ...) OD_PRINTF_FORMAT(1, 2);

/* Screens and prompts. od_show_file shows a text screen file: `name` with
 * an extension as it is, else the form of the base name that the caller's
 * terminal shows (name.rip, .avt, .ans, then .asc, either letter case),
 * without its SAUCE record; with `pause` it stops at each full screen with
 * the continue prompt (od_continue) when the caller pauses pages. FALSE
 * with od_error ERR_FILEOPEN when there is no such file. od_ask_yes_no
 * asks a question (in od_continue_col, the choices in the menu's highlight
 * colours) and returns TRUE for yes; Enter takes the default. od_pause
 * shows od_press_key until a key is pressed, then erases it. */
int od_show_file(const char *name, int pause);
int od_ask_yes_no(const char *question, int default_yes);
void od_pause(void);
/* Records a failed start where the sysop looks: each line of `text` in the
 * log file od_logfile_name (created if need be, with a header; nothing when
 * logging is disabled or no od_logfile hook is installed) and the whole
 * text in the system log (facility user, priority err). Prints nothing and
 * does not start the door, so it serves a door's own refusals before
 * od_init (a bad command line). Start-up's own critical errors use it. */
void od_log_failure(const char *text);

/* Files shared between nodes
 *
 * od_open_locked opens `path` with the stdio `mode` ("rb", "r+b", "a+b",
 * "w+b"...) for the exclusive use of this node: it holds a lock on the
 * whole file that every other node's od_open_locked respects, until the
 * stream is closed with fclose. A read-only mode takes a shared lock
 * instead (readers do not keep each other out, but keep out every writer).
 * The locks are open-file-description locks (fcntl F_OFD_SETLK), so they
 * also hold between nodes on several machines sharing the directory over
 * NFS, and closing some other descriptor of the file does not drop them. A
 * "w" mode empties the file only once the lock is held.
 *
 * Another program's fcntl or lockf lock keeps it out too; flock, on a local
 * file system, does not.
 * The modes are fopen's ("r", "r+", "w", "w+", "a", "a+", with "b" and
 * "x"); a file created is made 0666 less the umask.
 *
 * While another node holds the file, it waits on the lock itself, for at
 * most `wait_seconds` (0: one attempt only), running od_kernel about every
 * 55 ms once the door layer is running, so that the carrier, the time
 * limits and the sysop's keys are served meanwhile. A hang-up, time-out or
 * sysop key noticed then ends the door as anywhere else: od_open_locked
 * does not return, and the file is never opened. The slices are ended by
 * a timer sending SIGRTMIN+4, whose handler is in place only
 * during the wait; a door must leave that signal alone. It does not start
 * the door layer itself, so that a sysop's tool without a caller can use
 * it too. Only a lock held elsewhere is waited for: a missing file, a
 * permission error or a name that is not a regular file (a FIFO, a device,
 * a directory, a link to one) fail at once, and the name is never opened
 * in a way that could block. A file replaced (renamed over) or removed
 * while this node waited is opened again under its name.
 *
 * Returns the stream, or NULL with od_control.od_error set to ERR_FILEOPEN,
 * errno set to the system's error (EWOULDBLOCK when the wait ran out) and,
 * when `result` is not NULL, one of the OD_OPEN_ codes below in *result.
 * The stream is opened close-on-exec. */
#define OD_OPEN_OK 0       /* opened and locked */
#define OD_OPEN_BUSY 1     /* still held by another node when the wait ran out */
#define OD_OPEN_MISSING 2  /* no such file, and the mode does not create it */
#define OD_OPEN_NOT_FILE 3 /* not a regular file (FIFO, device, directory) */
#define OD_OPEN_DENIED 4   /* permission denied, or a read-only file system */
#define OD_OPEN_FAILED                                    \
    5 /* another error of the system (a bad mode: EINVAL; \
         a creating mode whose directory is missing:      \
         ENOENT); see errno */
FILE *od_open_locked(const char *path, const char *mode, int wait_seconds, int *result);

/* Whole reads and writes, for a door's own files (a stream's descriptor is
 * fileno(stream); a stream with writes still buffered is fflush'd first).
 * Each goes on after a signal (EINTR) and after a short count, so that a
 * door never takes half a read or half a write for the whole one; none
 * needs od_init. An `offset` of -1 means where the file stands (and moves
 * it on); any other offset leaves that place as it was. A failure sets
 * od_error as the toolkit's other calls do: ERR_PARAMETER (errno EINVAL,
 * the file untouched) for no `buffer` or `data` with a `size` above 0 or an
 * offset below -1, ERR_FILEOPEN when the system refuses the read or write
 * (errno from the system: EBADF for a descriptor not open for it, EISDIR,
 * ESPIPE for an offset on a pipe, ENOSPC, EIO...).
 *
 * od_read_all reads from byte `offset` of the file open on `fd` into
 * `buffer` until `size` bytes are in or the file ends: the count read
 * (less than `size` only at the end of the file), or -1 with errno.
 *
 * od_write_all writes all `size` bytes of `data` at byte `offset` (-1: at
 * the end under O_APPEND): TRUE once every byte is written, FALSE with
 * errno when the system refuses a write (a full disk or the file-size
 * limit refuses the next write after a short one: ENOSPC, EFBIG), with as
 * much written as the system took.
 *
 * od_write_synced is od_write_all followed by fdatasync: TRUE only once the
 * data (and the file's length) are on the disk. */
long od_read_all(int fd, void *buffer, size_t size, long long offset);
int od_write_all(int fd, const void *data, size_t size, long long offset);
int od_write_synced(int fd, const void *data, size_t size, long long offset);

/* Personality operations: the one argument with which a personality's
 * hook is called (od_add_personality, od_default_personality). Status line
 * n (0 to 7) is drawn with OD_PERSONALITY_DRAW + n and refreshed with
 * OD_PERSONALITY_REFRESH + n; a hook ignores the operations it has no use
 * for. */
#define OD_PERSONALITY_DRAW 0      /* 0 to 7: draw status line n in full */
#define OD_PERSONALITY_LAST_LINE 7 /* the highest status line a hook draws */
#define OD_PERSONALITY_REFRESH 10  /* 10 to 17: rewrite the changing fields of line n, the one shown */
#define OD_PERSONALITY_SELECT 20   /* set the key_ bindings, od_page_statusline, extra hot keys */
#define OD_PERSONALITY_HOT_KEY 21  /* a hot key was pressed: od_last_hot; 0 there when acted on */
#define OD_PERSONALITY_DESELECT 22 /* undo what the select did (remove its hot keys) */

/* Status line and personalities */
void option_mps(void);
void od_set_statusline(int8_t n);
int od_set_personality(const char *name);
int od_add_personality(const char *name, uint8_t first_row, uint8_t last_row,
                       void (*hook)(uint8_t operation));
void pdef_standard(uint8_t operation);
void pdef_ra(uint8_t operation);
void pdef_wildcat(uint8_t operation);
void pdef_pcboard(uint8_t operation);

/* Configuration file */
void option_config(void);

/* Character set. The door's texts are in code page 437, the PC's
 * character set. od_cp437_to_utf8 writes the UTF-8 form of one such byte
 * into `utf8` (room for 4 bytes; no NUL is added) and returns its length,
 * 1 to 3: the character the PC draws for the byte, so 0x82 is U+00E9 (e
 * with an acute accent), 0xC4 U+2500 (a box line), and the control bytes
 * come out as the PC's glyphs too (0x0A is U+25D9): keep line ends apart.
 * For files and other programs; the caller's connection translates by
 * itself when od_caller_utf8 is set. Does not start the door. */
int od_cp437_to_utf8(unsigned char character, char *utf8);

/* The sysop's screen from another terminal
 *
 * A running door can be watched from any terminal of its own account or
 * root's: od_watch attaches that terminal as the door's sysop screen (the
 * local screen with the status line, and every key typed there a local
 * key, the sysop keys included), the way a terminal multiplexer attaches a
 * client. Each node listens on a Unix-domain socket of its own in the door
 * directory, made 0600, and checks every peer's credentials (SO_PEERCRED):
 * anyone but the door's account and root is refused with a message. A
 * socket left by a door that was killed is replaced. Only one watcher is
 * attached at a time: a second takes over, and the first is told so. The
 * caller's connection never reaches the socket, and a watcher that stops
 * reading never holds the door up (nothing more is drawn for it until it
 * has taken what it was sent). A shell the watcher starts (the dosshell
 * key) runs on a pseudo-terminal relayed to the watcher.
 *
 * od_watch_socket, before od_init, names the socket: `prefix` followed by
 * the node number, in the door directory ("URNA!.W" makes URNA!.W1 for
 * node 1). NULL or "" (the default): the door cannot be watched. When the
 * socket cannot be made, the door runs unwatched and logs why. */
void od_watch_socket(const char *prefix);

/* What od_watch_query learns of a running door. */
typedef struct {
    int node;
    int minutes_left;
    char want_chat;     /* the caller has paged the sysop and waits */
    char watched;       /* a watcher is attached */
    char user_name[36]; /* the caller, in the PC character set */
} od_watch_info;

/* Results of od_watch and od_watch_query; `message`, when not NULL, gets
 * a line for the sysop (up to `size` bytes with the NUL). */
#define OD_WATCH_DONE 0    /* detached (od_watch) or answered (od_watch_query) */
#define OD_WATCH_ENDED 1   /* the door closed the watch: ended, or another watcher took over */
#define OD_WATCH_NO_DOOR 2 /* no door listens there (nothing, or a dead door's socket) */
#define OD_WATCH_REFUSED 3 /* this account may not watch that door */
#define OD_WATCH_FAILED 4  /* no terminal, or an error of the system */
/* The key that detaches a watcher: Ctrl+] (as telnet's escape). */
#define OD_WATCH_DETACH_KEY 0x1D

/* Asks the door listening at `path` for its node, caller and time. */
int od_watch_query(const char *path, od_watch_info *info, char *message, size_t size);
/* Attaches this process's terminal (standard input and output) to the door
 * listening at `path` until the detach key, a closed terminal, the door's
 * end or a takeover. The terminal is given back as it was. The call stays
 * as it was when the watcher leaves, its time running on. */
int od_watch(const char *path, char *message, size_t size);

/* Shell */
int od_spawn(const char *command_line);
int od_spawnvpe(int mode, const char *path, char *const argv[], char *const envp[]);

#ifdef __cplusplus
}
#endif

#endif
