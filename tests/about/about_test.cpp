/*
 * Checks the about box from outside: version text, language file, caption, pictures and links. The
 * fixture makes a temporary inst/bin the working directory, and the tests then look for the box's
 * files beside it, in inst/Lang and inst/logo.gif. Link clicks end in a recorder instead of a real
 * browser or mail program. The display name, working directory, URL handlers and window icon
 * belong to the whole process, so a test that changes one affects later tests unless it is put
 * back.
 */
#include "about/about.h"

#include "support/qt_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Takes the place of the desktop's programs: records what would be opened.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this slot by the name "open" given in SetUp, so the name and the
    // single QUrl parameter must stay.
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        QApplication::setApplicationDisplayName("domora");
        ASSERT_TRUE(tmp_.isValid());
        root_ = fs::path(tmp_.path().toStdString());
        fs::create_directories(root_ / "inst" / "bin");
        old_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((root_ / "inst" / "bin").string())));
        // file and ftp are caught as well, so that a link wrongly opened is recorded and not
        // started on the desktop.
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &opened_, "open");
    }
    // Runs before the members are destroyed: the handlers must let go of opened_, and the process
    // must leave the temporary tree before tmp_ deletes it.
    void TearDown() override {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
        QDir::setCurrent(old_);
    }

    QTemporaryDir tmp_;
    fs::path root_;
    QString old_;
    Opened opened_;
    const lang::Context en_{1033, {}};
};

TEST_F(AboutBox, VersionTextAndLanguageFilePerProgram) {
    const fs::path program = root_ / "program";
    std::ofstream(program) << "binary";
    // Access and modification time are both set to 2013-01-01 00:00:00 UTC, so the outcome does
    // not hang on when the test runs.
    struct timespec times[2] = {{1356998400, 0}, {1356998400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, program.c_str(), times, 0), 0);

    struct Case {
        about::Program program;
        const char* version;
        const char* file;
    };
    const Case cases[] = {
        {about::Program::Domora, "Version 3.00 (2000-2012)", "1033.dma"},
        {about::Program::Nodeplan, "Version 3.00 (2000-2013)", "4046192640_1033.dma"},
        {about::Program::Sideset, "Version 3.00 (2000-2013)", "4046192640_1033.dma"},
        {about::Program::Postlink, "Version 2.00 (2000-2010)", "1033.dmax"},
        {about::Program::Webdrop, "Version 2.00 (2000-2010)", "1033.dmax"},
        {about::Program::Textrelay, "Version 2.00 (2000-2010)", "1033.dma"},
        {about::Program::Reaper, "Version 2.00 (2000-2010)", "1033.dma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Several programs share a file name, 1033.dma for Domora, Textrelay and Reaper among
        // them. Without this removal a file left by an earlier case would satisfy the check below.
        fs::remove_all(root_ / "inst" / "Lang");
        about::TAboutBox box(c.program, nullptr, {1033, program.string()});
        EXPECT_TRUE(box.translationError().isEmpty());
        EXPECT_EQ(box.Version->text(), c.version);
        EXPECT_TRUE(fs::exists(root_ / "inst" / "Lang" / c.file));
    }
}

TEST_F(AboutBox, CaptionGetsTheTitleOnceAndTheFileTranslatesIt) {
    {
        about::TAboutBox box(about::Program::Domora, nullptr, en_);
        EXPECT_EQ(box.windowTitle(), "About domora");
        // The caption is complete after construction; showing the box twice must not add the
        // display name again, as in "About domora domora".
        box.show();
        box.hide();
        box.show();
        EXPECT_EQ(box.windowTitle(), "About domora");
        QTest::mouseClick(box.OKButton, Qt::LeftButton);
        EXPECT_FALSE(box.isVisible());
    }
    std::ifstream in(root_ / "inst" / "Lang" / "1033.dma", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 tests only the start of the text: the caption is the first line,
    // followed by an empty one.
    EXPECT_EQ(all.rfind("About domora\r\n\r\n", 0), 0u) << all;
    EXPECT_NE(all.find("WWW:\r\n"), std::string::npos);
    EXPECT_NE(all.find("OK\r\n"), std::string::npos);

    // The new file holds a caption and three empty lines. The box built next must take that
    // caption as it stands, without adding "domora".
    std::ofstream(root_ / "inst" / "Lang" / "1033.dma", std::ios::binary | std::ios::trunc)
        << "O programie\r\n\r\n\r\n\r\n";
    about::TAboutBox translated(about::Program::Domora, nullptr, en_);
    EXPECT_EQ(translated.windowTitle(), "O programie");
}

TEST_F(AboutBox, LogoShowsOnlyWhenItsFileLoads) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        about::Program program;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"absent", [](const fs::path&) {}, about::Program::Domora, false},
        {"a valid picture",
         [](const fs::path& p) {
             QImage image(4, 3, QImage::Format_RGB32);
             image.fill(Qt::red);
             // PNG data under the name logo.gif: the picture must load although its suffix names
             // another format. A failed assertion here leaves only the lambda, not the test.
             ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
         },
         about::Program::Reaper, true},
        {"not a picture", [](const fs::path& p) { std::ofstream(p) << "GIF89a broken"; }, about::Program::Nodeplan,
         false},
    };
    const fs::path logo = root_ / "inst" / "logo.gif";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a logo, so "absent" and "not a picture" cannot pass or fail on
        // an earlier file.
        fs::remove(logo);
        c.make(logo);
        about::TAboutBox box(c.program, nullptr, {1033, "/proc/self/exe"});
        box.show();
        EXPECT_EQ(box.Image1->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(box.Image1->pixmap().size(), QSize(4, 3));
        }
        // Image2 does not depend on logo.gif: it shows in all three cases.
        EXPECT_TRUE(box.Image2->isVisible());
        EXPECT_FALSE(box.Image2->pixmap().isNull());
    }
}

