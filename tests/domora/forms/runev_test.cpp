// The Execute Event form offscreen: one event, batch macros, and the tray
// menu entry of the wired application that opens it.
#include "support/namecases.h"
#include "domora/forms/runev_form.h"

#include "common/names.h"
#include "common/textfile.h"
#include "domora/app/app.h"
#include "domora/queue/eventfile.h"
#include "domora/queue/looptimer.h"
#include "domora/forms/main_form.h"
#include "fixtures/installation.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

QApplication& qapp() {
    static int argc = 1;
    static char name[] = "runev_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics may be gone by the time a static
    // QApplication would be.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class RunEVTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp();
        dir = temp_.path();
        g.path = fixture::copyInstallation(dir);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        RunEVHooks h;
        h.execevent = [this](std::uint8_t a, std::uint8_t b, const bus::Event5& e) {
            std::string s = std::to_string(a) + "," + std::to_string(b);
            for (auto x : e) s += "," + std::to_string(x);
            sent.push_back(s);
            return true;
        };
        h.sent = [this](const fs::path& f, std::uint8_t, std::uint8_t, const std::string& name) {
            awaiting.push_back(f.filename().string() + " | " + name);
        };
        // Every step of a macro in the same millisecond.
        h.now = [] { return fixture::startTime() + std::chrono::milliseconds(123); };
        form = std::make_unique<TRunEV>(g, r, loop, h);
        form->loaddev();
    }
    void TearDown() override { form.reset(); }
    void pick(const char* device, int event) {
        form->DevName->setCurrentIndex(form->DevName->findText(QString::fromLatin1(device)));
        form->evntn->setCurrentIndex(event);
    }
    std::vector<std::string> queued() { return support::listedTexts(dir / "emails", "*.run"); }

    support::TempDir temp_{"domora_runev"};
    fs::path dir;
    Globals g;
    Registry r;
    // Declared before the form, which keeps a reference.
    LoopTimer loop;
    std::unique_ptr<TRunEV> form;
    std::vector<std::string> sent, awaiting;
};

TEST_F(RunEVTest, RunsOneEventOnceUntilConfirmed) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Execute Event"));
    pick("Kitchen", 1);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("(55,3)"));
    EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Lights off (Kitchen) {Zonar}"));
    EXPECT_EQ(form->StatusPanel2->text(), QStringLiteral("O01 (0)"));

    ASSERT_FALSE(loop.active());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(queued(), std::vector<std::string>{"Kitchen, Kitchen lights off.run"});
    const auto body = common::readLines(dir / "emails/Kitchen, Kitchen lights off.run");
    ASSERT_EQ(body->size(), 17u);
    EXPECT_EQ(body->front(), "Kitchen; Kitchen lights off");
    EXPECT_EQ(body->at(9), eventfile::kMarker);
    EXPECT_EQ(std::vector<std::string>(body->begin() + 10, body->end()),
              (std::vector<std::string>{"55", "3", "1", "1", "0", "0", "0"}));
    EXPECT_EQ(sent, std::vector<std::string>{"55,3,1,1,0,0,0"});
    EXPECT_EQ(awaiting, std::vector<std::string>{"Kitchen, Kitchen lights off.run | Kitchen - Kitchen lights off"});
    // "Run" restarts the main loop at 488 ms.
    EXPECT_EQ(loop.interval(), 488);
    EXPECT_TRUE(loop.active());

    // A second press within 700 ms finds the button disabled.
    EXPECT_FALSE(form->Button1->isEnabled());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(sent.size(), 1u);
    // Later, the same event still awaiting its confirmation: nothing again.
    form->Timer1Timer();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(queued().size(), 1u);
}

