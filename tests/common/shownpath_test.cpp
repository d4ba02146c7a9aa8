#include "common/shownpath.h"

#include "common/diskname.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// A path in a message reads part by part as its listed names show: a part
// the page cannot show keeps its bytes without taking the others with it.
TEST(ShownPath, EachPartReadsAsItsListedNameShows) {
    const std::string light = "\xC5\x9A" "wiat\xC5\x82o dzienne.txt";       // UTF-8 on disk
    const std::string lightText = "\x8C" "wiat\xB3o dzienne.txt";           // its page text
    const std::string cyrillic = "\xD0\x96";                               // no letter of the page
    const std::string broken = "a\xFF";                                     // no UTF-8 at all
    struct Case {
        const char* what;
        std::string path, shown;
    } cases[] = {
        {"plain", "/base/emails/x.run", "/base/emails/x.run"},
        {"a Polish name", "/base/" + light, "/base/" + lightText},
        {"a Polish folder and file", "/u\xC5\xBC" "ytkownik/" + light, "/u\xBF" "ytkownik/" + lightText},
        {"beside a part the page cannot show", "/" + cyrillic + "/" + light, "/" + cyrillic + "/" + lightText},
        {"beside bytes that are no UTF-8", broken + "/" + light, broken + "/" + lightText},
        {"relative, with a closing slash", "emails/" + light + "/", "emails/" + lightText + "/"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common::shownPath(fs::path(c.path)), c.shown);
    }
    EXPECT_EQ(common::shownName(common::diskName(lightText)), lightText);
}

// A filesystem error names its paths as they read; any other exception
// keeps its words.
TEST(ShownPath, AnExceptionNamesItsPathsAsTheyRead) {
    const std::string light = "\xC5\x9A" "wiat\xC5\x82o.txt";
    const std::string lightText = "\x8C" "wiat\xB3o.txt";
    const fs::filesystem_error two("cannot copy", fs::path("/a/" + light), fs::path("/b/" + light),
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string text = common::errorText(two);
    EXPECT_NE(text.find("[/a/" + lightText + "]"), std::string::npos) << text;
    EXPECT_NE(text.find("[/b/" + lightText + "]"), std::string::npos) << text;
    EXPECT_EQ(text.find(light), std::string::npos) << text;
    const std::runtime_error other("cannot read /a/" + light);
    EXPECT_EQ(common::errorText(other), other.what());
}

} // namespace
