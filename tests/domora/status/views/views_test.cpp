/*
 * Runs the status decoder and the view composer over a temporary copy of an installation and
 * checks the files they write. A decoded frame reaches the composer through hooks, and the
 * composer asks the decoder back for records and heating values. Views, clips and filled templates
 * are then compared byte for byte with expected files or literal text. The heating template tests
 * call the composer directly with fixed values, and the last test checks the token replacement
 * alone.
 */
#include "domora/status/views.h"

#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/frames.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/tempdir.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <memory>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

class ViewsTest : public ::testing::Test {
protected:
    // The time zone is fixed so local times don't depend on the machine; tzset makes the C library
    // take up the new TZ at once. The installation has to be copied before the graphics are laid
    // over it, and g.path set before the registry is loaded with g. If loading fails, the fatal
    // assertion leaves SetUp and gtest skips the test body.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        dir = temp_.path();
        g.path = fixture::copyInstallation(dir);
        tree::overlay(fs::path(testpaths::sourceDir()) / "tests/fixtures/views/graphics", dir);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        lines.clear();
        setLineSink([this](const Line& l) { lines.push_back(l.text); });
    }
    // The sink's lambda points at this fixture's lines, so it is taken away before the fixture is
    // destroyed.
    void TearDown() override { setLineSink(nullptr); }
    // The decoder and the composer wired as the program wires them.
    void wire() {
        views = std::make_unique<ViewComposer>(r, g);
        views->widoki = viewNames(g.path);
        // This lambda and the next read the decoder pointer when called, not now, so they can be
        // set while decoder is still null. Nothing may call them before wire() has made the
        // decoder.
        views->recordOf = [this](int slot) { return decoder->currentRecord(slot); };
        views->heatingSource = [this] { return heatingValues(*decoder); };
        StatusHooks hooks;
        // The hooks have to be filled before the decoder is built, since its constructor is handed
        // them.
        views->attach(hooks);
        decoder = std::make_unique<StatusDecoder>(
            r, g, [] { return fixture::startTime(); }, nullptr, hooks);
        decoder->widoki = views->widoki;
    }
    // Looks only in the installation's top folder, not in its subfolders.
    bool anyLock() const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".blk") return true;
        return false;
    }

    support::TempDir temp_{"domora_views", support::memoryTempRoot()};
    // Members are destroyed in reverse order: the composer and decoder go before the registry and
    // globals they were built with, and the temporary folder goes last.
    fs::path dir;
    Globals g;
    Registry r;
    std::unique_ptr<StatusDecoder> decoder;
    std::unique_ptr<ViewComposer> views;
    std::vector<std::string> lines;
};

TEST_F(ViewsTest, OneStatusComposesEveryViewAndQueuesEachClipOncePerView) {
    wire();
    EXPECT_EQ(views->widoki, (std::vector<std::string>{"Attic", "First", "Ground"}));
    const auto f = frames::kitchen();
    const auto res = decoder->set_zn(f.buffer, f.offset, false);
    ASSERT_TRUE(res.accepted) << res.error;

    // Attic keeps its other device's file; First finds a snippet spelled in
    // another case; Ground keeps output 2 (no "off" snippet), draws 25 and
    // 32 but not 33.
    tree::sameTree(tree::expected() / "compose/views", dir / "views", true);
    tree::sameTree(tree::expected() / "compose/audio to play", dir / "audio to play", true);
    EXPECT_FALSE(anyLock());
    // A lock and two clips per view; 0, 2 and 6 composed objects.
    EXPECT_EQ(views->filesWritten(), 3u * 3u + 2u + 6u);
}

// Sets the modification time an hour back, so a later write gives a clearly newer one. It works on
// folders as well as files.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

