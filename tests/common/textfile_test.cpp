#include "common/textfile.h"
#include "support/files.h"
#include "support/fulldisk.h"
#include "support/hostilefiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

class TextFile : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string bytesOf(const std::string& name) { return common::readFile(dir_ / name).value_or("<missing>"); }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }
    support::TempDir tmp_{"textfile"};
    fs::path dir_ = tmp_.path();
};

TEST(SplitLines, LineEnds) {
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\r\nb\r\n\r\n", {"a", "", "b", ""}},
        {"", {}},
        {"\r\n", {""}},
        {"x\ry\r\n", {"x\ry"}},
        {"\xA3\xF3\x64\x9F\r\n", {"\xA3\xF3\x64\x9F"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(common::splitLines(text), expected);
}

TEST_F(TextFile, MissingFileReadsAsNothing) {
    EXPECT_FALSE(common::readLines(dir_ / "none.cfg").has_value());
    EXPECT_EQ(common::readLine(dir_ / "none.cfg", 0, "def"), "def");
    EXPECT_EQ(common::readIntLine(dir_ / "none.cfg", 0, 1, 100, 42), 42);
    // A folder is no file either.
    EXPECT_FALSE(common::readLines(dir_).has_value());
}

// A stamp is of a file that is there; a file replaced has another.
TEST_F(TextFile, AStampIsOfAFileThatIsThere) {
    EXPECT_FALSE(common::stampOf(dir_ / "none.cfg").has_value());
    ASSERT_TRUE(common::writeLines(dir_ / "a.cfg", {"12"}, common::Durability::Snapshot));
    const auto first = common::stampOf(dir_ / "a.cfg");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 4);
    EXPECT_EQ(common::stampOf(dir_ / "a.cfg"), first);
    ASSERT_TRUE(common::writeLines(dir_ / "a.cfg", {"12"}, common::Durability::Snapshot));
    EXPECT_NE(common::stampOf(dir_ / "a.cfg"), first);
}

// Every installation file a program reads, in place of which stands a file
// that never ends or is no text: each read ends with nothing and a message
// naming the file, and none takes the file's size in memory.
TEST_F(TextFile, HostileFilesAreRefusedWithTheirName) {
    const std::vector<std::string> names = {
        "55-3.oex", "55-3.pgm", "55-3.adv", "55-3.acc", "55-3.dex", "55-3.cal", "55-3.pro", "55-3.dev", "000100.dcf",
        "temperatures.cfg", "ADCSensorTypes.txt", "AdcNames.txt", "OutputNames.txt", "SensorNames.txt",
        "eventsmatrix.cfg", "Linkora.cfg", "hsh.cfg", "hsh.cfg0",
        // The programs' own settings.
        "email.cfg", "emailkey.cfg", "emailblacklist.cfg", "sms.cfg", "sms.body", "webdrop.pwd", "domora.runs",
        "ftp.runs_", "tcpevent.cfg", "autoquery.cfg", "wdtkill.cfg", "winamp.usr"};
    std::vector<std::string> reported;
    common::setRefusalReporter([&](const std::string& text) { reported.push_back(text); });
    const long before = support::peakMemoryKb();
    for (const auto& hostile : support::hostileFiles()) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(hostile.kind) + " as " + name);
            const fs::path file = dir_ / name;
            hostile.make(file);
            std::string error;
            EXPECT_FALSE(common::readLines(file, &error).has_value());
            EXPECT_NE(error.find("Error reading " + file.string() + ": "), std::string::npos) << error;
            if (std::string(hostile.kind) == "60 MB file") {
                EXPECT_EQ(error, "Error reading " + file.string() + ": " + std::to_string(fs::file_size(file)) +
                                     " bytes, more than the 1048576 bytes this file may hold");
            }
            // Without an error text, the reporter says it.
            reported.clear();
            EXPECT_FALSE(common::readFile(file).has_value());
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0], error);
            fs::remove(file);
        }
    }
    common::setRefusalReporter({});
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(support::peakMemoryKb() - before, 16 * 1024);
    }
}

