/*
 * Runs the mobile and web exports over a fixture tree copied into a temporary folder and checks
 * the files they leave there. The shared fixture loads two devices into a registry, empties the
 * layer file and collects message lines. Tests then set switches or remove input files, build an
 * exporter over that state, and compare its output with expected bytes or fragments. The last test
 * has a headless browser load a generated page and reads back what its form would post.
 */
#include "domora/status/exports.h"

#include "common/diskname.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "support/tempdir.h"
#include "tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/testpaths.h"

// POSIX leaves the declaration of environ to the program; capture passes it on so that the child
// inherits this environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace domora;

namespace {

// "Salon " with Z-dot and the euro sign, in code page 1250.
const std::string kSalon = "Salon \xAF\x80";
const std::string kLong = "A very long event name that goes past the limit of the drawing tool";

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.path();
        tree::overlay(fs::path(testpaths::sourceDir()) / "tests/fixtures/views/exports", dir);
        g.path = dir.string() + "/";
        g.language = "PL";
        g.mobile = true;
        load_mem_events(r, g, "Heating", "1", "1");
        load_mem_events(r, g, kSalon, "55", "8");
        // Emptied by the start-up in this mode.
        ASSERT_TRUE(common::replaceFileAtomically(dir / "layer_gen_2012.txt", "", common::Durability::Snapshot));
        // The sink captures this fixture, so TearDown has to clear it before lines is destroyed.
        setLineSink([this](const Line& l) { lines.push_back(l.text); });
    }
    void TearDown() override { setLineSink(nullptr); }
    // Reads the file afresh on each call, so a test can look at it after each step.
    std::string layer() const { return tree::bytesOf(dir / "layer_gen_2012.txt"); }

    support::TempDir temp_{"domora_exports", support::memoryTempRoot()};
    fs::path dir;
    Globals g;
    Registry r;
    std::vector<std::string> lines;
};

TEST_F(ExportsTest, DeviceScanAndFormActivationWriteTheExpectedFiles) {
    fs::create_directories(dir / "mobile");
    // Placed before the export so that the comparison with the expected mobile tree also covers a
    // device whose list already exists.
    ASSERT_TRUE(common::replaceFileAtomically(common::textPath(dir / "mobile", kSalon + ".txt"), "kept from before\r\n",
                                              common::Durability::Snapshot));
    MobileExports x(r, g);
    ASSERT_EQ(writeMobileDevices(r, g, x.mobileHooks()), "");
    x.formActivate();

    const fs::path want = tree::expected() / "exports";
    tree::sameTree(want / "mobile", dir / "mobile", true, kSalon);
    tree::sameTree(want / "html", dir / "html", false);
    EXPECT_EQ(layer(), tree::bytesOf(want / "layer_gen_2012.txt"));
    // Comparing the whole vector also proves that no other message was reported during the export.
    EXPECT_EQ(lines, std::vector<std::string>{"Too long for visualisation: " + kSalon + " - " + kLong});

    // The euro sign of the device name (0x80 in code page 1250) is UTF-8.
    EXPECT_NE(tree::bytesOf(dir / "html/Salon Z_.htm").find("Salon \xC5\xBB\xE2\x82\xAC"), std::string::npos);

    // The supporting web files, but not the scrambled credentials.
    for (const char* d : {"html", "XML"}) {
        SCOPED_TRACE(d);
        for (const char* f : {"em.php", "se.jar", "domora.js"})
            EXPECT_EQ(tree::bytesOf(dir / d / f), tree::bytesOf(dir / f)) << f;
        EXPECT_FALSE(fs::exists(dir / d / "applet.cfg"));
        EXPECT_FALSE(fs::exists(dir / d / "domoraftp.js"));
        EXPECT_TRUE(fs::is_directory(dir / d / "emails"));
    }
    // A later page copies them again: a changed web file reaches both.
    const std::string changed = "<?php // changed ?>\r\n";
    ASSERT_TRUE(common::replaceFileAtomically(dir / "em.php", changed, common::Durability::Snapshot));
    // Device numbers follow the load order from 1: Heating is 1 and Salon is 2. Writing this one
    // page is enough to refresh the web files in both folders.
    x.create_html_run(2);
    for (const char* d : {"html", "XML"}) EXPECT_EQ(tree::bytesOf(dir / d / "em.php"), changed) << d;
}