// The same event waiting under another name (a panel's upload, a request
// that came by mail, its event written in other letters): "Run" sends
// nothing and writes nothing. Another event of the device, the same one
// scheduled for later, or a request naming the device in other letters (the
// queue sets that one aside as an unknown device) does not hold it back.
TEST_F(RunEVTest, AnEventWaitingUnderAnotherNameIsNotSentAgain) {
    const std::string tcp = "TCP Event; Direct Event\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n" +
                            std::string(eventfile::kMarker) + "\r\n55\r\n3\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool sends;
    } cases[] = {
        {"a panel's direct event", tcp + "1\r\n1\r\n0\r\n0\r\n0\r\n", false},
        {"a request by mail", "Kitchen; KITCHEN LIGHTS OFF\r\n", false},
        {"a request for another device's name", "kitchen; Kitchen lights off\r\n", true},
        {"a request for no device", "KITCHEN; KITCHEN LIGHTS OFF\r\n", true},
        {"another event of the device", tcp + "1\r\n2\r\n0\r\n0\r\n0\r\n", true},
        {"another device's", tcp.substr(0, tcp.size() - 3) + "4\r\n1\r\n1\r\n0\r\n0\r\n0\r\n", true},
        {"the same event scheduled", "Kitchen; Kitchen lights off; -2030-1-1-0-0-0\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "emails");
        fs::create_directories(dir / "emails");
        std::ofstream(dir / "emails" / "2026-1-1 10_00_00.run", std::ios::binary) << c.text;
        sent.clear();
        form->Timer1Timer();
        pick("Kitchen", 1);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_EQ(sent.size(), c.sends ? 1u : 0u);
        EXPECT_EQ(queued().size(), c.sends ? 2u : 1u);
    }
}

// A device and an event named with the page's letters: the file is named by
// the naming rule (UTF-8 on disk, also where the page's bytes happen to
// read as UTF-8), and a second press finds it waiting under that name.
TEST_F(RunEVTest, TheFileOfAnEventIsNamedByTheNamingRule) {
    struct Case {
        const char* what;
        std::string device, event; // code page 1250
        std::string disk;          // the file's name as the folder lists it
    } cases[] = {
        {"Polish letters", "\xA3\x61zienka g\xF3rna", "\x8Cwiat\xB3o", "\xC5\x81\x61zienka g\xC3\xB3rna, \xC5\x9Awiat\xC5\x82o.run"},
        {"page bytes that read as UTF-8", "ROLETY D\xD3\xA3", "D\xD3\xA3", "ROLETY D\xC3\x93\xC5\x81, D\xC3\x93\xC5\x81.run"},
    };
    const int kitchen = devname_index(r, "Kitchen");
    ASSERT_GT(kitchen, 0);
    ASSERT_GE(r.events[kitchen].eventnamelist.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "emails");
        {
            std::lock_guard lock(r.mutex);
            r.events[kitchen].devname = c.device;
            r.events[kitchen].eventnamelist[1] = c.event;
        }
        form->loaddev();
        form->DevName->setCurrentIndex(kitchen - 1);
        form->evntn->setCurrentIndex(1);
        ASSERT_EQ(form->deviceeventindex, kitchen);
        sent.clear();
        awaiting.clear();
        form->Timer1Timer();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        std::vector<std::string> listed;
        for (const auto& e : fs::directory_iterator(dir / "emails")) listed.push_back(e.path().filename().native());
        EXPECT_EQ(listed, std::vector<std::string>{c.disk});
        const auto body = common::readLines(dir / "emails" / c.disk);
        ASSERT_TRUE(body && !body->empty());
        EXPECT_EQ(body->front(), c.device + "; " + c.event);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(awaiting, std::vector<std::string>{c.disk + " | " + c.device + " - " + c.event});
        // Pressed again before the device confirms: found under its name.
        form->Timer1Timer();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "emails"), fs::directory_iterator()), 1);
    }
}

// The event's file cannot be written (a file stands where the queue's
// folder goes): nothing is sent, since nothing would wait for the device's
// confirmation, and a red line names the file as it reads on disk.
TEST_F(RunEVTest, AnEventWhoseFileCannotBeWrittenIsNotSentAndSaysSo) {
    fs::remove_all(dir / "emails");
    std::ofstream(dir / "emails") << "not a folder";
    std::vector<Line> lines;
    const auto previous = setLineSink([&](const Line& l) { lines.push_back(l); });
    pick("Kitchen", 1);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    setLineSink(previous);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(awaiting.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].color, LineColor::Red);
    EXPECT_EQ(lines[0].text.rfind("Error writing " + (dir / "emails/Kitchen, Kitchen lights off.run").string(), 0), 0u)
        << lines[0].text;
    EXPECT_NE(lines[0].text.find("Kitchen - Kitchen lights off is not sent"), std::string::npos) << lines[0].text;
}

