// EXITINFO.BBS: the kind chosen by size, the round trip of every size class
// with the gaps and bytes beyond the record left as they were, fields at
// their offsets, the string conversions, and reading and writing the file.
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "startup_fixture.h"

using namespace st;
namespace ei = portico::exitinfo;

namespace {

class Exitinfo : public StartupTest {};

// Every byte from 1 to 5: each length byte is a valid length and no string
// holds a NUL, so reading and writing back must give the same bytes.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = (uint8_t)(i % 5 + 1);
    return b;
}

uint16_t u16_at(const std::vector<uint8_t> &b, size_t off) { return (uint16_t)(b[off] | b[off + 1] << 8); }

void put_u16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
    b[off] = (uint8_t)v;
    b[off + 1] = (uint8_t)(v >> 8);
}

std::string string_at(const std::vector<uint8_t> &b, size_t off) {
    return std::string((const char *)&b[off + 1], b[off]);
}

void put_string(std::vector<uint8_t> &b, size_t off, const std::string &s) {
    b[off] = (uint8_t)s.size();
    memcpy(&b[off + 1], s.data(), s.size());
}

// Offset of the first byte that differs, -1 when none does.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return (long)i;
    return a.size() == b.size() ? -1 : (long)std::min(a.size(), b.size());
}

TEST_F(Exitinfo, SizeClassesRoundTripWithGapsAndTailPreserved) {
    struct Case {
        size_t size;
        int8_t type;
        char ra_info;
        size_t written;  // bytes of the record written back
    };
    const Case cases[] = {
        {452, OD_INFO_EXITINFO, 0, 476},       {476, OD_INFO_EXITINFO, 0, 476},
        {480, OD_INFO_QBBS_EXITINFO, 0, 644},  {1000, OD_INFO_QBBS_EXITINFO, 0, 644},
        {1493, OD_INFO_RA_EXITINFO, 1, 1493},  {2000, OD_INFO_RA_EXITINFO, 1, 1493},
        {2363, OD_INFO_RA2_EXITINFO, 1, 2363}, {3000, OD_INFO_RA2_EXITINFO, 1, 2363},
    };
    for (const Case &c : cases) {
        reset_state();
        std::vector<uint8_t> file = pattern(c.size);
        ASSERT_TRUE(ei::parse(file.data(), file.size())) << c.size;
        EXPECT_EQ(od_control.od_info_type, c.type) << c.size;
        EXPECT_EQ(od_control.od_ra_info, c.ra_info) << c.size;
        EXPECT_EQ(od_control.od_extended_info, 1) << c.size;
        // The basic record's time left is written, not read: give it the file's value.
        if (c.type != OD_INFO_RA2_EXITINFO) od_control.user_timelimit = (int16_t)u16_at(file, 435);

        std::vector<uint8_t> out = file;
        ASSERT_TRUE(ei::overlay(&out)) << c.size;
        std::vector<uint8_t> expect = file;
        if (expect.size() < c.written) {
            // A short basic record grows to 476 bytes; its missing end reads as 0.
            expect.resize(c.written, 0);
        }
        EXPECT_EQ(out.size(), std::max(c.size, c.written)) << c.size;
        EXPECT_EQ(first_difference(out, expect), -1) << "size " << c.size;
    }
}

TEST_F(Exitinfo, KindBoundaries) {
    struct Case {
        size_t size;
        int8_t type;
    };
    const Case cases[] = {{451, OD_INFO_CHAINTXT},       {452, OD_INFO_EXITINFO},
                          {476, OD_INFO_EXITINFO},       {477, OD_INFO_QBBS_EXITINFO},
                          {1492, OD_INFO_QBBS_EXITINFO}, {1493, OD_INFO_RA_EXITINFO},
                          {2362, OD_INFO_RA_EXITINFO},   {2363, OD_INFO_RA2_EXITINFO}};
    for (const Case &c : cases) {
        reset_state();
        od_control.od_info_type = OD_INFO_CHAINTXT;
        std::vector<uint8_t> zeros(c.size, 0);
        EXPECT_EQ(ei::parse(zeros.data(), zeros.size()), c.type != OD_INFO_CHAINTXT) << c.size;
        EXPECT_EQ(od_control.od_info_type, c.type) << c.size;
    }
}

