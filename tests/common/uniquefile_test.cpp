#include "support/namecases.h"
#include "common/uniquefile.h"
#include "common/codepage.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using common::Durability;
using common::MarkAt;
using support::readText;
using support::writeText;

namespace {

// Every entry of the folder with its bytes ("<dir>" for a folder), working
// files included: a leftover shows up as an unexpected name.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename()] = e.is_directory() ? "<dir>" : readText(e.path());
    return out;
}

// "<stem> 1.run", "<stem> 2.run", ...: the rule of a counter after a blank.
common::NameRule counted(std::string stem) {
    return [stem](int n) -> std::optional<std::string> {
        if (n >= 3) return std::nullopt;
        return stem + (n ? " " + std::to_string(n) : std::string()) + ".run";
    };
}

// The first `count` names of a rule, then none.
common::NameRule firstOf(common::NameRule rule, int count) {
    return [rule = std::move(rule), count](int n) { return n < count ? rule(n) : std::nullopt; };
}

} // namespace

TEST(CreateAndLink, TakesTheFirstFreeNameAndReplacesNothing) {
    struct Case {
        const char* what;
        common::NameRule names;
        std::vector<std::string> taken; // files there before, each holding "old"
        std::string want;
        Durability durability;
    };
    const Case cases[] = {
        {"free", common::underscoreNames("a", ".run", MarkAt::AfterStem, 5), {}, "a.run", Durability::Durable},
        {"taken once",
         common::underscoreNames("a", ".run", MarkAt::AfterStem, 5),
         {"a.run"},
         "a_.run",
         Durability::Durable},
        {"taken twice",
         common::underscoreNames("a", ".run", MarkAt::AfterStem, 5),
         {"a.run", "a_.run"},
         "a__.run",
         Durability::Snapshot},
        {"marks before the stem",
         common::underscoreNames("a", ".txt", MarkAt::BeforeStem, 5),
         {"a.txt", "_a.txt"},
         "__a.txt",
         Durability::Durable},
        {"a later name free, an earlier one taken",
         common::underscoreNames("a", ".run", MarkAt::AfterStem, 5),
         {"a_.run"},
         "a.run",
         Durability::Durable},
        {"counter rule",
         counted("2026-03-01 12_00_00"),
         {"2026-03-01 12_00_00.run"},
         "2026-03-01 12_00_00 1.run",
         Durability::Durable},
        {"counter rule taken twice", counted("d"), {"d.run", "d 1.run"}, "d 2.run", Durability::Snapshot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir tmp("uniquefile");
        std::map<std::string, std::string> want;
        for (const auto& name : c.taken) {
            writeText(tmp.path() / name, "old");
            want[name] = "old";
        }
        const std::string bytes = std::string("new\r\n") + std::string(70000, 'x');
        const common::Placed placed = common::createAndLink(tmp.path(), bytes, c.names, c.durability);
        ASSERT_TRUE(placed) << placed.error;
        EXPECT_EQ(placed.path, tmp.path() / c.want);
        want[c.want] = bytes;
        EXPECT_EQ(contents(tmp.path()), want);
    }
}

TEST(CreateAndLink, WhatIsNotAFreeFileIsTakenToo) {
    // A folder or a symbolic link (even one pointing nowhere) under a
    // candidate name is left alone.
    support::TempDir tmp("uniquefile");
    fs::create_directory(tmp.path() / "a.run");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "a_.run");
    const auto placed = common::createAndLink(
        tmp.path(), "x", common::underscoreNames("a", ".run", MarkAt::AfterStem, 5), Durability::Durable);
    ASSERT_TRUE(placed) << placed.error;
    EXPECT_EQ(placed.path.filename(), "a__.run");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a.run"));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "a_.run"));
    EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

TEST(CreateAndLink, AFailureLeavesNoFileBehind) {
    struct Case {
        const char* what;
        std::string folder; // under the temp folder
        common::NameRule names;
        std::size_t fileSizeLimit; // 0: none
        std::string errorPart;
    };
    const auto rule = firstOf(common::underscoreNames("a", ".run", MarkAt::AfterStem, 5), 2);
    const Case cases[] = {
        {"the rule runs out of names", ".", rule, 0, "No free name in"},
        {"the folder is missing", "missing", rule, 0, "Error creating"},
        {"a name the folder cannot take", ".",
         [](int) -> std::optional<std::string> { return std::string("sub/a.run"); }, 0, "sub/a.run"},
        // The file system refuses the bytes after the first part (a short
        // write, then EFBIG).
        {"a write fails part way", ".", common::underscoreNames("b", ".run", MarkAt::AfterStem, 2), 4096,
         "Error writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir tmp("uniquefile");
        writeText(tmp.path() / "a.run", "old");
        writeText(tmp.path() / "a_.run", "old");
        const auto before = contents(tmp.path());

        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileSizeLimit) {
            rlimit small = saved;
            small.rlim_cur = c.fileSizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const auto placed =
            common::createAndLink(tmp.path() / c.folder, std::string(3 * 4096 + 7, 'x'), c.names, Durability::Durable);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(placed);
        EXPECT_TRUE(placed.path.empty());
        EXPECT_NE(placed.error.find(c.errorPart), std::string::npos) << placed.error;
        EXPECT_EQ(contents(tmp.path()), before);
    }
}

TEST(CreateAndLink, ConcurrentCreatorsOfOneNameEachGetTheirOwnFile) {
    support::TempDir tmp("uniquefile");
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<common::Placed>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k)
                results[t].push_back(common::createAndLink(
                    tmp.path(), "t" + std::to_string(t) + "-" + std::to_string(k) + "\r\n",
                    common::underscoreNames("same", ".run", MarkAt::AfterStem, 1000), Durability::Snapshot));
        });
    for (auto& th : threads) th.join();

    std::set<fs::path> paths;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kEach; ++k) {
            const auto& r = results[t][k];
            ASSERT_TRUE(r) << r.error;
            EXPECT_TRUE(paths.insert(r.path).second) << r.path;
            EXPECT_EQ(readText(r.path), "t" + std::to_string(t) + "-" + std::to_string(k) + "\r\n");
        }
    // Only the files handed out: nothing lost, no working file left.
    const auto all = contents(tmp.path());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    for (const auto& [name, bytes] : all) EXPECT_TRUE(paths.count(tmp.path() / name)) << name;
}