// Any other file read whole has a wide bound but is never a pipe or a
// device; a folder or a missing file is simply nothing, without a message.
TEST_F(TextFile, OnlyRegularFilesAreRead) {
    std::vector<std::string> reported;
    common::setRefusalReporter([&](const std::string& text) { reported.push_back(text); });
    const auto hostile = support::hostileFiles();
    for (const std::size_t i : {0u, 1u}) {
        hostile[i].make(dir_ / "Outputs.evt");
        EXPECT_FALSE(common::readLines(dir_ / "Outputs.evt").has_value()) << hostile[i].kind;
    }
    EXPECT_EQ(reported, (Lines{"Error reading " + (dir_ / "Outputs.evt").string() + ": not a regular file",
                               "Error reading " + (dir_ / "Outputs.evt").string() + ": not a regular file"}));
    reported.clear();
    hostile[4].make(dir_ / "Outputs.evt");
    EXPECT_EQ(common::readLines(dir_ / "Outputs.evt").value_or(Lines{}).size(), 1u);
    EXPECT_FALSE(common::readLines(dir_ / "none.evt").has_value());
    EXPECT_FALSE(common::readLines(dir_).has_value());
    EXPECT_TRUE(reported.empty());
    // A settings file with Polish letters and tabs is text.
    put("55-3.oex", "\xA3\xF3" "d\x9F\tx\r\n");
    EXPECT_EQ(common::readLines(dir_ / "55-3.oex"), (Lines{"\xA3\xF3" "d\x9F\tx"}));
    common::setRefusalReporter({});
}

TEST_F(TextFile, NumbersFallBackToDefault) {
    put("x.cfg", "15\r\n15 \r\n999\nabc\n$1F");
    const auto path = dir_ / "x.cfg";
    EXPECT_EQ(common::readIntLine(path, 0, 1, 100, 7), 15);
    EXPECT_EQ(common::readIntLine(path, 1, 1, 100, 7), 7);  // trailing blank
    EXPECT_EQ(common::readIntLine(path, 2, 1, 100, 7), 7);  // out of bounds
    EXPECT_EQ(common::readIntLine(path, 3, 1, 100, 7), 7);  // damaged
    EXPECT_EQ(common::readIntLine(path, 4, 1, 100, 7), 31); // last line without line end
    EXPECT_EQ(common::readIntLine(path, 5, 1, 100, 7), 7);  // past the end
    EXPECT_EQ(common::readLine(path, 4), "$1F");
    EXPECT_EQ(common::readLine(path, 5, "d"), "d");
}

// Durable and Snapshot differ only in what reaches the disk before a crash:
// what a reader sees, the mode and the leftovers must be the same.
constexpr common::Durability kBoth[] = {common::Durability::Durable, common::Durability::Snapshot};

TEST_F(TextFile, WriteLinesUsesCrlfAndLeavesNoWorkingFile) {
    for (const auto d : kBoth) {
        SCOPED_TRACE(int(d));
        ASSERT_TRUE(common::writeLines(dir_ / "out.txt", {"a", "", "\xB9"}, d));
        EXPECT_EQ(bytesOf("out.txt"), "a\r\n\r\n\xB9\r\n");
        ASSERT_TRUE(common::writeLines(dir_ / "out.txt", {}, d));
        EXPECT_EQ(bytesOf("out.txt"), "");
        EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    }
}