TEST_F(Exitinfo, SmallerThanTheSmallestRecordIsIgnored) {
    std::vector<uint8_t> file = pattern(451);
    od_control.od_info_type = OD_INFO_CHAINTXT;
    od_control.user_attribute = 0x04;
    EXPECT_FALSE(ei::parse(file.data(), file.size()));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CHAINTXT);
    EXPECT_EQ(od_control.od_extended_info, 0);
    EXPECT_EQ(od_control.od_page_pausing, 1);  // still taken from the caller's bits
    std::vector<uint8_t> out = file;
    EXPECT_FALSE(ei::overlay(&out));
    EXPECT_EQ(out, file);
}

TEST_F(Exitinfo, FieldsAtTheirOffsets) {
    // Basic record.
    std::vector<uint8_t> b(476, 0);
    put_u16(b, 0, 38400);
    put_string(b, 241, "Jane Caller");
    put_string(b, 277, "Oslo");
    b[360] = 0x08 | 0x04;    // ANSI, page pausing
    b[392] = 0x02;           // AVATAR
    put_u16(b, 375, 65535);  // calls, zero-extended into 32 bits
    put_u16(b, 387, 12);
    put_string(b, 453, "10:30");
    b[475] = 1;
    ASSERT_TRUE(ei::parse(b.data(), b.size()));
    EXPECT_EQ(od_control.baud, 38400u);
    EXPECT_STREQ(od_control.user_name, "Jane Caller");
    EXPECT_STREQ(od_control.user_location, "Oslo");
    EXPECT_EQ(od_control.user_numcalls, 65535u);
    EXPECT_EQ(od_control.user_ansi, 1);
    EXPECT_EQ(od_control.user_avatar, 1);
    EXPECT_EQ(od_control.od_page_pausing, 1);
    EXPECT_STREQ(od_control.user_timeofcreation, "10:30");
    EXPECT_EQ(od_control.user_wantchat, 1);

    od_control.user_timelimit = 25;
    od_control.user_time_used = 40;
    od_control.user_numcalls = 0x12345;  // only the low 16 bits are stored
    od_control.baud = 1200;              // the rate is never written back
    snprintf(od_control.user_name, sizeof od_control.user_name, "Al");
    std::vector<uint8_t> out = b;
    ASSERT_TRUE(ei::overlay(&out));
    EXPECT_EQ(u16_at(out, 435), 25);
    EXPECT_EQ(u16_at(out, 387), 40);
    EXPECT_EQ(u16_at(out, 375), 0x2345);
    EXPECT_EQ(u16_at(out, 0), 38400);
    EXPECT_EQ(string_at(out, 241), "Al");
    EXPECT_EQ(out[244], 'n');  // characters after the new length stay as they were

    // Full record.
    reset_state();
    std::vector<uint8_t> f(2363, 0);
    put_u16(f, 0, 38400);
    put_string(f, 507, "handle");
    f[697] = 0x70, f[698] = 0x11, f[699] = 0x01;  // 70000 calls
    put_u16(f, 1293, 44);
    f[2263] = 3;  // status line 3, counted from 1
    f[2276] = 1;
    ASSERT_TRUE(ei::parse(f.data(), f.size()));
    EXPECT_EQ(od_control.baud, 38400u);
    EXPECT_STREQ(od_control.user_handle, "handle");
    EXPECT_EQ(od_control.user_numcalls, 70000u);
    EXPECT_EQ(od_control.user_timelimit, 44);
    EXPECT_EQ(od_control.user_rip, 1);
    EXPECT_EQ(portico::run.status.ra_status_to_set, 2);

    od_control.od_current_statusline = 4;
    std::vector<uint8_t> keep = f;
    portico::run.status._ra_status = 0;
    ASSERT_TRUE(ei::overlay(&keep));
    EXPECT_EQ(keep[2263], 3);  // the personality does not use it: left as read
    portico::run.status._ra_status = 1;
    ASSERT_TRUE(ei::overlay(&keep));
    EXPECT_EQ(keep[2263], 5);
    portico::run.status._ra_status = 0;

    // Kind 8: the menu stack below its pointer and the current menu.
    reset_state();
    std::vector<uint8_t> m(644, 0);
    m[454] = 2;
    put_string(m, 455, "MAIN");
    put_string(m, 464, "FILES");
    put_string(m, 635, "DOORS");
    ASSERT_TRUE(ei::parse(m.data(), m.size()));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_QBBS_EXITINFO);
    EXPECT_EQ(od_control.user_menustackpointer, 2);
    EXPECT_STREQ(od_control.user_menustack[0], "MAIN");
    EXPECT_STREQ(od_control.user_menustack[1], "FILES");
    EXPECT_STREQ(od_control.user_menustack[2], "DOORS");
}

