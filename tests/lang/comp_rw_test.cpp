/*
 * Checks how the texts of a Qt form are written to a language file and read back into the form.
 * Tests build a form, let save_comp, read_comp or translateOnce work on it, then compare the
 * file's bytes and the form's properties. The fixture makes a temporary inst/bin the current
 * directory, because file names are resolved from there and end up in the sibling folder Lang.
 * File and form are tied by line position alone, so the order in which controls are created is
 * part of what is tested. The last tests cover the base directory and the locale id that go into
 * the file name.
 */
#include "lang/comp_rw.h"

#include "support/files.h"
#include "support/qt_app.h"
#include "lang/controls.h"
#include "lang/detail.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A file that can't be read gives an empty vector, so a missing language file shows up as a failed
// comparison and not as a crash.
std::vector<std::string> lines(const fs::path& p) {
    return lang::detail::readLines(p.string()).value_or(std::vector<std::string>{});
}

// Ends each line with CR LF, the last one too, which is the form the save writes; the result can
// therefore be compared with a whole file byte for byte.
std::string crlf(const std::vector<std::string>& ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\r\n";
    return s;
}

// Sets access and modification time to a whole second with no nanoseconds, since the stamped file
// name is derived from this time. ASSERT_EQ needs a function returning void, and a failure leaves
// only this helper, not the calling test.
void setMtime(const fs::path& p, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A form of every kind a program's form holds, created parent first.
struct Form {
    // Owns the whole form: the other members are plain pointers into its object tree and are valid
    // only as long as it lives.
    std::unique_ptr<QWidget> w = std::make_unique<QWidget>();
    QLabel* label;
    QLineEdit* edit;
    QPushButton* button;
    QCheckBox* check;
    QComboBox* combo;
    QGroupBox* group;
    QRadioButton* radio;
    QAction* action;
    QPlainTextEdit* memo;

    // The order of creation has to match kFormLines. A control added or moved here shifts the
    // lines of those after it, so kFormLines and the line numbers used in the tests have to change
    // with it.
    Form() {
        w->setObjectName("Form1");
        w->setWindowTitle("Settings");
        w->setToolTip("Form hint");
        label = named(new QLabel("Name:", w.get()), "Label1");
        label->setToolTip("Your name");
        edit = named(new QLineEdit("Kowalski", w.get()), "Edit1");
        button = named(new QPushButton("&Save", w.get()), "Button1");
        button->setToolTip("Saves");
        check = named(new QCheckBox("Enabled", w.get()), "CheckBox1");
        combo = named(new QComboBox(w.get()), "ComboBox1");
        combo->addItems({"One", "Two"});
        combo->setToolTip("Pick one");
        group = named(new QGroupBox("Options", w.get()), "GroupBox1");
        // The parent is the group box, not the form, so the form's texts must be collected from
        // nested controls as well.
        radio = named(new QRadioButton("Fast", group), "RadioButton1");
        action = named(new QAction("About", w.get()), "About1");
        action->setStatusTip("Shows the about box");
        memo = named(new QPlainTextEdit("memo body", w.get()), "Memo1");
        memo->setToolTip("Log");
    }
    // Sets the object name and returns the pointer with its own type, so that creating, naming and
    // storing fit in one expression. It is static because other tests name the controls of their
    // own small forms with it. The name matters: a control without one gets no lines in the file.
    template <class T>
    static T* named(T* o, const char* name) {
        o->setObjectName(name);
        return o;
    }
};

const std::vector<std::string> kFormLines = {"Settings",
                                             "Form hint",
                                             "Name:",
                                             "Your name",
                                             "Kowalski",
                                             "",
                                             "&Save",
                                             "Saves",
                                             "Enabled",
                                             "",
                                             "Pick one",
                                             "Options",
                                             "",
                                             "Fast",
                                             "",
                                             "About",
                                             "Shows the about box",
                                             "Log"};

class CompRw : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is created.
        support::qtApp();
        ASSERT_TRUE(tmp_.isValid());
        root_ = fs::path(tmp_.path().toStdString());
        // Only inst/bin is made here. Lang is left out, so tests that save also show that the
        // folder gets created.
        fs::create_directories(root_ / "inst" / "bin");
        old_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((root_ / "inst" / "bin").string())));
    }
    // Runs before tmp_ is destroyed, so the process has left the temporary folder by the time it
    // is removed, and later tests start from the old directory.
    void TearDown() override { QDir::setCurrent(old_); }

    fs::path langFile(const std::string& name) const { return root_ / "inst" / "Lang" / name; }

    QTemporaryDir tmp_;
    fs::path root_;
    QString old_;
    // A fixed locale id keeps the file name at 1045 whatever the environment says. The program
    // path stays empty because only the stamped build takes the file time of a program.
    const lang::Context pl_{1045, {}};
};

