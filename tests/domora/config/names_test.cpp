// The shared table of hard names through domora's writers and their
// readers: a file made from a name's text lists back as that text, its
// bytes on disk are diskName(text), every reader finds it, and a file
// already there under other bytes of the same text is written over, never
// beside (no twin), and never lost.
#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/config/irlists.h"
#include "domora/config/rflists.h"
#include "domora/ir/timing.h"
#include "domora/queue/eventfile.h"
#include "domora/status/views.h"
#include "support/namecases.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Writer {
    const char* what;
    std::string folder; // below the base
    std::string ext;
    // Writes the file of `text`; its content must then read back.
    std::function<void(const fs::path& base, const std::string& text)> write;
    // Finds and reads the file of `text` as domora does.
    std::function<bool(const fs::path& base, const std::string& text)> read;
};

std::vector<Writer> writers() {
    using namespace domora;
    using namespace domora::ir;
    return {
        {"macro", "batch", ".mac",
         [](const fs::path& b, const std::string& t) { ASSERT_TRUE(eventfile::saveMacro(b, t, {{"step"}, {"1"}})); },
         [](const fs::path& b, const std::string& t) {
             const auto m = eventfile::loadMacro(b, t);
             const auto names = eventfile::macroNames(b);
             return m && m->steps == std::vector<std::string>{"step"} &&
                    std::count(names.begin(), names.end(), t) == 1;
         }},
        {"external event", "extern events", ".evt",
         [](const fs::path& b, const std::string& t) { ASSERT_EQ(writeExternalEvent(b, t, {77, 3}), ""); },
         [](const fs::path& b, const std::string& t) {
             return common::readLines(common::findCaseInsensitive(b / "extern events", t + ".evt")) ==
                    std::vector<std::string>{"77", "3"};
         }},
        {"IR list", "ir", ".txt",
         [](const fs::path& b, const std::string& t) { ASSERT_EQ(saveircodes(b, t, {"A=#01"}), ""); },
         [](const fs::path& b, const std::string& t) {
             std::vector<std::string> standard;
             return getircodes(b, t, standard);
         }},
        {"timing set", "db/ir/timings", "",
         [](const fs::path& b, const std::string& t) {
             TimingSet set{};
             set[0].HeaderHF = 4321;
             write_ir_remote_type(b, t, 0, set);
         },
         [](const fs::path& b, const std::string& t) {
             TimingSet set{};
             return read_ir_remote_type(b, t, 0, set) && set[0].HeaderHF == 4321;
         }},
    };
}

class NamesThroughDomora : public ::testing::Test {
protected:
    support::TempDir dir_{"domora-names"};
};

// Made from text: one file, under diskName(text), listed back as the text.
TEST_F(NamesThroughDomora, AFileMadeFromTextIsItsDiskNameAndListsBackAsTheText) {
    int n = 0;
    for (const Writer& w : writers()) {
        for (const auto& c : support::nameCases("")) {
            const std::string text = common::listedName(c.disk).text;
            if (!common::isSafeName(text) || common::diskName(text + w.ext).size() > 255) continue;
            SCOPED_TRACE(std::string(w.what) + ": " + c.what);
            const fs::path base = dir_.path() / std::to_string(++n);
            fs::create_directories(base / w.folder);
            w.write(base, text);
            const auto listed = common::listSorted(base / w.folder, "*" + w.ext, common::Entries::All);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].disk, common::diskName(text + w.ext)) << "its bytes are the rule's";
            EXPECT_EQ(listed[0].text, text + w.ext) << "it lists back as the same text";
            EXPECT_TRUE(w.read(base, text));
            w.write(base, text); // again: over it
            EXPECT_EQ(common::listSorted(base / w.folder, "*" + w.ext, common::Entries::All).size(), 1u) << "no twin";
        }
    }
}

// Left under other bytes of the same text (code page bytes from another
// machine): read there, written there, no twin.
TEST_F(NamesThroughDomora, AFileListedInOtherBytesIsFoundAndWrittenInPlace) {
    for (const Writer& w : writers()) {
        for (const auto& c : support::nameCases("")) {
            const std::string text = common::listedName(c.disk + w.ext).text;
            if (!common::isSafeName(text) || c.disk.size() + w.ext.size() > 255) continue;
            SCOPED_TRACE(std::string(w.what) + ": " + c.what);
            const fs::path base = dir_.path() / "listed";
            fs::remove_all(base);
            fs::create_directories(base / w.folder);
            // Written by domora under its own name, then moved to the bytes
            // another machine gave it.
            const std::string stem = common::listedName(c.disk).text;
            w.write(base, stem);
            const auto made = common::listSorted(base / w.folder, "*" + w.ext, common::Entries::All);
            ASSERT_EQ(made.size(), 1u);
            fs::rename(made[0].in(base / w.folder), base / w.folder / (c.disk + w.ext));
            EXPECT_TRUE(w.read(base, stem)) << "found under its listed bytes";
            w.write(base, stem);
            const auto after = common::listSorted(base / w.folder, "*" + w.ext, common::Entries::All);
            ASSERT_EQ(after.size(), 1u) << "no twin";
            EXPECT_EQ(after[0].disk, c.disk + w.ext) << "written where it was";
        }
    }
}

// Views: a folder listed in any bytes is composed by its text, found again.
TEST_F(NamesThroughDomora, EveryViewFolderIsListedAsTextAndFoundAgain) {
    const fs::path base = dir_.path() / "views-base";
    std::vector<std::string> texts;
    for (const auto& c : support::nameCases("")) {
        if (!common::isSafeName(common::listedName(c.disk).text)) continue;
        fs::create_directories(base / "views" / c.disk);
        texts.push_back(common::listedName(c.disk).text);
    }
    const std::vector<std::string> names = domora::viewNames(base);
    ASSERT_EQ(names.size(), std::min<std::size_t>(texts.size(), 20));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << "a view's name is its text";
        bool found = false;
        const fs::path folder = common::findCaseInsensitive(base / "views", name, found);
        EXPECT_TRUE(found);
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

} // namespace