// The line did not take the frame: the file is left to the queue, which
// sends it when the line takes it; nothing awaits a confirmation for it.
TEST_F(RunEVTest, AnEventWhoseFrameDidNotGoOutIsLeftToTheQueue) {
    std::vector<std::string> named;
    RunEVHooks h;
    h.execevent = [this](std::uint8_t, std::uint8_t, const bus::Event5&) {
        sent.push_back("tried");
        return false;
    };
    h.sent = [this](const fs::path& f, std::uint8_t, std::uint8_t, const std::string&) {
        awaiting.push_back(f.filename().string());
    };
    h.eventName = [&](const std::string& name) { named.push_back(name); };
    form = std::make_unique<TRunEV>(g, r, loop, h);
    form->loaddev();
    pick("Kitchen", 1);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(sent, std::vector<std::string>{"tried"});
    EXPECT_EQ(queued(), std::vector<std::string>{"Kitchen, Kitchen lights off.run"});
    EXPECT_TRUE(awaiting.empty()) << "no frame went out to be confirmed";
    EXPECT_EQ(named, std::vector<std::string>{"Kitchen - Kitchen lights off"});
}

TEST_F(RunEVTest, OfflineTheEventWaitsNamedAndABadEntryIsReported) {
    // Offline without the hub link: written, not sent, and the loop knows
    // its name for the confirmation.
    std::vector<std::string> named;
    RunEVHooks h;
    h.execevent = [this](std::uint8_t, std::uint8_t, const bus::Event5&) {
        sent.push_back("sent");
        return true;
    };
    h.eventName = [&](const std::string& name) { named.push_back(name); };
    g.offline = true;
    form = std::make_unique<TRunEV>(g, r, loop, h);
    form->loaddev();
    pick("Kitchen", 1);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(queued(), std::vector<std::string>{"Kitchen, Kitchen lights off.run"});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(named, std::vector<std::string>{"Kitchen - Kitchen lights off"});

    // A catalogue entry whose number does not parse: a red line, no file.
    std::vector<std::string> lines;
    const auto previous = setLineSink([&](const Line& l) { lines.push_back(l.text); });
    {
        std::lock_guard lock(r.mutex);
        for (auto& row : r.events)
            if (row.devname == "Kitchen" && !row.EventIdlist.empty()) row.EventIdlist[0] = "PGMx";
    }
    form->Timer1Timer();
    pick("Kitchen", 0);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    setLineSink(previous);
    EXPECT_EQ(queued().size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error encoding event Kitchen - ", 0), 0u) << lines[0];
}

TEST_F(RunEVTest, EditsSavesRunsAndRemovesABatchMacro) {
    form->CheckBox1->click(); // "Edit Macro File"
    EXPECT_FALSE(form->Button1->isVisibleTo(form.get()));
    EXPECT_TRUE(form->ListBox1->isVisibleTo(form.get()));
    form->ComboBox1->setEditText(QStringLiteral("Night"));
    pick("Kitchen", 0);
    form->Button2->click();
    pick("Kitchen", 1);
    form->Button2->click();
    form->Button2->click();
    ASSERT_EQ(form->ListBox1->count(), 3);
    form->ListBox1->setCurrentRow(0);
    form->Button3->click(); // "Remove" the first step
    form->Button4->click(); // "Save Macro File"
    EXPECT_EQ(common::readFile(dir / "batch/Night.mac"),
              "Kitchen; Kitchen lights off\r\nKitchen; Kitchen lights off\r\n");
    EXPECT_EQ(common::readFile(dir / "batch/Night.mca"), "55,3,1,1,0,0,0\r\n55,3,1,1,0,0,0\r\n");
    form->CheckBox1->click();

    // The queue's "Batch; Night": two steps of one millisecond, two files.
    ASSERT_TRUE(form->runMacro("Night"));
    EXPECT_FALSE(form->runMacro("Morning"));
    const auto files = queued();
    ASSERT_EQ(files.size(), 2u);
    const std::string stamp = eventfile::stepStamp(fixture::startTime() + std::chrono::milliseconds(123));
    EXPECT_EQ(files[0], "Kitchen; Kitchen lights off " + stamp + ".run");
    EXPECT_EQ(files[1], "Kitchen; Kitchen lights off " + stamp + "_.run");
    for (const auto& f : files) {
        const auto body = common::readLines(dir / "emails" / f);
        ASSERT_EQ(body->size(), 18u);
        EXPECT_EQ(body->at(10), eventfile::kMarker);
        EXPECT_EQ(std::vector<std::string>(body->begin() + 11, body->end()),
                  (std::vector<std::string>{"55", "3", "1", "1", "0", "0", "0"}));
    }
    EXPECT_TRUE(sent.empty()); // the queue sends macro steps
    // Run for the queue with a folder of its own, the steps go there only.
    for (const auto& f : files) fs::remove(dir / "emails" / f);
    fs::create_directories(dir / "aside");
    ASSERT_TRUE(form->runMacro("Night", dir / "aside"));
    EXPECT_EQ(support::listedTexts(dir / "aside", "*.run").size(), 2u);
    EXPECT_TRUE(queued().empty());
    // That folder was the one run's: the user's own run of the macro
    // afterwards ("Execute Bath", the macro, Run) queues its steps again.
    form->Timer1Timer(); // the run button back
    form->CheckBox2->click();
    form->ComboBox1->setCurrentIndex(form->ComboBox1->findText(QStringLiteral("Night")));
    form->Button1->click();
    EXPECT_EQ(support::listedTexts(dir / "aside", "*.run").size(), 2u);
    EXPECT_EQ(queued().size(), 2u);
    form->CheckBox2->click();

    // "Remove Macro File".
    form->CheckBox1->click();
    form->ComboBox1->setCurrentIndex(form->ComboBox1->findText(QStringLiteral("Night")));
    EXPECT_EQ(form->ListBox1->count(), 2);
    form->Button5->click();
    EXPECT_FALSE(fs::exists(dir / "batch/Night.mac"));
    EXPECT_FALSE(fs::exists(dir / "batch/Night.mca"));
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_EQ(form->ComboBox1->findText(QStringLiteral("Night")), -1);
}

TEST_F(RunEVTest, MacroValuesOutOfRangeBecome255) {
    fs::create_directories(dir / "batch");
    common::writeLines(dir / "batch/Odd.mac", {"Kitchen; Odd"}, common::Durability::Snapshot);
    common::writeLines(dir / "batch/Odd.mca", {"55,3,300,x,1"}, common::Durability::Snapshot);
    ASSERT_TRUE(form->runMacro("Odd"));
    const auto files = queued();
    ASSERT_EQ(files.size(), 1u);
    const auto body = common::readLines(dir / "emails" / files[0]);
    EXPECT_EQ(std::vector<std::string>(body->begin() + 11, body->end()),
              (std::vector<std::string>{"55", "3", "255", "255", "1", "255", "255"}));
}

TEST(RunEVApp, RunCommandMenuEntryOpensTheForm) {
    qapp();
    const support::TempDir temp("domora_runev_app");
    const fs::path& dir = temp.path();
    const std::string base = fixture::copyInstallation(dir);
    setenv("DOMORA_RUNTIME_DIR", (dir / "bin").c_str(), 1);
    {
        App app({"/offline"}, base);
        app.createForms();
        ASSERT_TRUE(app.runEV);
        EXPECT_FALSE(app.runEV->isVisible());
        EXPECT_GE(app.runEV->DevName->findText(QStringLiteral("Kitchen")), 0);
        app.form1->RunCommand1->trigger();
        EXPECT_TRUE(app.runEV->isVisible());
        app.finish();
    }
    unsetenv("DOMORA_RUNTIME_DIR");
}

} // namespace