// The first call finds no file, writes one from the form's built-in texts and reads it back. The
// second part replaces that file and uses a new form, which must take the edited texts while the
// file stays as the translator left it.
TEST_F(CompRw, FirstStartWritesTheFileOnceAndTranslatorEditsSurvive) {
    Form first;
    ASSERT_TRUE(lang::translateOnce(first.w.get(), "tst", "", lang::Build::Plain, pl_).ok);
    EXPECT_EQ(lines(langFile("1045.tst")), kFormLines);
    // Read back unchanged; combo items and memo lines are no texts of the file.
    EXPECT_EQ(first.w->windowTitle(), "Settings");
    EXPECT_EQ(first.label->text(), "Name:");
    EXPECT_EQ(first.edit->toolTip(), "");
    EXPECT_EQ(first.action->statusTip(), "Shows the about box");
    EXPECT_EQ(first.combo->count(), 2);
    EXPECT_EQ(first.combo->itemText(1), "Two");
    EXPECT_EQ(first.memo->toPlainText(), "memo body");

    std::vector<std::string> edited = kFormLines;
    // The hex escape ends at the colon. A letter from a to f or a digit right after it would be
    // read as part of the escape.
    edited[2] = "Imi\xEA:"; // "Imię:" in code page 1250
    edited[10] = "Wybierz";
    edited[15] = "O programie";
    support::writeText(langFile("1045.tst"), crlf(edited));

    Form next;
    ASSERT_TRUE(lang::translateOnce(next.w.get(), "tst", "", lang::Build::Plain, pl_).ok);
    // Compares bytes and not lines, so a rewrite that changed just the line ends would be noticed
    // too.
    EXPECT_EQ(support::readText(langFile("1045.tst")), crlf(edited));
    EXPECT_EQ(next.label->text(), QString::fromUtf8("Imię:"));
    EXPECT_EQ(next.combo->toolTip(), "Wybierz");
    EXPECT_EQ(next.combo->itemText(0), "One");
    EXPECT_EQ(next.action->text(), "O programie");
}

TEST_F(CompRw, TranslatesOncePerForm) {
    Form form;
    ASSERT_TRUE(lang::translateOnce(form.w.get(), "tst", "", lang::Build::Plain, pl_).ok);
    std::vector<std::string> edited = kFormLines;
    edited[2] = "Changed";
    support::writeText(langFile("1045.tst"), crlf(edited));
    ASSERT_TRUE(lang::translateOnce(form.w.get(), "tst", "", lang::Build::Plain, pl_).ok);
    EXPECT_EQ(form.label->text(), "Name:");
}

// One variation of the file: edit changes a copy of kFormLines before it is written, check looks
// at a form that has read the result. The text in name is more than a label, because the loop
// below looks for "LF" in it.
struct ReadCase {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    std::function<void(const Form&)> check;
};