// An existing file's mode is kept. A link at the name is replaced by the
// new file, which takes the mode of a new file, never its target's; the
// target outside keeps its bytes, its time and its mode.
TEST_F(TextFile, ReplaceKeepsModeOfExistingFileNotOfALinksTarget) {
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_TRUE(common::replaceFileAtomically(dir_ / "fresh.cfg", "new", common::Durability::Snapshot));
    const auto fresh = fs::status(dir_ / "fresh.cfg").permissions();
    ASSERT_NE(fresh, ownerOnly);
    support::TempDir elsewhere("textfile-outside");
    const fs::path outside = elsewhere.path() / "target";
    for (const bool link : {false, true})
        for (const auto d : kBoth) {
            SCOPED_TRACE(std::string(link ? "a link, " : "a file, ") + std::to_string(int(d)));
            const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
            if (link) {
                support::makeOdd(support::OddKind::LinkOutside, dir_ / "key.cfg", outside);
                fs::permissions(outside, ownerOnly);
                fs::last_write_time(outside, old);
            } else {
                put("key.cfg", "old");
                fs::permissions(dir_ / "key.cfg", ownerOnly);
            }
            ASSERT_TRUE(common::replaceFileAtomically(dir_ / "key.cfg", "new", d));
            EXPECT_EQ(bytesOf("key.cfg"), "new");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "key.cfg")));
            EXPECT_EQ(fs::status(dir_ / "key.cfg").permissions(), link ? fresh : ownerOnly);
            if (link) {
                EXPECT_EQ(support::readText(outside), "outside\n");
                EXPECT_EQ(fs::last_write_time(outside), old);
                EXPECT_EQ(fs::status(outside).permissions(), ownerOnly);
                fs::remove(outside);
            }
            fs::remove(dir_ / "key.cfg");
        }
}

