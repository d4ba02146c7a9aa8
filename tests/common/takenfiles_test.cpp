#include "common/takenfiles.h"
#include "common/textfile.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/uniquefile.h"
#include "support/files.h"
#include "support/namecases.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fs = std::filesystem;

// A run killed between noting an item and naming its files leaves the note
// for the next run, which reads it back through the name check. Names from
// outside with bytes that check refuses (DEL, a control byte, a leading dot)
// must be staged under stems it takes, or the next run would neither claim
// nor name the staged file, and clean it away.
TEST(TakenFiles, WhatANoteSaysOfAStemWithOddBytesReadsBackAndIsNamed) {
    for (const std::string& stem : {std::string("48601\x7f" "234567---26_01_01"), std::string(".hidden\x01one")}) {
        SCOPED_TRACE(stem);
        support::TempDir tmp("takenfiles");
        const fs::path base = tmp.path(), inbox = base / "smsin", note = base / "sms.taken";
        std::string described, staged;
        {
            common::StagedFiles files(".relay-staged", 200);
            ASSERT_TRUE(files.add(inbox, stem, ".txt", "Hall; Light on\r\n", false)) << files.error();
            described = files.describe(base);
            staged = described.substr(0, described.find('\t'));
            fs::create_hard_link(inbox / staged, base / "kept");
        }
        // The kill leaves the staged file and the note of the item.
        fs::rename(base / "kept", inbox / staged);
        ASSERT_TRUE(common::writeLines(note, {"sim 1\t" + described}, common::Durability::Durable));
        // The next run's start.
        common::TakenFiles next(base, note, ".relay-staged");
        next.removeUnclaimed({inbox});
        ASSERT_TRUE(fs::exists(inbox / staged)) << "the staged file was taken for no one's";
        EXPECT_TRUE(next.pending());
        std::string error;
        ASSERT_TRUE(next.namePending(error)) << error;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(inbox)) names.push_back(e.path().filename());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(names[0].front(), '.');
        EXPECT_EQ(support::readText(inbox / names[0]), "Hall; Light on\r\n");
    }
}

// The event and inbox files of a taken item are named from text by the one
// rule: each lists back as its text, its bytes are diskName(text), a second
// item of the same text gets a name of its own, and one kept to 200 bytes
// on disk is cut between letters.
TEST(TakenFiles, NamesFromTextAreTheirDiskNamesAndListBackAsTheText) {
    support::TempDir tmp("takenfiles");
    int n = 0;
    for (const auto& c : support::nameCases("")) {
        const std::string text = common::listedName(c.disk).text;
        if (!common::isSafeName(text)) continue;
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp.path() / std::to_string(++n);
        for (int item = 0; item < 2; ++item) {
            common::StagedFiles files(".relay-staged", 200);
            ASSERT_TRUE(files.add(dir, text, ".run", "Hall; Light on\r\n", true)) << files.error();
            ASSERT_TRUE(files.commit(true)) << files.error();
        }
        const auto listed = common::listSorted(dir);
        ASSERT_EQ(listed.size(), 2u);
        const std::string disk = common::diskName(text);
        // Cut to 200 bytes on disk between two letters: a start of the text.
        const std::string kept = common::fitDiskBytes(disk, 200);
        std::set<std::string> disks, texts;
        for (const auto& l : listed) disks.insert(l.disk), texts.insert(l.text);
        // The mark goes in front where the first letter lists before "_",
        // else (a Polish letter) after the stem: the later name lists later.
        const bool front = common::caseInsensitiveLess(text.substr(0, 1), "_");
        EXPECT_EQ(disks, (std::set<std::string>{kept + ".run", front ? "_" + kept + ".run" : kept + "_.run"}));
        EXPECT_EQ(texts.count(common::shownName(kept) + ".run"), 1u);
        EXPECT_EQ(text.rfind(common::shownName(kept), 0), 0u) << "a start of the text";
        for (const auto& l : listed) EXPECT_EQ(support::readText(l.in(dir)), "Hall; Light on\r\n");
    }
}