// Reads through read_comp directly, so no save can touch the prepared file. The rule for empty
// lines differs by position: for the form's own caption and hint an empty line is applied, for the
// controls it means that the built-in text stays.
TEST_F(CompRw, LinesOfTheFileApplyToTheForm) {
    const std::vector<ReadCase> cases = {
        {"an emptied line keeps the built-in text",
         [](auto& ls) {
             ls[2] = "";
             ls[7] = "";
         },
         [](const Form& f) {
             EXPECT_EQ(f.label->text(), "Name:");
             EXPECT_EQ(f.button->toolTip(), "Saves");
         }},
        {"an empty first and second line empty the caption and hint",
         [](auto& ls) {
             ls[0] = "";
             ls[1] = "";
         },
         [](const Form& f) {
             EXPECT_EQ(f.w->windowTitle(), "");
             EXPECT_EQ(f.w->toolTip(), "");
             EXPECT_EQ(f.label->text(), "Name:");
         }},
        {"a short file leaves the rest",
         [](auto& ls) {
             ls.resize(3);
             ls[2] = "Nazwa:";
         },
         [](const Form& f) {
             EXPECT_EQ(f.label->text(), "Nazwa:");
             EXPECT_EQ(f.label->toolTip(), "Your name");
             EXPECT_EQ(f.memo->toolTip(), "Log");
         }},
        {"extra lines are ignored and LF ends are read",
         [](auto& ls) {
             ls.push_back("extra");
             // Index 17 is still the memo's hint, as the extra line was appended behind it as
             // number 18.
             ls[17] = "Dziennik";
         },
         [](const Form& f) { EXPECT_EQ(f.memo->toolTip(), "Dziennik"); }},
        {"every kind takes its line",
         [](auto& ls) {
             // Each line gets its own number as text, so a control that reads one line too early
             // or too late shows which line it took.
             for (std::size_t i = 0; i < ls.size(); ++i) ls[i] = "L" + std::to_string(i);
         },
         [](const Form& f) {
             EXPECT_EQ(f.w->windowTitle(), "L0");
             EXPECT_EQ(f.edit->text(), "L4");
             EXPECT_EQ(f.check->text(), "L8");
             EXPECT_EQ(f.combo->toolTip(), "L10");
             EXPECT_EQ(f.group->title(), "L11");
             EXPECT_EQ(f.radio->toolTip(), "L14");
             EXPECT_EQ(f.action->statusTip(), "L16");
             EXPECT_EQ(f.memo->toolTip(), "L17");
             EXPECT_EQ(f.combo->itemText(0), "One");
         }},
    };
    // The setup makes no Lang folder, and no save runs in this test before the first file is
    // written.
    fs::create_directories(root_ / "inst" / "Lang");
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ls = kFormLines;
        c.edit(ls);
        std::string bytes = crlf(ls);
        // Only the case with "LF" in its name loses its carriage returns. Renaming that case would
        // silently drop the check of plain LF ends.
        if (std::string(c.name).find("LF") != std::string::npos) std::erase(bytes, '\r');
        support::writeText(langFile("1045.tst"), bytes);
        // A new form for each case, since texts applied by one case would otherwise pass for
        // built-in texts in the next.
        Form form;
        EXPECT_EQ(lang::read_comp(form.w.get(), "tst", "", lang::Build::Plain, pl_), 1045u);
        c.check(form);
    }
}

// A line break in a caption is written as it is, so the label takes up three lines in the file
// where the reader expects two. Seven lines are written and six are read: "Line two" becomes the
// first label's hint, "tip1" and "L2" go to the second label, and "tip2" is left over.
TEST_F(CompRw, CaptionWithALineBreakShiftsLaterLines) {
    QWidget form;
    form.setWindowTitle("F");
    auto* first = Form::named(new QLabel("Line one\nLine two", &form), "Label1");
    first->setToolTip("tip1");
    auto* second = Form::named(new QLabel("L2", &form), "Label2");
    second->setToolTip("tip2");
    ASSERT_TRUE(lang::translateOnce(&form, "brk", "", lang::Build::Plain, pl_).ok);
    EXPECT_EQ(lines(langFile("1045.brk")),
              (std::vector<std::string>{"F", "", "Line one", "Line two", "tip1", "L2", "tip2"}));
    EXPECT_EQ(first->text(), "Line one");
    EXPECT_EQ(first->toolTip(), "Line two");
    EXPECT_EQ(second->text(), "tip1");
    EXPECT_EQ(second->toolTip(), "L2");
}