// A key file replaced over one that others could read must not stay readable.
TEST_F(TextFile, PrivateReplaceIsOwnerOnlyWhateverTheOldMode) {
    for (const auto d : kBoth) {
        SCOPED_TRACE(int(d));
        put("hsh.cfg", "old");
        fs::permissions(dir_ / "hsh.cfg", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        ASSERT_TRUE(common::replacePrivateFileAtomically(dir_ / "hsh.cfg", "secret", d));
        EXPECT_EQ(bytesOf("hsh.cfg"), "secret");
        EXPECT_EQ(fs::status(dir_ / "hsh.cfg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(entries(), std::vector<std::string>{"hsh.cfg"});
        fs::remove(dir_ / "hsh.cfg");
    }
}

TEST_F(TextFile, ReplaceFailureIsReportedAndOldFileKept) {
    for (const auto d : kBoth) {
        SCOPED_TRACE(int(d));
        put("a.txt", "old");
        const auto missing = dir_ / "no-such-dir" / "a.txt";
        const auto r = common::replaceFileAtomically(missing, "x", d);
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find("Error creating"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;

        // Renaming over a folder fails after the data was written: the working file must go.
        fs::create_directories(dir_ / "sub");
        const auto r2 = common::replaceFileAtomically(dir_ / "sub", "x", d);
        EXPECT_FALSE(r2);
        EXPECT_NE(r2.error.find("Error renaming"), std::string::npos) << r2.error;
        auto names = entries();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
        EXPECT_EQ(bytesOf("a.txt"), "old");
    }
}

// A name as long as a folder takes is replaced too: only its working name
// is cut, and nothing of it is left behind.
TEST_F(TextFile, ANameOfTheLongestLengthIsReplacedWhole) {
    std::string polish;
    while (polish.size() + 2 + 4 <= 255) polish += "\xC5\x82";
    polish += "x.txt"; // 255 bytes, the cut falls inside a letter
    for (const std::string& name : {std::string(255 - 4, 'a') + ".txt", polish}) {
        ASSERT_EQ(name.size(), 255u);
        for (const auto d : kBoth) {
            SCOPED_TRACE(int(d));
            ASSERT_TRUE(common::replaceFileAtomically(dir_ / name, "one", d));
            ASSERT_TRUE(common::replaceFileAtomically(dir_ / name, "two", d));
            EXPECT_EQ(bytesOf(name), "two");
            EXPECT_EQ(entries(), std::vector<std::string>{name});
            fs::remove(dir_ / name);
        }
    }
}

// Every replace of a file first tries the same working name; a file already
// there under it (a crash's leftover, a reader's) is neither used nor lost.
TEST_F(TextFile, AFileUnderTheWorkingNameIsPassedOver) {
    for (const auto d : kBoth) {
        SCOPED_TRACE(int(d));
        put("a.txt", "old");
        const std::string squatter = "a.txt.~" + std::to_string(::getpid()) + "-0";
        put(squatter, "someone's");
        for (const char* value : {"new", "newer"}) {
            ASSERT_TRUE(common::replaceFileAtomically(dir_ / "a.txt", value, d));
            EXPECT_EQ(bytesOf("a.txt"), value);
        }
        EXPECT_EQ(bytesOf(squatter), "someone's");
        auto names = entries();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", squatter}));
        fs::remove(dir_ / squatter);
    }
}

TEST_F(TextFile, ReadOrCreateWritesDefaultsOnce) {
    const Lines defaults = {"115200", "COM1", "\xA3\xF3\x64\x9F"};
    const auto path = dir_ / "settings.cfg";
    EXPECT_EQ(common::readOrCreate(path, defaults), defaults);
    EXPECT_EQ(bytesOf("settings.cfg"), "115200\r\nCOM1\r\n\xA3\xF3\x64\x9F\r\n");

    // A second call reads the file and writes nothing.
    put("settings.cfg", "9600\n");
    EXPECT_EQ(common::readOrCreate(path, defaults), (Lines{"9600", "COM1", "\xA3\xF3\x64\x9F"}));
    EXPECT_EQ(bytesOf("settings.cfg"), "9600\n");
}

TEST_F(TextFile, ReadOrCreateReportsFailedCreate) {
    std::string error;
    EXPECT_EQ(common::readOrCreate(dir_ / "no-such-dir" / "s.cfg", {"1"}, &error), Lines{"1"});
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A settings file is created only where there is nothing of its name;
// anything there that cannot be read is left as it is and said, the
// defaults standing in for it.
TEST_F(TextFile, ReadSettingsWritesDefaultsOnlyWhereNothingIs) {
    using Source = common::SettingsSource;
    const Lines defaults{"40", "x"};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool create;
        Source source;
        const char* said; // part of the message; "" for none
    };
    const std::vector<Case> cases{
        {"absent", [](const fs::path&) {}, true, Source::Created, ""},
        {"absent, not to be created", [](const fs::path&) {}, false, Source::Absent, ""},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "keep"); }, true, Source::Unreadable,
         "a folder"},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, true, Source::Unreadable,
         "not a readable file"},
        {"damaged", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "24\r\n\x01"; }, true,
         Source::Unreadable, "not a text file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir_ / "s.cfg";
        fs::remove_all(p);
        c.make(p);
        const auto raw = [&] { return common::readFile(p, common::FileBound{1000, 0, false}); };
        const auto before = raw();
        const common::SettingsLines r = common::readSettings(p, defaults, c.create);
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.lines, defaults);
        if (*c.said) {
            EXPECT_NE(r.message.find("Error reading " + p.string() + ": " + c.said), std::string::npos) << r.message;
            EXPECT_NE(r.message.find("left as it is, and defaults are used"), std::string::npos) << r.message;
        } else {
            EXPECT_EQ(r.message, "");
        }
        if (c.source == Source::Created) {
            EXPECT_EQ(bytesOf("s.cfg"), "40\r\nx\r\n");
        }
        if (c.source == Source::Absent) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
        }
        if (std::string(c.what) == "a folder") {
            EXPECT_TRUE(fs::is_directory(p / "keep"));
        }
        if (std::string(c.what) == "a link to nothing") {
            EXPECT_TRUE(fs::is_symlink(p));
            EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        }
        if (c.source == Source::Unreadable) {
            EXPECT_EQ(raw(), before);
        }
    }
    // readOrCreate says it through the reporter when asked for no error text.
    std::vector<std::string> reported;
    common::setRefusalReporter([&](const std::string& text) { reported.push_back(text); });
    EXPECT_EQ(common::readOrCreate(dir_ / "s.cfg", defaults), defaults);
    common::setRefusalReporter({});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("not a text file"), std::string::npos) << reported[0];
}

