/*
 * Checks how lists of remote control entries become upload tables, and how those lists are kept in
 * a device's files. The table tests pass an IrLists to buildIrCodeTables together with a callback
 * that turns an event text into five bytes, then read single cells; an empty result string means
 * success. The file tests save and load lists in a temporary folder, where the outcome depends on
 * which files already exist. The last test splits one user entry into name, code and event.
 */
#include "domora/config/irlists.h"

#include <gtest/gtest.h>

#include "common/textfile.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

// Stands in for the event converter where events do not matter; its 255s equal the value of unset
// cells.
std::array<std::uint8_t, 5> noEvent(const std::string&) { return {255, 255, 255, 255, 255}; }

// The header of every table and the cells a test does not set stay 255.
TEST(IrTables, HeadersAndStandardButtonCodes) {
    IrLists l;
    // Button i goes to cell 4 + i, with the code's high byte in irmem and its low byte in irmem2.
    // Short codes are padded with zeros on the left, so 92 becomes 00 and 92.
    l.standard = {"+ {$2#5CAA}", "Volume {$2#92}", "Off", "Long {$2#12345}"};
    UploadTables t;
    ASSERT_EQ(buildIrCodeTables(l, 55, 3, noEvent, t), "");
    const std::uint8_t ids[14] = {0x70, 0x78, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    for (std::size_t i = 0; i < 14; ++i) {
        const auto& tab = *t.irTables()[i];
        EXPECT_EQ(tab[0], 254);
        EXPECT_EQ(tab[1], 55);
        EXPECT_EQ(tab[2], 3);
        EXPECT_EQ(tab[3], ids[i]);
    }
    EXPECT_EQ(t.irmem[4], 0x5C);
    EXPECT_EQ(t.irmem2[4], 0xAA);
    EXPECT_EQ(t.irmem[5], 0x00);
    EXPECT_EQ(t.irmem2[5], 0x92);
    EXPECT_EQ(t.irmem[6], 255);  // a button without a code keeps its place
    EXPECT_EQ(t.irmem[7], 0x12); // digits beyond the fourth are ignored
    EXPECT_EQ(t.irmem2[7], 0x34);
    EXPECT_EQ(t.irmem[8], 255);
    EXPECT_EQ(t.irextdevm[4], 255);
}

TEST(IrTables, ExternalCodesUserFunctionsAndTheirEvents) {
    IrLists l;
    // An external code has six bytes, one in each irextdev table, and its remote type goes to
    // irextdevm. 1A2B is padded on the left to 00 00 00 00 1A 2B; of the fifteen digits of the
    // other code the first twelve are used.
    l.external = {"TV on {$3#1A2B}", "Amp {$11#123456789ABCDEF}"};
    // Makes one function more than fits, so that the last must be dropped. The digits are read as
    // hex: "100" gives the bytes 01 and 00.
    for (int k = 0; k < 217; ++k)
        l.user.push_back("F" + std::to_string(k) + "{$2#" + std::to_string(100 + k) + "}[E" + std::to_string(k) + "]");
    std::vector<std::string> asked;
    // Records the bracketed texts in the order they are asked for and returns the running count as
    // the last byte, which ties each event cell to its call: function 215 is call 216 and lands in
    // cell 219.
    auto events = [&](const std::string& e) {
        asked.push_back(e);
        return std::array<std::uint8_t, 5>{9, 1, 2, 3, static_cast<std::uint8_t>(asked.size())};
    };
    UploadTables t;
    ASSERT_EQ(buildIrCodeTables(l, 1, 2, events, t), "");
    EXPECT_EQ(t.irextdevm[4], 3);
    const std::uint8_t tv[6] = {0, 0, 0, 0, 0x1A, 0x2B}, amp[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (std::size_t b = 0; b < 6; ++b) {
        EXPECT_EQ(t.irextdev[b][4], tv[b]) << b;
        EXPECT_EQ(t.irextdev[b][5], amp[b]) << b;
    }
    EXPECT_EQ(t.irextdevm[5], 11);
    // User function k at 40 + k, its event at 4 + k; only 216 fit.
    EXPECT_EQ(t.irmem[40], 0x01);
    EXPECT_EQ(t.irmem2[40], 0x00);
    EXPECT_EQ(t.irmem2[255], 0x15); // function 215: code 315
    EXPECT_EQ(asked.size(), 216u);
    EXPECT_EQ(asked[0], "E0");
    EXPECT_EQ(t.ireventaliase[4], 9);
    EXPECT_EQ(t.ireventalias[3][4], 1);
    EXPECT_EQ(t.ireventalias[3][219], 216);
    EXPECT_EQ(t.ireventaliase[220], 255);
}

TEST(IrTables, ABadEntryChangesNothingAndIsNamed) {
    UploadTables t;
    // A marker to detect early writes: a build that filled in headers before checking the entries
    // would turn cell 0 into 254.
    t.irmem.fill(7);
    const struct {
        IrLists lists;
        const char* named;
    } cases[] = {
        {{{}, {}, {"TV {$x#1A}"}, {}}, "TV {$x#1A}"},
        {{{}, {}, {"TV {$255Unknown Remote Type}"}, {}}, "TV {$255Unknown Remote Type}"},
        {{{"Cancel {$2#3G3}"}, {}, {}, {}}, "Cancel {$2#3G3}"},
        {{{}, {"Stop{$1#}"}, {}, {}}, "Stop{$1#}"},
        {{std::vector<std::string>(37, "X {$2#1}"), {}, {}, {}}, "37 standard buttons"},
    };
    // The entries fail for a missing type number, a missing code, a digit that is not hex, or too
    // many buttons. User functions start at cell 40, so a 37th button, at 4 + 36, would land on
    // the first of them.
    for (const auto& c : cases) {
        const std::string e = buildIrCodeTables(c.lists, 1, 2, noEvent, t);
        EXPECT_NE(e.find(c.named), std::string::npos) << e;
        EXPECT_EQ(t.irmem[0], 7);
    }
}

TEST(IrLists, FilesOfADevice) {
    support::TempDir dir;
    IrLists l = defaultIrLists();
    EXPECT_EQ(l.standard.size(), 24u);
    EXPECT_EQ(l.user.size(), 21u);
    // Without files: the user list grows by "User #22" .. "User #225".
    loadirevents(dir.path(), "Hall", l);
    EXPECT_EQ(l.user.size(), 225u);
    EXPECT_EQ(l.user.back(), "User #225");
    std::vector<std::string> standard = {"kept"};
    // A missing file returns false and must leave the caller's list as it was.
    EXPECT_FALSE(getircodes(dir.path(), "Hall", standard));
    EXPECT_EQ(standard, std::vector<std::string>{"kept"});

    ASSERT_EQ(saveircodes(dir.path(), "Hall", {"Cancel {$2#3E3}", "1 {$2#380}"}), "");
    EXPECT_EQ(common::readFile(dir.path() / "ir/Hall.txt"),
              "DONT CHANGE THIS FILE MANUALLY Remote controller definition for:Hall\r\nCancel {$2#3E3}\r\n1 "
              "{$2#380}\r\n");
    // Loading replaces the old content of the list and skips the heading line that saving put in
    // front.
    ASSERT_TRUE(getircodes(dir.path(), "Hall", standard));
    EXPECT_EQ(standard, (std::vector<std::string>{"Cancel {$2#3E3}", "1 {$2#380}"}));

    // ".ext" without ".mac": one macro per external code.
    ASSERT_EQ(saveIrList(dir.path(), "Hall", ".ext", {"TV {$3#1A2B}", "Amp {$2#1}"}), "");
    ASSERT_EQ(saveIrList(dir.path(), "Hall", ".usr", {"Only{$2#1}"}), "");
    IrLists m = defaultIrLists();
    loadirevents(dir.path(), "Hall", m);
    EXPECT_EQ(m.external, (std::vector<std::string>{"TV {$3#1A2B}", "Amp {$2#1}"}));
    EXPECT_EQ(m.macros, m.external);
    // The list is filled up to 225 only when there is no ".usr" file; a saved list of one stays at
    // one.
    EXPECT_EQ(m.user, std::vector<std::string>{"Only{$2#1}"});
    // A name that leads out of the folder throws instead of returning an error text.
    EXPECT_THROW(saveircodes(dir.path(), "../Hall", {}), std::runtime_error);
}

TEST(IrLists, UserEntryParts) {
    const struct {
        const char* entry;
        UserEntry want;
    } cases[] = {
        {"Play/Pause{$2#399}", {"Play/Pause", "#399", ""}},
        {"Lamp{$1#5CC2}[Kitchen lights on]", {"Lamp", "#5CC2", "Kitchen lights on"}},
        {"User #22", {"User #22", "", ""}},
        {"Ext{$2#1}[lExtDev-3-O-1-1]", {"Ext", "#1", "lExtDev-3-O-1-1"}},
    };
    // The code part keeps its "#" but loses the "$" and type number; parts an entry lacks come
    // back empty.
    for (const auto& c : cases) {
        const UserEntry u = splitUserEntry(c.entry);
        EXPECT_EQ(u.name, c.want.name) << c.entry;
        EXPECT_EQ(u.code, c.want.code) << c.entry;
        EXPECT_EQ(u.event, c.want.event) << c.entry;
    }
}

} // namespace