TEST(MoveToFreeName, MovesUnderTheFirstFreeNameOrStaysWhereItWas) {
    support::TempDir tmp("uniquefile");
    const fs::path to = tmp.path() / "failed";
    fs::create_directory(to);
    const auto rule = [](const std::string& name) {
        return firstOf(common::underscoreNames(fs::path(name).stem().string(), fs::path(name).extension().string(),
                                               MarkAt::AfterStem, 5),
                       3);
    };
    std::map<std::string, std::string> want;
    for (const char* content : {"first", "second", "third"}) {
        writeText(tmp.path() / "x.run", content);
        const auto moved = common::moveToFreeName(tmp.path() / "x.run", to, rule("x.run"), Durability::Snapshot);
        ASSERT_TRUE(moved) << moved.error;
        want[moved.path.filename()] = content;
        EXPECT_FALSE(fs::exists(tmp.path() / "x.run"));
    }
    EXPECT_EQ(want,
              (std::map<std::string, std::string>{{"x.run", "first"}, {"x_.run", "second"}, {"x__.run", "third"}}));
    EXPECT_EQ(contents(to), want);

    // No name left, or no folder: the file is kept.
    writeText(tmp.path() / "x.run", "fourth");
    EXPECT_FALSE(common::moveToFreeName(tmp.path() / "x.run", to, rule("x.run"), Durability::Snapshot));
    EXPECT_FALSE(
        common::moveToFreeName(tmp.path() / "x.run", tmp.path() / "missing", rule("x.run"), Durability::Durable));
    EXPECT_EQ(readText(tmp.path() / "x.run"), "fourth");
    EXPECT_EQ(contents(to), want);
}

TEST(MoveToFreeName, AcrossFileSystemsTheFileIsCopiedThenRemoved) {
    // /dev/shm is a memory file system: no hard link reaches the temp folder
    // from there when that lies on a disk.
    struct stat shm {
    }, temp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &temp) != 0 ||
        shm.st_dev == temp.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    support::TempDir tmp("uniquefile");
    const fs::path from = fs::path("/dev/shm") / ("uniquefile-" + std::to_string(::getpid()) + ".log");
    writeText(tmp.path() / "a.log", "old");
    writeText(from, "moved bytes");
    const auto moved = common::moveToFreeName(
        from, tmp.path(), common::underscoreNames("a", ".log", MarkAt::AfterStem, 3), Durability::Durable);
    ASSERT_TRUE(moved) << moved.error;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(contents(tmp.path()), (std::map<std::string, std::string>{{"a.log", "old"}, {"a_.log", "moved bytes"}}));
    fs::remove(from);
}

