#include "common/takenfiles.h"
#include "common/textfile.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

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
