// The infrared list files domora and nodeplan both read: which file fills
// which list, the standard buttons' file and the buttons of a new device.
#include "common/irlistfiles.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace common;
using Lines = std::vector<std::string>;

TEST(IrListFiles, EachFileFillsItsList) {
    const std::vector<std::string> numbered = numberedIrUserFunctions();
    ASSERT_EQ(numbered.size(), 204u);
    EXPECT_EQ(numbered.front(), "User #22");
    EXPECT_EQ(numbered.back(), "User #225");

    const struct {
        std::map<std::string, Lines> files;
        Lines functions, external, macros;
    } cases[] = {
        // No files: the defaults grow by the numbered functions.
        {{}, {}, {}, {}},
        // ".ext" without ".mac": one macro an external entry.
        {{{".ext", {"TV {$3#1A2B}", "Amp {$2#1}"}}},
         {},
         {"TV {$3#1A2B}", "Amp {$2#1}"},
         {"TV {$3#1A2B}", "Amp {$2#1}"}},
        {{{".mac", {"TV;Amp;;"}}, {".ext", {"TV {$3#1A2B}"}}, {".usr", {"Only{$2#1}"}}},
         {"Only{$2#1}"},
         {"TV {$3#1A2B}"},
         {"TV;Amp;;"}},
        // An empty ".mac" still replaces the macros.
        {{{".mac", {}}, {".ext", {"TV {$3#1A2B}"}}, {".usr", {}}}, {}, {"TV {$3#1A2B}"}, {}},
    };
    for (const auto& c : cases) {
        Lines functions{"Play/Pause{$2#399}"}, external{"stale"}, macros{"stale"};
        std::vector<std::string> asked;
        readIrEventLists(
            [&](const char* ext) -> std::optional<Lines> {
                asked.push_back(ext);
                const auto f = c.files.find(ext);
                if (f == c.files.end()) return std::nullopt;
                return f->second;
            },
            functions, external, macros);
        EXPECT_EQ(asked, (Lines{".mac", ".ext", ".usr"}));
        Lines wantFunctions = c.functions;
        if (!c.files.count(".usr")) {
            wantFunctions = {"Play/Pause{$2#399}"};
            wantFunctions.insert(wantFunctions.end(), numbered.begin(), numbered.end());
        }
        EXPECT_EQ(functions, wantFunctions) << c.files.size();
        EXPECT_EQ(external, c.external) << c.files.size();
        EXPECT_EQ(macros, c.macros) << c.files.size();
    }
}

TEST(IrListFiles, ButtonsFileAndDefaultButtons) {
    EXPECT_EQ(irButtonsFileLines("Hall", {"Cancel {$2#3E3}", "1 {$2#380}"}),
              (Lines{"DONT CHANGE THIS FILE MANUALLY Remote controller definition for:Hall", "Cancel {$2#3E3}",
                     "1 {$2#380}"}));

    const Lines domora = defaultIrButtons(IrRestartCode::Hex3D1), nodeplan = defaultIrButtons(IrRestartCode::Hex39D);
    ASSERT_EQ(domora.size(), 24u);
    ASSERT_EQ(nodeplan.size(), 24u);
    EXPECT_EQ(domora.front(), "Cancel {$2#3E3}");
    EXPECT_EQ(domora.back(), "Device {$2#3CD}");
    // The two differ only in the codes of Restart and Confirm.
    Lines rest = nodeplan;
    rest[19] = domora[19];
    rest[20] = domora[20];
    EXPECT_EQ(rest, domora);
    EXPECT_EQ((Lines{domora[19], domora[20]}), (Lines{"Restart {$2#3D1}", "Confirm {$2#39D}"}));
    EXPECT_EQ((Lines{nodeplan[19], nodeplan[20]}), (Lines{"Restart {$2#39D}", "Confirm {$2#3D1}"}));
}

} // namespace