TEST(UnderscoreNames, PastTheBoundANumberFollowsTheMarks) {
    const std::string date = "2026-12-14 14_48_42"; // the stem of the panel server's event files
    const std::string longStem(250, 'e');
    struct Case {
        const char* what;
        common::NameRule rule;
        int n;
        std::string want;
    };
    // Bytes listed so, not text.
    const std::string listed = "aa\xB3" "1";
    const std::string numberedAlready = std::string(245, 'n') + "~000000001";
    std::string numberedFront; // the numbered form repeated: cut, it is itself numbered again
    while (numberedFront.size() < 255) numberedFront += "~000000001_";
    numberedFront.resize(255);
    const Case cases[] = {
        {"no mark", common::underscoreNames("a", ".run", MarkAt::AfterStem, 3), 0, "a.run"},
        {"the last mark", common::underscoreNames("a", ".run", MarkAt::AfterStem, 3), 3, "a___.run"},
        {"past the marks", common::underscoreNames("a", ".run", MarkAt::AfterStem, 3), 4, "a___~000000001.run"},
        {"further on", common::underscoreNames("a", ".run", MarkAt::AfterStem, 3), 1003, "a___~000001000.run"},
        {"marks in front", common::underscoreNames("a", ".txt", MarkAt::BeforeStem, 2), 3, "__~000000001_a.txt"},
        // Where the name would grow too long for a number, the marks stop.
        {"the date stem's last mark", common::underscoreNames(date, ".run", MarkAt::AfterStem, 1000), 222,
         date + std::string(222, '_') + ".run"},
        {"the date stem numbered", common::underscoreNames(date, ".run", MarkAt::AfterStem, 1000), 223,
         date + std::string(222, '_') + "~000000001.run"},
        {"a long stem is cut for the number", common::underscoreNames(longStem, ".run", MarkAt::AfterStem, 1000), 1,
         std::string(241, 'e') + "~000000001.run"},
        // A stem listed in code page bytes keeps them, marked or numbered.
        {"a listed stem", common::underscoreNames(listed, ".run", MarkAt::AfterStem, 3), 0, "aa\xB3" "1.run"},
        {"a listed stem marked", common::underscoreNames(listed, ".run", MarkAt::AfterStem, 3), 2,
         "aa\xB3" "1__.run"},
        {"a listed stem numbered", common::underscoreNames(listed, ".run", MarkAt::AfterStem, 3), 4,
         "aa\xB3" "1___~000000001.run"},
        // A stem cut for the number is cut so in every name of the rule:
        // one that ends in the number itself never meets a numbered name.
        {"a full stem ending in the first number", common::underscoreNames(numberedAlready, "", MarkAt::AfterStem, 5),
         0, std::string(245, 'n')},
        {"its first numbered name", common::underscoreNames(numberedAlready, "", MarkAt::AfterStem, 5), 1,
         std::string(245, 'n') + "~000000001"},
        // "~" lists after "_": such a stem takes its marks after it.
        {"the same with marks in front", common::underscoreNames(numberedFront, "", MarkAt::BeforeStem, 5), 1,
         *common::underscoreNames(numberedFront, "", MarkAt::AfterStem, 5)(1)},
        // A listed stem in code page bytes has no characters: cut by bytes
        // (0xB3, "ł", would read as a UTF-8 continuation byte).
        {"a long listed stem of the page", common::underscoreNames(std::string(300, '\xB3'), ".run", MarkAt::AfterStem, 3),
         1, std::string(241, '\xB3') + "~000000001.run"},
        // An extension with no room for a number beside it is cut too.
        {"a long extension", common::underscoreNames("a", "." + std::string(250, 'x'), MarkAt::AfterStem, 3), 1,
         "~000000001." + std::string(244, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rule(c.n), c.want);
    }
}

// Names go to disk as UTF-8, where a letter of code page 1250 takes two or
// three bytes: every name of the rule fits the disk's 255 bytes, the stem is
// cut between two letters only, and no more than the fit asks.
// Whatever the stem and extension take, every name fits in a name's 255
// bytes and no two numbers give one name, also for an empty stem and for a
// stem that already ends (or begins) in the rule's own number.
TEST(UnderscoreNames, NoNameIsTooLongAndNoneComesTwice) {
    std::vector<std::string> stems = {"", "a", std::string(255, 'a'), std::string(245, 'n') + "~000000001",
                                      "~000000001_" + std::string(244, 'n')};
    for (const MarkAt at : {MarkAt::AfterStem, MarkAt::BeforeStem})
        for (const std::string& stem : stems)
            for (std::size_t extBytes = 0; extBytes <= 255; extBytes += extBytes < 230 ? 23 : 1) {
                const std::string ext = extBytes ? "." + std::string(extBytes - 1, 'e') : "";
                SCOPED_TRACE(std::to_string(stem.size()) + "-byte stem, " + std::to_string(extBytes) +
                             "-byte extension, marks " + (at == MarkAt::AfterStem ? "after" : "before"));
                const common::NameRule rule = common::underscoreNames(stem, ext, at, 1000);
                std::set<std::string> seen;
                for (int n = 0; n < 1200; ++n) {
                    const auto name = rule(n);
                    if (!name) break;
                    EXPECT_LE(name->size(), 255u) << "n = " << n;
                    EXPECT_TRUE(seen.insert(*name).second) << "n = " << n << " gives " << *name << " again";
                }
            }
}

// The queue takes its requests in name order: past the cut a later name of
// the rule still sorts after an earlier one, and a long extension leaves
// room for more than the bare name.
TEST(UnderscoreNames, LaterNamesSortAfterEarlierOnesPastTheCut) {
    const std::string letters = common::diskName(support::polishLetters(200));
    for (const std::string& ext : {std::string(".run"), "." + std::string(250, 'r')}) {
        const common::NameRule rule = common::underscoreNames(letters, ext, MarkAt::AfterStem, 3);
        std::vector<std::string> names;
        for (int n = 0; n < 4; ++n) {
            const auto name = rule(n);
            ASSERT_TRUE(name) << "n = " << n << ", a " << ext.size() << "-byte extension";
            EXPECT_LE(name->size(), 255u);
            if (!names.empty()) {
                EXPECT_TRUE(common::caseInsensitiveLess(names.back(), *name)) << names.back() << " then " << *name;
            }
            names.push_back(*name);
        }
    }
}

// A mark in front keeps the order of the names: where "_" in front would
// list before the bare name (a stem starting with a letter past "_", every
// Polish one), the marks go after the stem; elsewhere they stay in front.
TEST(UnderscoreNames, MarksInFrontKeepTheOrderOfTheNames) {
    struct Case {
        std::string stem; // code page text
        bool inFront;     // the first mark stands in front
    };
    const Case cases[] = {
        {"direct_event", true}, {"Kuchnia", true}, {"9 lamp", true}, {"_a", true}, {"zet", true},
        {"\xA3\xF3\x64\xBC", false}, // capital L with stroke first
        {"\xB3\xF3\x64\xBC", false}, // small l with stroke first
        {"\x9C\x77iat\xB3o", false},  // small s with acute first
        {"_\xB3", false},              // "_" then l with stroke
        {"~x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string disk = common::diskName(c.stem);
        const common::NameRule rule = common::underscoreNames(disk, ".run", MarkAt::BeforeStem, 3);
        EXPECT_EQ(*rule(1), c.inFront ? "_" + disk + ".run" : disk + "_.run");
        std::vector<std::string> names;
        for (int n : {0, 1, 2, 3, 4, 5}) names.push_back(common::shownName(*rule(n)));
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_TRUE(common::caseInsensitiveLess(names[i - 1], names[i])) << names[i - 1] << " then " << names[i];
    }
}

// Too long only where the folder's limit is below the name: a first name of
// exactly the limit is not refused for good.
TEST(RefusedForGood, ANameAsLongAsTheLimitIsNotTooLong) {
    support::TempDir tmp("uniquefile");
    common::Placed failed;
    failed.err = ENAMETOOLONG;
    const auto ruleOf = [](std::size_t bytes) -> common::NameRule {
        return [bytes](int n) -> std::optional<std::string> {
            if (n) return std::nullopt;
            return std::string(bytes, 'a');
        };
    };
    EXPECT_FALSE(common::refusedForGood(failed, tmp.path(), ruleOf(255)));
    EXPECT_TRUE(common::refusedForGood(failed, tmp.path(), ruleOf(256)));
}

TEST(UnderscoreNames, NamesAreMeasuredInTheBytesTheyTakeOnDisk) {
    const std::string polish = support::polishLetters(200);
    std::string utf8;
    for (int i = 0; i < 130; ++i) utf8 += "\xC5\xBC"; // "ż" in UTF-8 already
    struct Case {
        const char* what;
        std::string stem;
        std::string ext;
        MarkAt at;
        std::size_t letterBytes; // on disk
    };
    const Case cases[] = {
        {"126 Polish letters", "Salon- " + polish.substr(0, 126), ".run", MarkAt::AfterStem, 2},
        {"200 Polish letters, marks in front", polish, ".run", MarkAt::BeforeStem, 2},
        {"84 euro signs", "Hall- " + std::string(84, '\x80'), ".run", MarkAt::AfterStem, 3},
        {"a UTF-8 stem of 260 bytes", utf8, ".txt", MarkAt::AfterStem, 2},
        // Cut in the middle of its last letter, the rest would fit as code
        // page text: the letter goes whole.
        {"a UTF-8 stem ending in a letter of three bytes", std::string(249, 'a') + "\xE2\x82\xAC", ".txt",
         MarkAt::AfterStem, 3},
        {"300 ASCII letters", std::string(300, 'a'), ".run", MarkAt::AfterStem, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the writers give: the disk name of the text (a UTF-8 stem
        // stands for itself here).
        const std::string text = common::isValidUtf8(c.stem) ? c.stem : common::diskName(c.stem);
        const common::NameRule rule = common::underscoreNames(text, c.ext, c.at, 1000);
        support::TempDir tmp("uniquefile");
        std::vector<std::string> names;
        for (int n = 0; n < 3; ++n) {
            const common::Placed placed = common::createAndLink(tmp.path(), "x", rule, Durability::Snapshot);
            ASSERT_TRUE(placed) << placed.error;
            names.push_back(*rule(n));
        }
        for (int n = 1; n < 3; ++n) names.push_back(*rule(1000 + n));
        for (const std::string& name : names) {
            const std::string& disk = name;
            EXPECT_LE(disk.size(), 255u) << disk;
            EXPECT_TRUE(common::isValidUtf8(disk)) << disk;
            std::string stem = disk.substr(0, disk.size() - c.ext.size());
            while (!stem.empty() && (stem.back() == '_' || (stem.back() >= '0' && stem.back() <= '9') ||
                                     stem.back() == '~'))
                stem.pop_back();
            if (c.at == MarkAt::BeforeStem) stem.erase(0, stem.find_first_not_of("_~0123456789"));
            EXPECT_EQ(text.rfind(stem, 0), 0u) << disk;
        }
        // Cut no further than the numbered form asks (every name of the rule
        // holds the same stem): one more letter would not do.
        EXPECT_GT(names[1].size() + c.letterBytes, 255u) << names[1];
    }
}

TEST(CreateAndLink, ThousandsOfOneStemAllGetANameThatSortsAfterTheEarlierOnes) {
    // 233 event files in one second filled every name of the date stem; the
    // queue lists by name, so each later file must sort after the earlier.
    support::TempDir tmp("uniquefile");
    const auto rule = common::underscoreNames("2026-12-14 14_48_42", ".run", MarkAt::AfterStem, 1000);
    constexpr int kFiles = 3000;
    std::vector<std::string> made;
    for (int i = 0; i < kFiles; ++i) {
        const auto placed = common::createAndLink(tmp.path(), std::to_string(i), rule, Durability::Snapshot);
        ASSERT_TRUE(placed) << i << ": " << placed.error;
        made.push_back(placed.path.filename());
        ASSERT_LE(made.back().size(), 255u);
    }
    EXPECT_EQ(support::listedTexts(tmp.path()), made);
    EXPECT_EQ(readText(tmp.path() / made.back()), std::to_string(kFiles - 1));
    // A name freed inside the long run (the queue took that file) is passed
    // over: the new file still sorts after every file there.
    fs::remove(tmp.path() / made[2000]);
    EXPECT_EQ(common::createAndLink(tmp.path(), "again", rule, Durability::Snapshot).path.filename(), *rule(kFiles));
}