// Saves the same form in two builds and compares whole files. Both encode the text in code page
// 1250; the wide build leaves out the lines of FilenameEdit and RxSpeedButton, which is why these
// blocks are separate strings.
TEST_F(CompRw, ExactBytesPerBuild) {
    struct Case {
        lang::Build build;
        std::string expected;
    };
    const std::string head =
        "Za\xBF\xF3\xB3\xE6\r\n\r\n" // "Zażółć", no hint
        "\xAF\xF3\xB3w\r\nx\r\n"     // "Żółw"
        "abc\r\n\r\n"
        "wyb\xF3r\r\n"; // combo box: hint only
    const std::string filename = "/tmp/a.txt\r\nf\r\n";
    // The panel with caption and empty hint, the label inside it, then the tool button. The nested
    // label comes right after its parent.
    const std::string middle = "P\r\n\r\nin\r\n\r\nS\r\ns\r\n";
    const std::string rx = "R\r\nr\r\n";
    const std::string tail = "&File\r\n\r\nE&xit\r\nQuit\r\n";
    const std::vector<Case> cases = {
        {lang::Build::Plain, head + filename + middle + rx + tail},
        {lang::Build::Wide, head + middle + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.build));
        // An existing file is not written over, so without this the second build would be compared
        // with the file of the first.
        fs::remove_all(root_ / "inst" / "Lang");
        QWidget form;
        form.setWindowTitle(QString::fromUtf8("Zażółć"));
        Form::named(new QLabel(QString::fromUtf8("Żółw"), &form), "Label1")->setToolTip("x");
        // Has no object name and must leave no trace in the expected bytes.
        new QLabel("unnamed helper", &form);
        Form::named(new QLineEdit("abc", &form), "Edit1");
        auto* combo = Form::named(new QComboBox(&form), "ComboBox1");
        combo->setEditable(true); // its own line edit is no control of the form
        combo->addItem("item");
        combo->setToolTip(QString::fromUtf8("wybór"));
        Form::named(new lang::FilenameEdit("/tmp/a.txt", &form), "FilenameEdit1")->setToolTip("f");
        auto* panel = Form::named(new QFrame(&form), "Panel1");
        panel->setWindowTitle("P");
        Form::named(new QLabel("in", panel), "Label2");
        auto* speed = Form::named(new QToolButton(&form), "SpeedButton1");
        speed->setText("S");
        speed->setToolTip("s");
        auto* rxButton = Form::named(new lang::RxSpeedButton(&form), "RxSpeedButton1");
        rxButton->setText("R");
        rxButton->setToolTip("r");
        auto* menu = Form::named(new QMenu("&File", &form), "File1");
        // The menu is the parent of the action, and the expected tail has the menu's two lines
        // before the action's.
        auto* exit = Form::named(new QAction("E&xit", menu), "Exit1");
        exit->setStatusTip("Quit");
        menu->addAction(exit);

        ASSERT_TRUE(lang::save_comp(&form, "bts", "", c.build, pl_).ok);
        EXPECT_EQ(support::readText(langFile("1045.bts")), c.expected);
    }
}

// With a path given, the file goes to Lang below that path. Saving is skipped, and still reported
// as ok, if a file exists either under the path or under the relative name seen from the current
// directory.
TEST_F(CompRw, PlainBuildWithAPath) {
    Form form;
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    // The slash at the end belongs to the path argument as it is passed here.
    const std::string path = other.string() + "/";
    ASSERT_TRUE(lang::save_comp(form.w.get(), "ftp", path, lang::Build::Plain, pl_).ok);
    EXPECT_EQ(lines(other / "Lang" / "1045.ftp"), (std::vector<std::string>{kFormLines}));

    // A file already at the path is not written over, even though the
    // relative name does not exist.
    support::writeText(other / "Lang" / "1045.ftp", "Edited\r\n");
    ASSERT_TRUE(lang::save_comp(form.w.get(), "ftp", path, lang::Build::Plain, pl_).ok);
    EXPECT_EQ(support::readText(other / "Lang" / "1045.ftp"), "Edited\r\n");
    lang::read_comp(form.w.get(), "ftp", path, lang::Build::Plain, pl_);
    EXPECT_EQ(form.w->windowTitle(), "Edited");

    // The relative name is tested before writing.
    const fs::path third = root_ / "third";
    fs::create_directories(third);
    fs::create_directories(root_ / "inst" / "Lang");
    // This file lies beside the current directory, not below the third path, yet it is enough to
    // stop the save there.
    support::writeText(langFile("1045.ftp"), "x\r\n");
    ASSERT_TRUE(lang::save_comp(form.w.get(), "ftp", third.string() + "/", lang::Build::Plain, pl_).ok);
    EXPECT_FALSE(fs::exists(third / "Lang" / "1045.ftp"));
}

// The number before the locale id is the low 32 bits of the file time in 100 ns steps since 1601:
// (1356998400 + 11644473600) * 10^7 mod 2^32 = 4046192640. A program file with a new time
// therefore gets a new language file, and the edited older one is neither read nor changed.
TEST_F(CompRw, StampedBuildNamesTheFileAfterTheProgramFileTime) {
    const fs::path program = root_ / "program";
    support::writeText(program, "binary");
    setMtime(program, 1356998400); // 2013-01-01 00:00:00 UTC
    const lang::Context context{1045, program.string()};

    Form form;
    // The path argument has no effect in this build: the file appears in the Lang folder next to
    // bin, and no folder /ignored is made.
    ASSERT_TRUE(lang::translateOnce(form.w.get(), "lkc", "/ignored/", lang::Build::Stamped, context).ok);
    const fs::path first = langFile("4046192640_1045.lkc");
    EXPECT_EQ(lines(first), kFormLines);

    support::writeText(first, "Edited\r\n");
    // One second is 10^7 steps, so the number grows from 4046192640 to 4056192640.
    setMtime(program, 1356998401);
    Form replaced;
    ASSERT_TRUE(lang::translateOnce(replaced.w.get(), "lkc", "", lang::Build::Stamped, context).ok);
    EXPECT_EQ(lines(langFile("4056192640_1045.lkc")), kFormLines);
    EXPECT_EQ(replaced.w->windowTitle(), "Settings");
    EXPECT_EQ(support::readText(first), "Edited\r\n");
    EXPECT_FALSE(fs::exists("/ignored"));
}