// Our own icon is built in: the window icon of every program and the about
// box's program icon; the wide build shows its own logo.
TEST_F(AboutBox, TheProgramsIconAndPicturesAreBuiltIn) {
    const QIcon icon = about::applicationIcon();
    for (int size : {16, 32, 64}) EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
    // The window icon is shared by the whole application, so the old one is kept and put back at
    // the end.
    const QIcon before = QApplication::windowIcon();
    QApplication::setWindowIcon(icon);
    about::TAboutBox box(about::Program::Webdrop, nullptr, en_);
    box.show();
    // Pixmaps have no comparison by content, so both are compared as images.
    EXPECT_EQ(box.ProgramIcon->pixmap().toImage(), icon.pixmap(32, 32).toImage());
    // This test writes no logo.gif into its fresh folder, so the picture shown has to come from
    // the program itself.
    EXPECT_TRUE(box.Image1->isVisible());
    EXPECT_FALSE(box.Image1->pixmap().isNull());
    QApplication::setWindowIcon(before);
}

TEST_F(AboutBox, LinkLabelsOpenOnlyWebAndMailTargets) {
    about::TAboutBox box(about::Program::Domora, nullptr, en_);
    box.show();
    const std::vector<std::pair<QString, bool>> targets = {
        {"https://127.0.0.1/a", true},
        {"HTTP://127.0.0.1/b", true},
        {"mailto:info@127.0.0.1", true},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (about::LinkLabel* label : {box.www1, box.eee2}) {
        for (const auto& [target, opens] : targets) {
            SCOPED_TRACE(target.toStdString());
            opened_.urls.clear();
            // The label opens what its tool tip holds at the time of the click, so setting the tip
            // chooses the target.
            label->setToolTip(target);
            QTest::mouseClick(label, Qt::LeftButton);
            // Must be an ASSERT: front() below needs a recorded entry.
            ASSERT_EQ(opened_.urls.size(), opens ? 1 : 0);
            if (opens) {
                EXPECT_EQ(opened_.urls.front(), QUrl(target));
            }
        }
    }
}

} // namespace

#include "about_test.moc"
