/*
 * Shared set-up for the terminal and serial unit tests: a door layer that is
 * "started" without od_init (the run flag set, the key buffer allocated),
 * a fresh temporary working directory, a quiet kernel (carrier and time
 * checks off) and a capture connection standing in for the caller. The
 * local screen may be the real grid or a placeholder; tests that read it
 * ask local_screen_is_real() first.
 */
#ifndef URNA_TESTS_TERMINAL_FIXTURE_H
#define URNA_TESTS_TERMINAL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace urna_test {

inline const char *const default_colour_words[12] = {"BLACK", "BLUE",    "GREEN",  "CYAN",
                                                     "RED",   "MAGENTA", "YELLOW", "WHITE",
                                                     "BROWN", "GREY",    "BRIGHT", "FLASHING"};

enum class Mode { Plain, Ansi, Avatar };

class DoorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/urna_terminal_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(chdir(directory_.c_str()), 0);

        od_control.baud = 38400;
        od_control.od_com_handle = -1;
        od_control.od_disable = DIS_CARRIERDETECT | DIS_TIMEOUT;
        od_control.user_timelimit = 60;
        od_control.od_inactivity = 0;
        od_control.od_user_keyboard_on = 1;
        od_control.od_cur_attrib = -1;
        od_control.od_full_colour = 0;
        od_control.od_error = 0;
        od_control.od_colour_char = '@';
        od_control.od_colour_delimiter = '`';
        for (int i = 0; i < 12; ++i) strcpy(od_control.od_colour_names[i], default_colour_words[i]);
        od_control.od_always_clear = 0;
        od_control.user_attribute = 0;
        od_control.od_extended_info = 0;
        od_control.od_info_type = OD_INFO_DORINFO;
        od_control.user_rip = 0;
        od_control.od_default_rip_win = 0;
        set_mode(Mode::Ansi);

        portico::inited = 1;
        ASSERT_TRUE(portico::alloc_input_buffer(256));
        portico::phys_init();
        portico::serial::set_test_connection(&caller_);
        caller_.sent.clear();
    }

    void TearDown() override {
        portico::serial::set_test_connection(nullptr);
        if (chdir("/") == 0) {
            std::string command = "rm -rf '" + directory_ + "'";
            (void)!system(command.c_str());
        }
    }

    static void set_mode(Mode mode) {
        od_control.user_ansi = mode == Mode::Ansi;
        od_control.user_avatar = mode == Mode::Avatar;
    }

    // True when the local screen grid is the real one (not a placeholder).
    static bool local_screen_is_real() {
        portico::TextInfo before;
        portico::phys_gettextinfo(&before);
        portico::phys_setattrib(0x5A);
        portico::TextInfo after;
        portico::phys_gettextinfo(&after);
        portico::phys_setattrib(before.attribute);
        return after.attribute == 0x5A;
    }

    // The local attribute now in force.
    static int local_attribute() {
        portico::TextInfo info;
        portico::phys_gettextinfo(&info);
        return info.attribute;
    }

    // Characters of screen row `y` from column `x`, `count` of them.
    static std::string local_text(int x, int y, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (char)portico::screen::cell_at(x + i, y).ch;
        return text;
    }

    // Feeds keys into the ring buffer as the kernel would.
    static void feed_keys(const std::string &keys, char local = 0) {
        for (char key : keys) portico::add_to_buffer(key, local);
    }

    portico::serial::CaptureConnection caller_;
    std::string directory_;
};

}  // namespace urna_test

#endif