// A DOS end-of-file byte at the end of a settings file ends its text; one
// inside it is damage, and a file read as bytes keeps it.
TEST_F(TextFile, ATrailingDosEndOfFileByteEndsTheText) {
    put("fosc.cfg", "24\r\n;comment\r\n\x1A");
    EXPECT_EQ(common::readLines(dir_ / "fosc.cfg"), (Lines{"24", ";comment"}));
    put("btconfig.cfg", "xyz\r\n7654321\x1A\x1A");
    EXPECT_EQ(common::readSettings(dir_ / "btconfig.cfg", {"varo", "608297"}).lines, (Lines{"xyz", "7654321"}));
    EXPECT_EQ(bytesOf("btconfig.cfg"), "xyz\r\n7654321");
    put("1033.het", "Level:\r\n\x1A");
    const common::SettingsLines het = common::readSettings(dir_ / "1033.het", {"a", "b"});
    EXPECT_TRUE(het.fromFile());
    EXPECT_EQ(het.lines, Lines{"Level:"});
    std::string error;
    put("inside.cfg", "24\x1A\r\n40\r\n");
    EXPECT_FALSE(common::readLines(dir_ / "inside.cfg", &error));
    EXPECT_NE(error.find("not a text file"), std::string::npos) << error;
    put("image.bin", "ab\x1A");
    EXPECT_EQ(common::readFile(dir_ / "image.bin"), std::string("ab\x1A"));
}

// A full disk: a write that fails leaves no empty or cut working file (the
// status working files are rewritten in place, the rest are exchanged in),
// an existing file keeps its name, and the same writes go through once
// space returns.
TEST(TextFileFullDisk, AFailedWriteLeavesNothingBehind) {
    support::TempDir tmp{"fulldisk"};
    support::SmallDisk disk(tmp.path() / "disk");
    if (!disk.ok()) GTEST_SKIP() << "no private tmpfs: " << disk.error();
    const fs::path dir = tmp.path() / "disk";
    std::ofstream(dir / "old.stat", std::ios::binary) << "1";
    ASSERT_TRUE(disk.fill());
    const std::string value(10000, 'v'); // more than the page a small file holds already
    common::FileStamp stamp;
    EXPECT_FALSE(common::rewriteInPlace(dir / "K1.stat", value, stamp));
    EXPECT_FALSE(common::rewriteInPlace(dir / "K1.txtt", value, stamp));
    EXPECT_FALSE(common::replaceFileAtomically(dir / "K1.sta", value, common::Durability::Snapshot));
    EXPECT_FALSE(common::replaceFileAtomically(dir / "q01.run", value, common::Durability::Durable));
    EXPECT_FALSE(common::rewriteInPlace(dir / "old.stat", value, stamp));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Lines{".filler", "old.stat"}));

    disk.free();
    EXPECT_TRUE(common::rewriteInPlace(dir / "K1.stat", value, stamp));
    EXPECT_TRUE(common::replaceFileAtomically(dir / "q01.run", value, common::Durability::Durable));
    EXPECT_EQ(common::readFile(dir / "K1.stat").value_or(""), value);
    EXPECT_EQ(common::readFile(dir / "q01.run").value_or(""), value);
}

// A log line the disk takes only in part is not left half written: the next
// line would otherwise be glued to its head.
TEST(TextFileFullDisk, AnAppendTheDiskCannotTakeWholeLeavesTheFileAsItWas) {
    support::TempDir tmp{"fulldisk-append"};
    support::SmallDisk disk(tmp.path() / "disk");
    if (!disk.ok()) GTEST_SKIP() << "no private tmpfs: " << disk.error();
    const fs::path log = tmp.path() / "disk" / "results.log";
    const std::string first = "Zażółć gęślą jaźń\r\n";
    std::ofstream(log, std::ios::binary) << first;
    ASSERT_TRUE(disk.fill());
    // More than the rest of the block the first line began.
    const auto refused = common::writeWhole(log, std::string(8000, 'x') + "\r\n", common::WriteMode::Append);
    EXPECT_FALSE(refused);
    EXPECT_EQ(common::readFile(log).value_or(""), first);

    disk.free();
    EXPECT_TRUE(common::writeWhole(log, "next\r\n", common::WriteMode::Append));
    EXPECT_EQ(common::readFile(log).value_or(""), first + "next\r\n");
}

} // namespace
