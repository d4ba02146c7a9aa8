/*
 * Checks where loadstatuscaptions takes the heating captions from: a file at the root wins over
 * the one in "lang", and without either the captions stay empty. Each case builds its own folder,
 * points a new State at it and compares the first two captions.
 */
#include "zonedeck/model.h"

#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// The heating captions come from the file domora writes ("lang/<LCID>.het")
// unless one lies at the root.
TEST(HeatingCaptions, TheRootFileFirstElseTheLangOne) {
    struct Case {
        const char* what;
        bool root, lang;
        std::string first;
    };
    const Case cases[] = {
        {"only domora's file", false, true, "Tank middle (lang)"},
        {"both", true, true, "Tank middle (root)"},
        {"only the root file", true, false, "Tank middle (root)"},
        {"none", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop, so a file written for one case cannot be found by the next.
        support::TempDir tmp("zonedeck-het");
        fs::create_directories(tmp.path() / "panels");
        if (c.root)
            common::writeLines(tmp.path() / "1045.het", {"Tank middle (root)", "Outside"},
                               common::Durability::Snapshot);
        fs::create_directories(tmp.path() / "lang");
        if (c.lang)
            common::writeLines(tmp.path() / "lang" / "1045.het", {"Tank middle (lang)", "Outside"},
                               common::Durability::Snapshot);
        zonedeck::State s;
        s.fileRoot = tmp.path();
        zonedeck::loadstatuscaptions(s, 1045);
        EXPECT_EQ(s.heatCaptions[0], c.first);
        // The second line is the same in both files and shows that reading goes on past the first.
        EXPECT_EQ(s.heatCaptions[1], c.first.empty() ? "" : "Outside");
    }
}
