/*
 * Shared set-up for the kernel, status-line, log, page/chat and shell unit
 * tests: a fresh temporary directory, a fake clock, a door started by hand
 * (no drop file, no od_init) with the standard personality, and recorders
 * for the kernel's exits and messages. It is not a test itself.
 */
#ifndef URNA_TESTS_KERNEL_TEST_SUPPORT_H
#define URNA_TESTS_KERNEL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/log.h"
#include "kernel/page_chat.h"
#include "kernel/reentry.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace kt {

// 14:03:09 UTC on Monday 7 December 2026.
constexpr int32_t START = 1796652189;

inline int32_t fake_now = START;
inline uint32_t fake_ticks = 1000;
inline uint32_t tick_step = 0;  // added to the tick count on every read
// Calendar readings to hand out first, one per read, before fake_now.
inline std::deque<int32_t> scripted_now;

inline int32_t fake_calendar() {
    if (!scripted_now.empty()) {
        int32_t t = scripted_now.front();
        scripted_now.pop_front();
        fake_now = t;
    }
    return fake_now;
}
inline uint32_t fake_bios_ticks() { return fake_ticks += tick_step; }
inline const portico::platform::ClockSource FAKE_CLOCK{fake_calendar, fake_bios_ticks};

struct ExitCall {
    int errorlevel;
    char hang_up;
    int8_t reason;
};
inline std::vector<ExitCall> exits;
inline void record_exit(int errorlevel, char hang_up) {
    exits.push_back({errorlevel, hang_up, portico::run.kernel._exitreason});
}

inline std::vector<std::string> messages;
inline void record_message(const char *text) { messages.emplace_back(text ? text : "(null)"); }

// The texts the door shows by default, as the door's own wording.
inline void set_standard_texts() {
    ODControl &c = od_control;
    c.od_status_line[0] = "                                                                     [Node:     ";
    c.od_status_line[1] = "%s of %s at %u BPS";
    c.od_status_line[2] = "Security:        Time:                                               [F9]=Help ";
    c.od_time_left = "%d mins   ";
    c.od_sysop_next = "[SN] ";
    c.od_want_chat = "[Want-Chat]";
    c.od_no_keyboard = "[Keyboard]";
    c.od_help_text = "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";
    c.od_help_text2 = portico::standard_help_text2;
    c.od_time_warning = "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r";
    c.od_no_time = "\n\rSorry, you have used up all of your time for this session.\n\r\n\r";
    c.od_inactivity_warning =
        "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
    c.od_inactivity_timeout = "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
    c.od_before_chat = "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r";
    c.od_after_chat = "\n\rChat mode ended.\n\r\n\r";
    c.od_before_shell = "\n\rPlease wait a moment...\n\r";
    c.od_after_shell = "\n\r...Thanks for waiting\n\r\n\r";
    c.od_chat_reason = "               Why would you like to chat? (Blank line to cancel)\n\r";
    c.od_no_sysop = "\n\rSorry, the system operator is not available at this time.\n\r";
    c.od_press_key = "Press [Enter] to continue";
    c.od_paging = "\n\rPaging system operator for chat";
    c.od_no_response = " No response.\n\r\n\r";
    c.od_continue = "Continue? [Y/n/=]";
    c.od_continue_yes = 'y';
    c.od_continue_no = 'n';
    c.od_continue_nonstop = '=';
    static const char *const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 7; ++i) c.od_day[i] = days[i];
    for (int i = 0; i < 12; ++i) c.od_month[i] = months[i];
    for (int i = 0; i < 14; ++i) c.od_logfile_messages[i] = portico::_log_messages[i];
}

// The door started by hand in local mode, as od_init leaves it.
class DoorTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        char pattern[] = "/tmp/urna_kernel_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        fake_now = START;
        fake_ticks = 1000;
        tick_step = 0;
        scripted_now.clear();
        portico::platform::set_clock(&FAKE_CLOCK);
        exits.clear();
        messages.clear();
        start_door();
    }

    void TearDown() override {
        portico::serial::set_test_connection(nullptr);
        portico::kernel_exit_function = od_exit;
        portico::platform::set_clock(nullptr);
        if (chdir("/tmp") == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

    // Local mode, standard texts and keys, status line 0 drawn, timers set.
    void start_door() {
        using namespace portico;
        inited = 1;
        od_control.baud = 0;
        od_control.od_noexit = 1;
        od_control.od_disable = 0;
        od_control.od_inactivity = 200;
        od_control.od_inactive_warning = 10;
        od_control.user_timelimit = 60;
        od_control.user_security = 10;
        od_control.od_user_keyboard_on = 1;
        od_control.user_ansi = 0;
        od_control.user_avatar = 0;
        od_control.sysop_next = 0;
        od_control.user_wantchat = 0;
        od_control.od_local_input = nullptr;
        od_control.od_ker_exec = nullptr;
        od_control.od_cbefore_chat = od_control.od_cafter_chat = nullptr;
        od_control.od_cbefore_shell = od_control.od_cafter_shell = nullptr;
        od_control.od_update_status_now = 0;
        od_control.od_chat_active = 0;
        od_control.od_num_keys = 0;
        od_control.od_errorlevel[0] = 0;
        od_control.od_page_len = 15;
        od_control.od_chat_colour1 = 0x0C;
        od_control.od_chat_colour2 = 0x0F;
        od_control.od_continue_col = 0x0F;
        od_control.od_cur_attrib = -1;
        od_control.od_node = 1;
        strcpy(od_control.user_name, "Jane Caller");
        strcpy(od_control.user_location, "Springfield");
        strcpy(od_control.od_prog_name, "X");
        set_standard_texts();
        // In start-up's order: a fresh run state, then the key ring and the screen.
        reset_run_state();
        alloc_input_buffer(256);
        phys_init();
        personality_startup();
        kernel_start_timers(fake_now);
        kernel_exit_function = record_exit;
        od_control.od_time_msg_func = record_message;
        // The first pass, as the door's first output makes it.
        pass_at(fake_now);
    }

    // One kernel pass at calendar time t.
    static void pass_at(int32_t t) {
        fake_now = t;
        od_kernel();
    }

    // Every key waiting in the input buffer, with its source.
    static std::vector<std::pair<int, int>> drain_keys() {
        std::vector<std::pair<int, int>> keys;
        while (portico::keys_waiting() > 0) {
            int key = portico::get_char();
            keys.emplace_back(key, od_control.od_last_input);
        }
        return keys;
    }

    // The 80 characters of a screen row.
    static std::string row_text(int y) {
        std::string text;
        for (int x = 1; x <= portico::SCREEN_COLUMNS; ++x)
            text += static_cast<char>(portico::screen::cell_at(x, y).ch);
        return text;
    }

    // The attributes of a screen row.
    static std::vector<uint8_t> row_attrs(int y) {
        std::vector<uint8_t> attrs;
        for (int x = 1; x <= portico::SCREEN_COLUMNS; ++x)
            attrs.push_back(portico::screen::cell_at(x, y).attr);
        return attrs;
    }
};

// A door whose caller is on a capture connection (remote mode).
class RemoteDoorTest : public DoorTest {
  protected:
    portico::serial::CaptureConnection caller;

    void SetUp() override {
        DoorTest::SetUp();
        od_control.baud = 38400;
        od_control.user_ansi = 0;
        od_control.user_avatar = 0;
        portico::serial::set_test_connection(&caller);
    }
};

}  // namespace kt

#endif