TEST_F(ViewsTest, LaterStatusesFollowChangesOfSnippetsAndComposedFiles) {
    // Snippets prepared long before, as in a running installation.
    for (const auto& e : fs::recursive_directory_iterator(dir / "all graphics")) age(e.path());
    // Only the folder's own time is changed here; the files in it keep theirs.
    age(dir / "audios");
    wire();
    const auto f = frames::kitchen();
    const fs::path ground = dir / "views/Ground", snippets = dir / "all graphics/Ground";
    // Decodes the same frame again and returns how many composed object files that wrote, so any
    // difference between calls comes from what the test changed on disk.
    const auto status = [&] {
        const std::size_t before = views->filesWritten();
        EXPECT_TRUE(decoder->set_zn(f.buffer, f.offset, false).accepted);
        // Less the three locks and six clips every status writes.
        return views->filesWritten() - before - 9;
    };
    // The first status writes 17 files; less the 9 locks and clips, 8 composed objects are left: 0
    // in Attic, 2 in First and 6 in Ground.
    EXPECT_EQ(status(), 8u);
    // With nothing changed on disk, no object is composed again.
    EXPECT_EQ(status(), 0u);

    // Removed or rewritten by someone else: composed again.
    fs::remove(ground / "Kitchen - Kitchen Out 1.asc");
    ASSERT_TRUE(common::replaceFileAtomically(ground / "Kitchen - Kitchen In 2.asc", "edited\r\n",
                                              common::Durability::Snapshot));
    // One for the removed file and one for the edited file; the other six are left as they are.
    EXPECT_EQ(status(), 2u);
    // A snippet changed in place, or a new one added to the folder.
    ASSERT_TRUE(common::replaceFileAtomically(snippets / "Kitchen - Kitchen Fast 1 (1).asc", "new fast 1\r\n",
                                              common::Durability::Snapshot));
    ASSERT_TRUE(common::replaceFileAtomically(snippets / "Kitchen - Kitchen Out 3 (1).asc", "ground out 3 on\r\n",
                                              common::Durability::Snapshot));
    EXPECT_EQ(status(), 2u);
    EXPECT_EQ(tree::bytesOf(ground / "Kitchen - Kitchen Fast 1.asc"), "new fast 1\r\n");
    EXPECT_EQ(tree::bytesOf(ground / "Kitchen - Kitchen Out 3.asc"), "ground out 3 on\r\n");
    // These two were removed and edited above, so their text shows that composing restored them
    // from the snippets.
    EXPECT_EQ(tree::bytesOf(ground / "Kitchen - Kitchen Out 1.asc"), "ground out 1 on\r\n");
    EXPECT_EQ(tree::bytesOf(ground / "Kitchen - Kitchen In 2.asc"), "ground in 2 on\r\n");
    // Written over in place, no rename: the folder's own time stays.
    std::ofstream(snippets / "Kitchen - Kitchen Out 3 (1).asc", std::ios::binary | std::ios::trunc) << "in place\r\n";
    // The temporary stream closed at the end of its statement, so the new text is in the file
    // before this status.
    EXPECT_GE(status(), 1u);
    EXPECT_EQ(tree::bytesOf(ground / "Kitchen - Kitchen Out 3.asc"), "in place\r\n");
    EXPECT_FALSE(anyLock());
    // Each copy took the place of the one before: no working file is left.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

TEST_F(ViewsTest, HeatingStatusFillsTheTemplateWithTheDecodersValues) {
    g.obsolete = true;
    wire();
    const auto f = frames::heating();
    ASSERT_TRUE(decoder->set_zn(f.buffer, f.offset, false).accepted);
    const std::string view = tree::bytesOf(dir / "views/Ground/Heating.asc");
    // The nine bytes between "K=" and the bar are as wide as the token %KOMSTAT%: a one-digit
    // level and eight spaces. The twelve-byte prefix therefore holds only for levels 0 to 9.
    EXPECT_EQ(view.substr(0, 12), "K=" + std::to_string(decoder->kom_level) + std::string(8, ' ') + "|");
    EXPECT_EQ(view.find("%TEMP"), std::string::npos);
    // Each value takes exactly the width of its token, so filling leaves the template's length
    // unchanged.
    EXPECT_EQ(view.size(), common::readFile(dir / "all graphics/Ground/Heating.asc")->size());
}

// Fixed values given as heatingSource, so these tests need no decoder. They include a negative
// reading and one with three decimals.
HeatingValues sample() {
    HeatingValues h;
    h.kom_level = 3;
    h._recu_mode = "Winter, Manual, Radiator";
    h.recu_speed = 2;
    h.recu_temperature = 21;
    h.current_program = 4;
    h.HADC[1] = 21.5;
    h.HADC[10] = -3.25;
    h.HADC[15] = 123.456;
    return h;
}

TEST_F(ViewsTest, HeatingTemplateFilledInEveryViewAndTheRootFolder) {
    struct Case {
        bool obsolete;
        bool replacealias;
        bool written;
    };
    // With obsolete off nothing is written, even when replacement is asked for. With replacealias
    // off the template is copied with its tokens untouched.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "obsolete " << c.obsolete << " replacealias " << c.replacealias);
        // Removed so that a file from the installation or an earlier case can't pass for this
        // case's output.
        fs::remove(dir / "views/Ground/Heating.asc");
        fs::remove(dir / "views/Heating.asc");
        g.obsolete = c.obsolete;
        ViewComposer v(r, g);
        v.widoki = viewNames(g.path);
        v.heatingSource = sample;
        v.visualisationtherm("Heating.asc", "Heating.asc", c.replacealias);
        if (!c.written) {
            EXPECT_FALSE(fs::exists(dir / "views/Ground/Heating.asc"));
            EXPECT_FALSE(fs::exists(dir / "views/Heating.asc"));
            continue;
        }
        const fs::path want = c.replacealias ? tree::expected() / "heating" : dir / "all graphics";
        // bytesOf puts the path in its text for a file it can't read, so two absent files would
        // still compare unequal.
        EXPECT_EQ(tree::bytesOf(dir / "views/Ground/Heating.asc"), tree::bytesOf(want / "Ground/Heating.asc"));
        EXPECT_EQ(tree::bytesOf(dir / "views/Heating.asc"), tree::bytesOf(want / "Heating.asc"));
        EXPECT_FALSE(fs::exists(dir / "views/First/Heating.asc"));
    }
}