// Bytes that do not read back as they were (length bytes beyond their
// string, NULs inside strings, menu entries past the pointer): what the
// door did not change during the call goes back exactly as the BBS wrote
// it, and what it changed (the time used, the security after a lock-out,
// the chat flag) is the only difference.
TEST_F(Exitinfo, OnlyWhatTheDoorChangedIsWritten) {
    struct Case {
        size_t size;
        size_t time_used, security, wantchat;  // offsets in the file
    };
    const Case cases[] = {
        {476, 387, 373, 475},
        {644, 387, 373, 453},
        {1493, 387, 373, 475},
        {2363, 721, 691, 1317},
    };
    for (const Case &c : cases) {
        reset_state();
        std::vector<uint8_t> file(c.size);
        for (size_t i = 0; i < file.size(); ++i) file[i] = (uint8_t)((i * 97 + 13) % 256);
        file[c.wantchat] = 0;
        ASSERT_TRUE(ei::parse(file.data(), file.size())) << c.size;
        // The basic record's time left is written, not read: give it the file's value.
        if (c.size != 2363) od_control.user_timelimit = (int16_t)u16_at(file, 435);
        std::vector<uint8_t> out = file;
        ASSERT_TRUE(ei::overlay(&out)) << c.size;
        EXPECT_EQ(first_difference(out, file), -1) << "unchanged, size " << c.size;

        reset_state();
        ASSERT_TRUE(ei::parse(file.data(), file.size())) << c.size;
        if (c.size != 2363) od_control.user_timelimit = (int16_t)u16_at(file, 435);
        od_control.user_time_used = (uint16_t)(od_control.user_time_used + 5);
        od_control.user_security = 0;
        od_control.user_wantchat = 1;
        out = file;
        ASSERT_TRUE(ei::overlay(&out)) << c.size;
        std::vector<uint8_t> expect = file;
        put_u16(expect, c.time_used, (uint16_t)(u16_at(file, c.time_used) + 5));
        put_u16(expect, c.security, 0);
        expect[c.wantchat] = 1;
        EXPECT_EQ(first_difference(out, expect), -1) << "changed, size " << c.size;
    }
}

TEST_F(Exitinfo, DamagedLengthsAndPointersStayInBounds) {
    std::vector<uint8_t> b(476, 0);
    put_string(b, 241, "Name");
    b[241] = 40;  // longer than string[35]
    b[6] = 255;
    ASSERT_TRUE(ei::parse(b.data(), b.size()));
    EXPECT_STREQ(od_control.user_name, "");
    EXPECT_STREQ(od_control.system_last_caller, "");

    reset_state();
    std::vector<uint8_t> m(700, 0xFF);  // menu pointer -1, every length 255
    ASSERT_TRUE(ei::parse(m.data(), m.size()));
    std::vector<uint8_t> out = m;
    ASSERT_TRUE(ei::overlay(&out));
    EXPECT_EQ(out.size(), 700u);
    EXPECT_EQ(out[454], 0xFF);
    EXPECT_TRUE(std::equal(out.begin() + 644, out.end(), m.begin() + 644));
}

// The menu-stack pointer is the BBS's: whatever byte it wrote goes back
// unchanged. The door itself reads and writes only the 20 entries the
// record holds, with the current menu after the last of them.
TEST_F(Exitinfo, MenuStackPointerOutOfRangeIsKept) {
    for (uint8_t pointer : {25, 100, 0x80, 0xFF}) {
        reset_state();
        std::vector<uint8_t> m(644, 0);
        m[454] = pointer;
        for (int k = 0; k < 20; ++k) put_string(m, 455 + k * 9, "M" + std::to_string(k));
        put_string(m, 635, "CURRENT");
        ASSERT_TRUE(ei::parse(m.data(), m.size()));
        EXPECT_EQ((uint8_t)od_control.user_menustackpointer, pointer);
        bool beyond = pointer < 0x80;
        EXPECT_STREQ(od_control.user_menustack[0], beyond ? "M0" : "CURRENT") << (int)pointer;
        if (beyond) {
            EXPECT_STREQ(od_control.user_menustack[19], "M19");
        }
        EXPECT_STREQ(od_control.user_menustack[beyond ? 20 : 0], "CURRENT");
        std::vector<uint8_t> out = m;
        ASSERT_TRUE(ei::overlay(&out));
        EXPECT_EQ(first_difference(out, m), -1) << (int)pointer;
    }
    // Within range the pointer the door holds is the one written.
    reset_state();
    std::vector<uint8_t> m(644, 0);
    m[454] = 3;
    ASSERT_TRUE(ei::parse(m.data(), m.size()));
    od_control.user_menustackpointer = 1;
    snprintf(od_control.user_menustack[1], 9, "DOORS");
    std::vector<uint8_t> out = m;
    ASSERT_TRUE(ei::overlay(&out));
    EXPECT_EQ(out[454], 1);
    EXPECT_EQ(string_at(out, 635), "DOORS");
}