TEST_F(ExportsTest, ToggleAndLongSwitchesShapeTheLayerLines) {
    struct Case {
        bool toggle, longvisualization;
        std::string present, absent;
    };
    // This byte separates the device name, event name and hex code within a layer line.
    const std::string S = "\x13";
    // With toggle on, the fifth byte of the Lampa<-(0) code is 02 (3708010102...); with it off, it
    // is 00 (3708010100...). Temp and Czujnik 1 events reach the layer file only when
    // longvisualization is on. The last case also checks that no blank line gets in between.
    const Case cases[] = {
        {true, false, kSalon + S + "Lampa<-(0)" + S + "37080101020000000000", "Temp<-(Min;Max)"},
        {false, false, kSalon + S + "Lampa<-(0)" + S + "37080101000000000000", "Czujnik 1->(Alarm)"},
        {true, true, kSalon + S + "Temp<-(Min;Max)" + S + "37080C0100FFFF000000", "37080101010000000000"},
        {true, true, kSalon + S + "Czujnik 1->(Alarm)" + S + "3708FFFFFFFFFF000000", "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present);
        // Each case starts from an empty layer file; otherwise lines left by the previous case
        // could satisfy the first search or break the second.
        ASSERT_TRUE(common::replaceFileAtomically(dir / "layer_gen_2012.txt", "", common::Durability::Snapshot));
        g.toggle = c.toggle;
        g.longvisualization = c.longvisualization;
        MobileExports x(r, g);
        x.makemobileevents(2);
        // The added line end makes the code match up to its last digit, so a longer code would
        // fail.
        EXPECT_NE(layer().find(c.present + "\r\n"), std::string::npos) << layer();
        EXPECT_EQ(layer().find(c.absent), std::string::npos);
        // The lists keep the plain form and every event.
        EXPECT_EQ(tree::bytesOf(dir / "mobile/Salon Z_ - E.dxt"),
                  tree::bytesOf(tree::expected() / "exports/mobile/Salon Z_ - E.dxt"));
    }
}

// In 031E2101010000000000 the fifth byte goes from 01 to 02 when the flag is true. The third byte
// decides: 21 and 01 are changed, 05 is not. A code as short as 0321 comes back as it was.
TEST_F(ExportsTest, EthernetTogglesSetOutputsOnly) {
    EXPECT_EQ(tcpreplacetotoogle("031E2101010000000000", true), "031E2101020000000000");
    EXPECT_EQ(tcpreplacetotoogle("031E0101010000000000", true), "031E0101020000000000");
    EXPECT_EQ(tcpreplacetotoogle("031E2101010000000000", false), "031E2101010000000000");
    EXPECT_EQ(tcpreplacetotoogle("031E0501010000000000", true), "031E0501010000000000");
    EXPECT_EQ(tcpreplacetotoogle("0321", true), "0321");
}

TEST_F(ExportsTest, WithoutMacrosOnlyTheFoldersAreCreated) {
    fs::remove_all(dir / "Batch");
    MobileExports x(r, g);
    x.Batchtomobile();
    for (const char* d : {"html", "html/emails", "XML", "XML/emails"}) EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    EXPECT_FALSE(fs::exists(dir / "mobile/Batch.txt"));
    EXPECT_FALSE(fs::exists(dir / "html/Batch.htm"));
}

TEST_F(ExportsTest, FileErrorsEndTheExport) {
    MobileExports x(r, g);
    // A list without its names: nothing of the Ethernet part is appended.
    fs::remove(dir / "003010/Outputs.evt");
    EXPECT_THROW(x.formActivate(), std::runtime_error);
    // Read after the throw: lines appended before the failure stay in the file, as nothing is
    // rolled back.
    const std::string bus = layer();
    EXPECT_NE(bus.find("Wentylacja"), std::string::npos);
    EXPECT_EQ(bus.find("Garden Node"), std::string::npos);
    EXPECT_EQ(bus.find("Linkora Hub"), std::string::npos);
    // Without the layer file the device lists are not written.
    fs::remove(dir / "layer_gen_2012.txt");
    // The earlier formActivate may have left lists here, which would hide whether this call wrote
    // one.
    fs::remove_all(dir / "mobile");
    EXPECT_THROW(x.makemobileevents(1), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "mobile/Heating.txt"));
}