// A template longer than the buffer gives a view cut at the buffer's
// length, filled like any other, without a message.
TEST_F(ViewsTest, TemplateLongerThanTheBufferGivesAViewCutThere) {
    g.obsolete = true;
    // The first size just fills the buffer and loses nothing; the others lose 1 and 5000 bytes.
    for (const std::size_t size : {TEMPLATE_BUFFER, TEMPLATE_BUFFER + 1, TEMPLATE_BUFFER + 5000}) {
        SCOPED_TRACE(size);
        fs::remove(dir / "views/Ground/Heating.asc");
        lines.clear();
        std::string tpl = "%KOMSTAT%";
        // The nine-byte token stays at the front and x fills the rest. Only the largest size then
        // gets PROGRAM across the cut, with PROG before it and RAM after.
        tpl.resize(size, 'x');
        // A token across the cut is not whole in the view.
        if (size >= TEMPLATE_BUFFER + 3) tpl.replace(TEMPLATE_BUFFER - 4, 7, "PROGRAM");
        ASSERT_TRUE(
            common::replaceFileAtomically(dir / "all graphics/Ground/Heating.asc", tpl, common::Durability::Snapshot));
        ViewComposer v(r, g);
        v.widoki = {"Ground"};
        v.heatingSource = sample;
        v.visualisationtherm("Heating.asc", "Heating.asc", true);
        const std::string view = tree::bytesOf(dir / "views/Ground/Heating.asc");
        EXPECT_EQ(view.size(), TEMPLATE_BUFFER);
        // The level and eight spaces replace the first nine bytes, and the template supplies the
        // other TEMPLATE_BUFFER - 9.
        EXPECT_EQ(view, "3" + std::string(8, ' ') + tpl.substr(9, TEMPLATE_BUFFER - 9));
        EXPECT_TRUE(lines.empty());
    }
}

TEST_F(ViewsTest, UnwritableViewRaisesAnErrorToTheCaller) {
    g.obsolete = true;
    ViewComposer v(r, g);
    v.widoki = {"Ground"};
    // Without its folder the view can't be written, even by root, whom permission bits would not
    // stop.
    fs::remove_all(dir / "views/Ground");
    EXPECT_THROW(v.visualisationtherm("Heating.asc", "Heating.asc", true), std::runtime_error);
}

// The width is the token's length plus its two percent signs. %TEMP1% takes 7 bytes, so "7.00"
// gets three spaces; %TEMP10% takes 8, so "12345678901" is cut to "12345678".
TEST(ReplaceBuff, FixedWidthReplacement) {
    struct Case {
        std::string buf;
        std::string token;
        // How many bytes of buf are searched; a token that runs past this is left alone, as in
        // "xx%A%" with 4. It must not exceed buf's length.
        std::size_t siz;
        std::string value;
        std::string want;
    };
    const Case cases[] = {
        // The closing sign is part of the search: TEMP1 leaves TEMP10 alone.
        {"a%TEMP1%b%TEMP10%c", "TEMP1", 18, "7.00", "a7.00   b%TEMP10%c"},
        {"a%TEMP1%b%TEMP10%c", "TEMP10", 18, "12345678901", "a%TEMP1%b12345678c"},
        {"%RECUPERATOR_MODE%", "RECUPERATOR_MODE", 18, "Auto", "Auto              "},
        {"%RECUPERATOR_MODE%", "RECUPERATOR_MODE", 18, "Winter, Manual, Auto, ", "Winter, Manual, Au"},
        // Values that hold their own token are written once and the search
        // goes on after them.
        {"%A%%A% %A%", "A", 10, "%A%", "%A%%A% %A%"},
        {"%A%-%A%", "A", 7, "%A%%A%", "%A%-%A%"},
        {"%A%A%", "A", 5, "%A%", "%A%A%"},
        // Only the first siz bytes are searched.
        {"%A%%A%", "A", 3, "x", "x  %A%"},
        {"xx%A%", "A", 4, "x", "xx%A%"},
        {"", "A", 0, "x", ""},
    };
    for (const auto& c : cases) {
        std::string buf = c.buf;
        // The bytes are changed in place and the string keeps its length, so comparing all of buf
        // also shows that nothing past siz was touched.
        replacebuff(buf.data(), c.token, c.siz, c.value);
        EXPECT_EQ(buf, c.want) << c.buf << " / " << c.token << " / " << c.value;
    }
}

} // namespace