// The current directory work/here has no folder named bin in its path, so there is no base
// directory to start from. The name relative to the current directory then leads one level up, to
// work/Lang.
TEST_F(CompRw, StampedBuildOutsideABinFolderUsesTheRelativeName) {
    const fs::path program = root_ / "program";
    support::writeText(program, "binary");
    setMtime(program, 1356998400);
    fs::create_directories(root_ / "work" / "here");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((root_ / "work" / "here").string())));
    Form form;
    ASSERT_TRUE(lang::save_comp(form.w.get(), "cfx", "", lang::Build::Stamped, {1031, program.string()}).ok);
    EXPECT_TRUE(fs::exists(root_ / "work" / "Lang" / "4046192640_1031.cfx"));
}

TEST_F(CompRw, FailuresToWriteAreReportedAndReadingStaysQuiet) {
    // A plain file takes the name of the folder, so Lang can't be created and the save must fail
    // with a message. Reading finds no file, leaves the form as it is and still returns the locale
    // id.
    support::writeText(root_ / "inst" / "Lang", "a file where the folder belongs");
    Form form;
    const lang::SaveResult saved = lang::translateOnce(form.w.get(), "tst", "", lang::Build::Plain, pl_);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.message.isEmpty());
    EXPECT_EQ(lang::read_comp(form.w.get(), "tst", "", lang::Build::Plain, pl_), 1045u);
    EXPECT_EQ(form.label->text(), "Name:");

    // The stamped name needs the time of the program file, so a program that doesn't exist makes
    // the save fail.
    const lang::SaveResult noProgram =
        lang::save_comp(form.w.get(), "tst", "", lang::Build::Stamped, {1045, (root_ / "missing").string()});
    EXPECT_FALSE(noProgram.ok);
    EXPECT_FALSE(noProgram.message.isEmpty());
}

// The name bin is matched as a whole path component and without regard to case. The last match
// counts: /a/Bin/x/bin gives /a/Bin/x/. Folders that merely contain the letters, such as cabinet
// or binx, give an empty string.
TEST(LangHelpers, BaseDirectoryIsTheParentOfTheLastBin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/inst/bin", "/tmp/inst/"}, {"/tmp/inst/BIN", "/tmp/inst/"},
        {"/a/Bin/x/bin", "/a/Bin/x/"},   {"/a/bin/x", "/a/"},
        {"/a/cabinet/binx", ""},         {"/bin", "/"},
    };
    for (const auto& [dir, base] : cases) EXPECT_EQ(lang::detail::baseDirectoryOf(dir), base) << dir;
}

// The part after a dot or an @ doesn't matter, and a name that is not known, like xx_YY, falls
// back to 1033.
TEST(LangHelpers, LocaleIdFromTheEnvironment) {
    const std::vector<std::pair<std::string, std::uint32_t>> names = {
        {"en_US.UTF-8", 1033}, {"pl_PL.UTF-8", 1045}, {"de_DE@euro", 1031},
        {"pl_PL", 1045},       {"C", 1033},           {"xx_YY", 1033},
    };
    for (const auto& [name, id] : names) EXPECT_EQ(lang::detail::localeIdOf(name), id) << name;

    // The variables are set from the weakest to the strongest, each with another language, so
    // every step shows that the new one outranks those before: LANG, then LC_MESSAGES, then
    // LC_ALL.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(lang::detail::userLocaleId(), 1031u);
    setenv("LC_MESSAGES", "pl_PL.UTF-8", 1);
    EXPECT_EQ(lang::detail::userLocaleId(), 1045u);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(lang::detail::userLocaleId(), 1033u);
}

TEST_F(CompRw, LocaleIdOfTheUserNamesTheFile) {
    // Both variables outrank LANG, so a value from the surrounding environment or another test
    // would otherwise decide the file name.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "pl_PL.UTF-8", 1);
    Form form;
    // Called without a context, so the locale id has to come from the environment.
    EXPECT_TRUE(lang::save_comp(form.w.get(), "tst", "", lang::Build::Plain).ok);
    EXPECT_EQ(lang::read_comp(form.w.get(), "tst", "", lang::Build::Plain), 1045u);
    EXPECT_TRUE(fs::exists(langFile("1045.tst")));
}

} // namespace