TEST_F(Exitinfo, PascalStringConversions) {
    uint8_t s[10];
    memset(s, 'x', sizeof s);
    portico::c2pasc(s, 8, "ABCDEFGHIJK");
    EXPECT_EQ(s[0], 8);
    EXPECT_EQ(std::string((char *)s + 1, 8), "ABCDEFGH");
    EXPECT_EQ(s[9], 'x');
    portico::c2pasc(s, 8, "AB");
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[3], 'C');  // the rest of the string is left

    char text[10];
    portico::pasc2c(text, s, 8);
    EXPECT_STREQ(text, "AB");
    s[0] = 9;
    portico::pasc2c(text, s, 8);
    EXPECT_STREQ(text, "");
}

TEST_F(Exitinfo, ReadAndWriteTheFileBesideTheDropFile) {
    std::filesystem::create_directory("node1");
    std::vector<uint8_t> file = pattern(1000);
    put_u16(file, 387, 10);
    write_file("node1/exitinfo.bbs", std::string(file.begin(), file.end()));
    snprintf(portico::exitpath, sizeof portico::exitpath, "node1");
    portico::read_exitinfo();
    ASSERT_EQ(od_control.od_info_type, OD_INFO_QBBS_EXITINFO);
    od_control.user_time_used = 17;
    // Written into the file itself: a hard link sees the change, the mode
    // stays, and bytes the BBS added beyond the record since start-up stay.
    chmod("node1/exitinfo.bbs", 0660);
    ASSERT_EQ(link("node1/exitinfo.bbs", "node1/other.lnk"), 0);
    {
        FILE *f = fopen("node1/exitinfo.bbs", "ab");
        fputs("TAIL", f);
        fclose(f);
    }
    ASSERT_EQ(portico::write_exitinfo(), portico::drop::WriteBack::Written);
    std::string after = read_file("node1/exitinfo.bbs");
    ASSERT_EQ(after.size(), 1004u);
    EXPECT_EQ((uint8_t)after[387], 17);
    EXPECT_EQ(after.substr(644), std::string(file.begin() + 644, file.end()) + "TAIL");
    EXPECT_EQ(read_file("node1/other.lnk"), after);
    struct stat sb;
    ASSERT_EQ(stat("node1/exitinfo.bbs", &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0660u);

    // Write-protected since start-up: refused, left as it was.
    reset_state();
    snprintf(portico::exitpath, sizeof portico::exitpath, "node1");
    portico::read_exitinfo();
    chmod("node1/exitinfo.bbs", 0444);
    od_control.user_time_used = 99;
    EXPECT_EQ(portico::write_exitinfo(), portico::drop::WriteBack::Failed);
    EXPECT_EQ(read_file("node1/exitinfo.bbs"), after);
    chmod("node1/exitinfo.bbs", 0660);

    // The file vanished before the exit: the write-back fails, and the
    // file is not made again.
    reset_state();
    snprintf(portico::exitpath, sizeof portico::exitpath, "node1");
    portico::read_exitinfo();
    std::filesystem::remove("node1/exitinfo.bbs");
    std::filesystem::remove("node1/other.lnk");
    EXPECT_EQ(portico::write_exitinfo(), portico::drop::WriteBack::Failed);
    EXPECT_FALSE(std::filesystem::exists("node1/exitinfo.bbs"));

    // No file at all.
    reset_state();
    portico::read_exitinfo();
    EXPECT_EQ(od_control.od_extended_info, 0);
}

}  // namespace