// Existing references are escaped again, so &amp; becomes &amp;amp;. The apostrophe stays as it
// is, so an escaped name fits a double-quoted attribute but not a single-quoted one.
TEST(HtmlEscape, NamesBecomeCharacterReferences) {
    EXPECT_EQ(htmlEscape("a\"b&c<d>e'f"), "a&quot;b&amp;c&lt;d&gt;e'f");
    EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(UTF8("\x80\xAF\xB3"), "\xE2\x82\xAC\xC5\xBB\xC5\x82");
}

// Runs a program without a shell; returns what it wrote to standard output.
std::string capture(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Diagnostics are dropped so that they don't clutter the test output.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn gives an empty string, which the caller notices when its marker is not found.
    if (rc != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after waitpid, when the child has finished writing.
    return common::readFile(out).value_or("");
}

// Turns %E2%82%AC into the three bytes E2 82 AC. A percent sign without two characters after it is
// copied as is; non-hex digits would make stoi throw.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns the first path that can be executed, or an empty string, on which the browser test skips
// itself.
std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

TEST_F(ExportsTest, BrowserPostsTheOriginalNames) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
    MobileExports x(r, g);
    x.create_html_run(2);
    // The page as written, plus a script that chooses every event and lists
    // what the form would post, each name and value percent-encoded.
    std::string page = tree::bytesOf(dir / "html/Salon Z_.htm");
    // Appended last so that the form is already parsed when the script runs. Percent-encoding also
    // covers line breaks, brackets, ampersands and angle brackets, so a newline can only separate
    // pairs, the closing bracket only ends the list, and HTML serialization leaves the values
    // unchanged.
    page +=
        "<pre id=\"posted\"></pre><script>"
        "const f = document.forms[0];"
        "for (const o of f.elements['event_to_run'].options) o.selected = true;"
        "const out = [];"
        "for (const [k, v] of new FormData(f)) out.push(encodeURIComponent(k) + '=' + encodeURIComponent(v));"
        "document.getElementById('posted').textContent = '[' + out.join('\\n') + ']';"
        "</script>";
    const fs::path probe = dir / "html/probe.htm";
    ASSERT_TRUE(common::replaceFileAtomically(probe, page, common::Durability::Snapshot));
    // The profile folder lies in the test's own directory, so no existing browser profile is used.
    // --dump-dom prints the document after the script has filled the pre element.
    const std::string dom =
        capture({browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + (dir / "chrome").string(), "--dump-dom", "file://" + probe.string()},
                dir / "dom.txt");
    const auto open = dom.find("<pre id=\"posted\">[");
    const auto close = dom.find("]</pre>");
    ASSERT_NE(open, std::string::npos) << dom;
    ASSERT_NE(close, std::string::npos) << dom;
    // 18 is the length of the opening marker, including its bracket.
    const std::string body = dom.substr(open + 18, close - open - 18);
    std::vector<std::string> posted;
    // At the last entry e equals body.size(), so p becomes size + 1 and the loop ends. For "a\nb"
    // the entries start at 0 and 2, and p = 4 stops it.
    for (std::size_t p = 0; p <= body.size();) {
        const auto e = std::min(body.find('\n', p), body.size());
        posted.push_back(percentDecode(body.substr(p, e - p)));
        p = e + 1;
    }
    // The order is that of the form's fields. Quotes, ampersand and angle brackets must come back
    // unescaped, and names as UTF-8. The literal is split before the d because \xB3d would be read
    // as a single hex escape.
    const std::vector<std::string> want = {
        "DevName=Salon \xC5\xBB\xE2\x82\xAC",
        "event_to_run=Lampa<-(1)",
        "event_to_run=Lampa<-(0)",
        "event_to_run=Say \"hi\" & <go>",
        "event_to_run=Czujnik 1->(Alarm)",
        "event_to_run=Temp<-(Min;Max)",
        "event_to_run=Cena 5\xE2\x82\xAC \xC5\x82\xC3\xB3"
        "d\xC5\xBA",
        "event_to_run=" + kLong,
        "mode=email",
    };
    EXPECT_EQ(posted, want);
}

} // namespace
