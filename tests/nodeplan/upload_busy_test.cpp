// A second "Save and Upload Settings" while the first one's upload runs, at
// each moment of it: the upload-mode session, the transfer before the file
// is in, the file in and the client not yet ended (a controller holding its
// last acknowledgement), and the client ended but its end not yet seen. The
// second is refused with one line and runs once the first has ended; the
// device's files stand at the address where the controller answers, and the
// window shows that address.
//
// The controller is modelled by a stand-in TFTP client: a file <code>.hex
// it delivered whole at a controller's address gives the controller the
// address <code>. It goes on at each step only once the test lets it, so
// a slow transfer takes no time here.
#include "nodeplan/app/app.h"
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"

#include "common/textfile.h"
#include "nodeplan/eventcreator/macros.h"
#include "nodeplan/image/dcf.h"
#include "nodeplan/pages/adc.h"
#include "nodeplan/pages/inputs.h"
#include "nodeplan/pages/programs.h"
#include "nodeplan/pages/scheduler.h"
#include "ethsim.h"
#include "fixture.h"
#include "support/snapshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::waitUntil;
using nodeplantest::writeText;

const std::string kKey = "0102030405060708A9";

std::string hostOf(const std::string& code) { return "127.168.3." + std::to_string(std::stoi(code.substr(3))); }
std::string ipOf(const std::string& code) { return "192.168.3." + std::to_string(std::stoi(code.substr(3))); }

enum class Moment { Session, Sending, HeldLastAck, Ended };
const char* nameOf(Moment m) {
    static const char* names[] = {"during the upload-mode session", "while the file goes out",
                                  "with the last acknowledgement held", "as the client ends"};
    return names[static_cast<int>(m)];
}

class SecondSave : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        installTemplates(kKey);
        gates_ = work_.path() / "gates";
        received_ = work_.path() / "received";
        // "started" (with its pid) once it runs, "in" once the file is
        // delivered; it waits for "send" before sending and for "end" before
        // it ends, saying "Sent" as tftp-hpa does.
        const std::string g = "'" + gates_.string() + "/";
        const std::string r = "'" + received_.string() + "/'";
        writeText(base_ / "bin/standin",
                  "#!/bin/sh\n"
                  "echo $$ > " +
                      g + "started.part' && mv " + g + "started.part' " + g +
                      "started'\n"
                      "i=0; while [ ! -e " +
                      g +
                      "send' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                      // A controller that refuses the file.
                      "if [ -e " +
                      g + "refuse' ]; then echo 'Error code 2: Access violation'; exit 0; fi\n"
                      "mkdir -p " +
                      r + "$1\ncp $2 " + r + "$1/.part && mv " + r + "$1/.part " + r +
                      "$1/$2\n"
                      ": > " +
                      g +
                      "in'\n"
                      "i=0; while [ ! -e " +
                      g +
                      "end' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                      // A client that does not say how it ended.
                      "if [ -e " +
                      g + "mute' ]; then exit 0; fi\n"
                      "echo \"Sent $(wc -c < $2) bytes in 25.0 seconds\"\n");
        fs::permissions(base_ / "bin/standin", fs::perms::owner_all);
        writeText(base_ / "bin/tftp.cfg", (base_ / "bin/standin").string() + " %host% %file%\r\n");
        writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
        {
            nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        }
        start_ = work_.path() / "start";
        fs::create_directories(start_);
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin")
                fs::copy(e.path(), start_ / e.path().filename(), fs::copy_options::recursive);
        ethsim::Config cfg;
        cfg.key = linkKey(kKey);
        for (const char* code : {"003010", "003011", "003012"}) {
            sims_.push_back(std::make_unique<ethsim::Controller>(cfg));
            QString error;
            ASSERT_TRUE(sims_.back()->listen(QHostAddress(QString::fromStdString(hostOf(code))), 9876, &error))
                << error.toStdString();
        }
    }

    void restart() {
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin") fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(start_))
            fs::copy(e.path(), base_ / e.path().filename(), fs::copy_options::recursive);
        fs::remove_all(received_);
        fs::remove_all(gates_);
        fs::create_directories(gates_);
    }
    // Every file of the installation but the logs and the transfer's output.
    support::Files files() const {
        auto all = support::snapshot(base_, {"logs"});
        std::erase_if(all, [](const auto& f) { return f.first.ends_with("upload.txt"); });
        return all;
    }
    // nodeplan's window for 003010 in the installation as it started; what
    // it says goes to said_.
    nodeplan::App& openWindow() {
        window_.reset();
        restart();
        said_.clear();
        window_ = std::make_unique<nodeplan::App>(base_, QStringList{"/a:003010"}, nodeplan::BuildTraits::current(),
                                                  [this](const QString& m) { said_ << m; });
        window_->form().activate();
        return *window_;
    }
    // The first change's transfer let go to its end, delivered or refused by
    // the controller; true once the uploader said it ended.
    bool changeEnded(bool delivered, const QSignalSpy& finished) {
        if (!delivered) open("refuse");
        open("send");
        open("end");
        return waitUntil([&] { return finished.size() == 1; }, 120000);
    }
    bool gate(const char* name) const { return fs::exists(gates_ / name); }
    void open(const char* name) const { writeText(gates_ / name, ""); }

    // Where the controller answers: the last file delivered whole names it.
    std::string controllerAt(const std::string& start) const {
        std::string at = start;
        for (std::string from = start;;) {
            bool moved = false;
            if (fs::is_directory(received_ / hostOf(from)))
                for (const auto& e : fs::directory_iterator(received_ / hostOf(from))) {
                    const std::string name = e.path().filename().string();
                    if (name.size() == 10 && name.ends_with(".hex") && name.substr(0, 6) != from) {
                        at = name.substr(0, 6);
                        moved = true;
                    }
                }
            if (!moved || at == from) return at;
            from = at;
        }
    }

    // The device, as the files and the window have it, stands where the
    // controller answers, whole, and at no other address.
    void wholeAt(nodeplan::App& app, const std::string& code) {
        EXPECT_EQ(app.state().options.code, code);
        EXPECT_EQ(app.form().DevAddres->text().toStdString(), code);
        EXPECT_EQ(readText(base_ / "devs" / (code + ".cfg")), code + "\r\nKitchen\r\nEZN\r\n");
        EXPECT_EQ(common::readLine(base_ / code / "OutputNames.txt", 0), "Kitchen light");
        for (const std::string other : {"003010", "003011", "003012"}) {
            if (other == code) continue;
            EXPECT_FALSE(fs::exists(base_ / other)) << other;
            EXPECT_FALSE(fs::exists(base_ / "devs" / (other + ".cfg"))) << other;
            EXPECT_FALSE(fs::exists(base_ / (".address-" + other))) << other;
        }
        EXPECT_FALSE(fs::exists(base_ / code / (code + ".upload.run")));
    }

    support::TempDir work_{"nodeplan-second-save"};
    fs::path gates_, received_, start_;
    std::vector<std::unique_ptr<ethsim::Controller>> sims_;
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    QStringList said_;
    // Last: it ends before the installation it works in.
    std::unique_ptr<nodeplan::App> window_;
};

TEST_F(SecondSave, IsRefusedWhileTheFirstRunsAndRunsAfterIt) {
    struct Case {
        const char* first;  // the address of the first save
        const char* second; // of the second
    };
    for (const Case& c :
         {Case{"003010", "003010"}, Case{"003010", "003011"}, Case{"003011", "003011"}, Case{"003011", "003012"}}) {
        for (const Moment at : {Moment::Session, Moment::Sending, Moment::HeldLastAck, Moment::Ended}) {
            SCOPED_TRACE(std::string(c.first) + " then " + c.second + ", " + nameOf(at));
            nodeplan::App& app = openWindow();
            QStringList& messages = said_;
            auto& f = app.form();
            QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
            f.ip1->setText(QString::fromStdString(ipOf(c.first)));
            f.SaveSettings->click();
            ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
            if (at != Moment::Session) {
                ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
                ASSERT_TRUE(app.uploader().transferRunning());
            }
            if (at == Moment::HeldLastAck || at == Moment::Ended) {
                open("send");
                ASSERT_TRUE(waitUntil([&] { return gate("in"); }, 120000));
            }
            if (at == Moment::Ended) {
                // The client ends; no event is handled until the second
                // press, so its end is not seen yet.
                const std::string pid = common::readLine(gates_ / "started", 0);
                ASSERT_FALSE(pid.empty());
                const fs::path proc = fs::path("/proc") / pid;
                open("end");
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                auto ended = [&] {
                    const std::string stat = readText(proc / "stat");
                    const auto close = stat.rfind(')');
                    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
                };
                while (!ended() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(ended());
                ASSERT_EQ(finished.size(), 0);
            }
            // An edit the first did not upload: refused, the second writes
            // nothing of it either.
            f.Password->setText("second");
            f.ip1->setText(QString::fromStdString(ipOf(c.second)));
            const auto before = files();
            f.SaveSettings->click();
            ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
            EXPECT_TRUE(messages[0].contains("is running")) << messages[0].toStdString();
            EXPECT_EQ(support::changes(before, files()), "");
            // Nor does the uploader take another upload while its own runs.
            EXPECT_EQ(app.uploader().buildandupload(f.deviceImage, nodeplan::link::addressOf(3, 12),
                                                    nodeplan::link::addressOf(3, 10), "Kitchen"),
                      "An upload to the controller is running");
            EXPECT_EQ(support::changes(before, files()), "");
            // The first goes on to its end, as if the second had not been pressed.
            open("send");
            open("end");
            ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
            EXPECT_TRUE(finished[0][1].toBool());
            ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
            EXPECT_EQ(controllerAt("003010"), c.first);
            wholeAt(app, c.first);
            EXPECT_EQ(readText(received_ / hostOf("003010") / (std::string(c.first) + ".hex")),
                      readText(base_ / c.first / (std::string(c.first) + ".hex")));

            // Pressed again, the second runs.
            f.ip1->setText(QString::fromStdString(ipOf(c.second)));
            f.SaveSettings->click();
            ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 120000));
            EXPECT_TRUE(finished[1][1].toBool());
            EXPECT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
            EXPECT_EQ(controllerAt("003010"), c.second);
            wholeAt(app, c.second);
        }
    }
}

// Every button that talks to a controller, pressed while a save's upload
// holds the link: at its upload-mode session, as the controller takes the
// upload-mode event, as the link sees its confirmation, and during the
// transfer; for a plain save and for an address change. The button is
// refused with one line and reaches no controller; the save's own session
// is confirmed, and the controller (which takes a file only after its
// upload-mode event) gets the file.
enum class Press { Session, EventIn, Confirmed, Transfer };

TEST_F(SecondSave, LinkButtonsWaitForTheSavesUpload) {
    struct Button {
        const char* name;
        std::function<void(nodeplan::App&)> press;
        bool terminal = false; // the line typed stays in the terminal memo
        // Where the button says its refusal, when not in the window's messages
        // (read as it is pressed: the link's own status follows there).
        std::function<QString(nodeplan::App&)> status;
    };
    const std::vector<Button> buttons{
        {"Set Time", [](nodeplan::App& a) { a.form().SetTime->click(); }},
        {"Reset", [](nodeplan::App& a) { a.form().ResetDevice->click(); }},
        {"Send Empty Test Event", [](nodeplan::App& a) { a.form().DummyEvent->click(); }},
        {"Transparent 1", [](nodeplan::App& a) { a.form().TransparentEth1->click(); }},
        {"Transparent 2", [](nodeplan::App& a) { a.form().TransparentEthernet2->click(); }},
        {"IR capture", [](nodeplan::App& a) { a.infraRed().startCapture(); }},
        {"terminal line",
         [](nodeplan::App& a) {
             a.form().Memo2->setPlainText("hello");
             QTest::keyClick(a.form().Memo2, Qt::Key_Return);
         },
         true},
        {"Run Now",
         [](nodeplan::App& a) {
             a.eventCreator().FormShow();
             a.eventCreator().RunNow->click();
         },
         false, [](nodeplan::App& a) { return a.eventCreator().panels[0]->text(); }},
    };
    const auto guard = [&](nodeplan::App& app) { return app.state().images->uploadGuard(); };
    for (const char* to : {"003010", "003011"})
        for (const Button& b : buttons)
            for (const Press at : {Press::Session, Press::EventIn, Press::Confirmed, Press::Transfer}) {
                static const char* moments[] = {"in the upload-mode session", "as the controller takes the event",
                                                "at the confirmation", "during the transfer"};
                SCOPED_TRACE(std::string(b.name) + " " + moments[static_cast<int>(at)] + ", saving at " + to);
                restart();
                // What the controllers had before: they serve every case.
                std::vector<int> accepted;
                std::vector<std::size_t> events, times;
                for (const auto& sim : sims_) {
                    accepted.push_back(sim->accepted());
                    events.push_back(sim->events().size());
                    times.push_back(sim->times().size());
                }
                auto eventsNow = [&](std::size_t i) { return sims_[i]->events().size() - events[i]; };
                QStringList messages;
                nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                                  [&](const QString& m) { messages << m; });
                auto& f = app.form();
                f.activate();
                bool pressed = false;
                QString status;
                auto pressOnce = [&] {
                    if (std::exchange(pressed, true)) return;
                    b.press(app);
                    if (b.status) status = b.status(app);
                };
                QObject::connect(sims_[0].get(), &ethsim::Controller::eventReceived, &app,
                                 [&](const common::tcplink::EventRecord& e) {
                                     if (at == Press::EventIn && ethsim::isUploadModeEvent(e, guard(app))) pressOnce();
                                 });
                QObject::connect(&app.link(), &nodeplan::link::TcpLink::eventsConfirmed, &app, [&] {
                    if (at == Press::Confirmed) pressOnce();
                });
                QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
                f.ip1->setText(QString::fromStdString(ipOf(to)));
                f.SaveSettings->click();
                ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
                if (at == Press::Session) pressOnce();
                ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
                if (at == Press::Transfer) pressOnce();
                ASSERT_TRUE(pressed);
                // The controller takes the file only after its upload-mode event.
                ASSERT_GT(eventsNow(0), 0u);
                ASSERT_TRUE(ethsim::isUploadModeEvent(sims_[0]->events().back(), guard(app)));
                open("send");
                open("end");
                ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
                EXPECT_TRUE(finished[0][1].toBool());

                // One line, naming the upload that runs.
                const QString line = b.status ? status : messages.value(0);
                EXPECT_EQ(messages.size(), b.status ? 0 : 1) << messages.join('\n').toStdString();
                EXPECT_TRUE(line.contains("An upload to the controller at 192.168.3.10 is running")) << line.toStdString();
                EXPECT_EQ(line.contains("(the address change from 003010 to 003011)"), std::string(to) == "003011")
                    << line.toStdString();
                EXPECT_EQ(f.Memo2->toPlainText().toStdString(), b.terminal ? "hello" : "");
                // The save's own session, confirmed at once; nothing else
                // reached any controller.
                EXPECT_EQ(app.uploader().retries(), 0);
                EXPECT_FALSE(f.Memo1->toPlainText().contains("Upload mode not confirmed"));
                for (std::size_t i = 0; i < sims_.size(); ++i) {
                    EXPECT_EQ(eventsNow(i), i == 0 ? 1u : 0u) << i;
                    EXPECT_EQ(sims_[i]->accepted() - accepted[i], i == 0 ? 1 : 0) << i;
                    EXPECT_EQ(sims_[i]->times().size(), times[i]) << i;
                }
                EXPECT_EQ(controllerAt("003010"), to);
                wholeAt(app, to);

                // Once the upload has ended, the button works again.
                messages.clear();
                if (std::string(b.name) == "Reset") {
                    b.press(app);
                    const std::size_t now = std::string(to) == "003010" ? 0 : 1;
                    ASSERT_TRUE(waitUntil(
                        [&] {
                            return eventsNow(now) > 0 &&
                                   !ethsim::isUploadModeEvent(sims_[now]->events().back(), guard(app));
                        },
                        120000));
                    EXPECT_EQ(ethsim::eventText(sims_[now]->events().back()),
                              now == 0 ? "030AFE00000000000000" : "030BFE00000000000000");
                }
                EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
            }
}

// A save pressed while an address change's upload runs is refused; when
// the change ends, delivered or taken back, the window still holds the
// refused edit, and the next save writes it where the device is. A change
// that ends with no save refused shows the files again.
TEST_F(SecondSave, ARefusedSaveKeepsItsEditsForTheNext) {
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered ? "the change delivered" : "the change taken back");
        nodeplan::App& app = openWindow();
        QStringList& messages = said_;
        auto& f = app.form();
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        auto saveAt = [&](const std::string& code) {
            fs::remove_all(gates_);
            fs::create_directories(gates_);
            f.ip1->setText(QString::fromStdString(ipOf(code)));
            f.SaveSettings->click();
            return waitUntil([&] { return gate("started"); }, 120000);
        };
        auto ended = [&](int count) {
            open("send");
            open("end");
            return waitUntil([&] { return finished.size() == count; }, 120000);
        };

        // A line another program changed during the upload is shown once
        // the change has ended.
        f.AdminGroups->setText("1,2");
        ASSERT_TRUE(saveAt("003011"));
        const fs::path file = nodeplan::image::dcfPath(base_, "003011");
        auto dcf = common::readLines(file);
        ASSERT_TRUE(dcf);
        const auto line = std::find(dcf->begin(), dcf->end(), "1,2");
        ASSERT_NE(line, dcf->end());
        *line = "9,9";
        ASSERT_TRUE(common::writeLines(file, *dcf, common::Durability::Snapshot));
        ASSERT_TRUE(ended(1));
        EXPECT_TRUE(finished[0][1].toBool());
        EXPECT_EQ(f.AdminGroups->text(), "9,9");
        ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

        ASSERT_TRUE(saveAt("003012"));
        f.AdminGroups->setText("7,8");
        f.SaveSettings->click();
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].contains("the window keeps what was not saved")) << messages[0].toStdString();
        if (!delivered) open("refuse");
        ASSERT_TRUE(ended(2));
        ASSERT_EQ(finished[1][1].toBool(), delivered);
        const std::string at = delivered ? "003012" : "003011";
        EXPECT_EQ(app.state().options.code, at);
        EXPECT_EQ(f.AdminGroups->text(), "7,8");
        EXPECT_EQ(f.ip1->text().toStdString(), ipOf(at));

        // The next save writes the kept edit where the device is.
        messages.clear();
        ASSERT_TRUE(saveAt(at));
        ASSERT_TRUE(ended(3));
        EXPECT_TRUE(finished[2][1].toBool());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        dcf = common::readLines(nodeplan::image::dcfPath(base_, at));
        ASSERT_TRUE(dcf);
        EXPECT_NE(std::find(dcf->begin(), dcf->end(), "7,8"), dcf->end());
        EXPECT_EQ(controllerAt("003010"), at);
        wholeAt(app, at);
    }
}

// An address change whose end was not confirmed keeps the device at both
// addresses: a button that talks to it is refused with one line until a
// delivered upload says where it is, and then reaches it there.
TEST_F(SecondSave, LinkButtonsWaitForAnUnsettledChange) {
    nodeplan::App& app = openWindow();
    QStringList& messages = said_;
    auto& f = app.form();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    f.ip1->setText(QString::fromStdString(ipOf("003011")));
    f.SaveSettings->click();
    open("mute");
    open("send");
    open("end");
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    ASSERT_EQ(app.uploader().outcome(), nodeplan::link::Outcome::Unknown);
    std::vector<std::size_t> events;
    std::vector<int> accepted;
    for (const auto& sim : sims_) {
        events.push_back(sim->events().size());
        accepted.push_back(sim->accepted());
    }
    messages.clear();
    f.ResetDevice->click();
    f.SetTime->click();
    ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
    for (const QString& m : messages)
        EXPECT_TRUE(m.startsWith("The address change from 003010 to 003011 waits to be settled")) << m.toStdString();
    EXPECT_EQ(app.link().socket().state(), QAbstractSocket::UnconnectedState);

    // Settled where the controller answers, the device is reached there.
    fs::remove_all(gates_);
    fs::create_directories(gates_);
    open("send");
    open("end");
    f.SaveSettings->click();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 120000));
    EXPECT_TRUE(finished[1][1].toBool());
    messages.clear();
    f.ResetDevice->click();
    ASSERT_TRUE(waitUntil([&] { return sims_[1]->events().size() > events[1] + 1; }, 120000));
    EXPECT_EQ(ethsim::eventText(sims_[1]->events().back()), "030BFE00000000000000");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(sims_[0]->events().size(), events[0]);
    EXPECT_EQ(sims_[0]->accepted(), accepted[0]);
    wholeAt(app, "003011");
}

// A rename and a macro removed while an address change waits for its
// upload: the name stays in the window, said once, and the next save writes
// it where the device is; the macro is refused with a line and stays. Nothing
// of either is written at an address the change may take back.
TEST_F(SecondSave, EditsWhileAChangeWaitsStayWithTheDevice) {
    namespace ec = nodeplan::eventcreator;
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered ? "the change delivered" : "the change taken back");
        restart();
        ASSERT_EQ(ec::saveMacro(base_ / "003010", ec::Macro{"Night", {"Kitchen -> Light ON"}, {"030A2100010000000000"}}),
                  "");
        QStringList messages;
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                          [&](const QString& m) { messages << m; });
        auto& f = app.form();
        f.activate();
        auto& evc = app.eventCreator();
        evc.FormShow();
        ASSERT_EQ(evc.MacroName->currentText(), "Night");
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        f.ip1->setText(QString::fromStdString(ipOf("003011")));
        f.SaveSettings->click();
        // In the upload-mode session, and during the transfer.
        ASSERT_TRUE(app.uploader().sessionRunning());
        f.devName->setText("Renamed");
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
        const auto before = files();
        f.devName->setText("Renamed twice");
        // A page edit goes with the kept name: the window is not read again
        // from the files when the change ends.
        f.inputs->SensorName[0]->setText("Hall door");
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_EQ(messages[0].toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the device's name is not written "
                  "now; the window keeps it for the next \"Save and Upload Settings\"");
        evc.RemoveMacroClick();
        EXPECT_EQ(evc.panels[0]->text().toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the macros are not changed now; "
                  "change them once it has ended");
        EXPECT_EQ(support::changes(before, files()), "");
        ASSERT_TRUE(changeEnded(delivered, finished));
        const std::string at = delivered ? "003011" : "003010";
        EXPECT_EQ(app.state().options.code, at);
        wholeAt(app, at);
        EXPECT_EQ(ec::macroNames(base_ / at), std::vector<std::string>{"Night"});
        EXPECT_EQ(f.devName->text(), "Renamed twice");
        EXPECT_EQ(f.inputs->SensorName[0]->text().toStdString(), "Hall door");

        // The next save writes the name where the device is; then window
        // and files agree, and the name is written as it is edited again.
        fs::remove_all(gates_);
        fs::create_directories(gates_);
        open("send");
        open("end");
        messages.clear();
        f.SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 120000));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        EXPECT_EQ(common::lineAt(*common::readLines(base_ / "devs" / (at + ".cfg")), 1), "Renamed twice");
        EXPECT_EQ(f.devName->text(), "Renamed twice");
        f.devName->setText("Kitchen");
        EXPECT_EQ(common::lineAt(*common::readLines(base_ / "devs" / (at + ".cfg")), 1), "Kitchen");
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

        // A save that changes no address holds nothing: a rename in its
        // session is written at once.
        f.SaveSettings->click();
        ASSERT_TRUE(app.uploader().sessionRunning());
        f.devName->setText("Plain");
        EXPECT_EQ(common::lineAt(*common::readLines(base_ / "devs" / (at + ".cfg")), 1), "Plain");
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 3; }, 120000));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    }
}

// The pages write their files as they are edited. While an address change
// waits for its upload those writes wait too, said once, and are done where
// the device is once the change has ended; the edits that cannot wait (an
// ADC input's type, the scheduler's rows) are refused with a line and the
// window shows the files again. Window and files agree at the end.
TEST_F(SecondSave, PageEditsWhileAChangeWaitsAreWrittenWhereTheDeviceEnds) {
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered ? "the change delivered" : "the change taken back");
        nodeplan::App& app = openWindow();
        QStringList& messages = said_;
        auto& f = app.form();
        // The ninth input's type differs from its neighbours'.
        const int adcType = f.adc->ADCO[8]->currentIndex();
        ASSERT_NE(adcType, f.adc->ADCO[9]->currentIndex());
        ASSERT_NE(adcType, f.adc->ADCO[7]->currentIndex());
        auto& in = *f.inputs;
        in.acceptEvent(in.ie[3], "Hall", "Light off", "00642101010000000000");
        auto& evc = app.eventCreator();
        const int userEvents = evc.UserEvent->count();
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        f.ip1->setText(QString::fromStdString(ipOf("003011")));
        f.SaveSettings->click();
        ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
        const auto before = files();

        auto& out = *f.outputs;
        QTest::mouseClick(out.Roller[1], Qt::LeftButton);
        out.RollerNameChange->setText("Porch light");
        QTest::mouseClick(in.SensorName[1], Qt::LeftButton);
        in.ChSensorName->setText("Back door");
        in.inv[2]->click();
        // An input's event taken off in the Event Creator.
        f.openEventCreatorFor(in.ie[3]);
        evc.EventToRun->setCurrentIndex(-1);
        evc.AcceptClick();
        // A program's edit, then another program chosen: the held write is
        // still of the program edited.
        auto pick = [](QListWidget* list, int row) {
            list->setCurrentRow(row);
            emit list->itemClicked(list->item(row));
        };
        pick(out.SecuPrograms, 1);
        out.RollerState[0]->setCurrentIndex(1);
        out.UpdateSecurityProgram->click();
        pick(out.SecuPrograms, 0);
        f.NormalOuts->click();
        QTest::mouseClick(f.adc->ADC[0], Qt::LeftButton);
        f.adc->ChAdcName->setText("Tank");
        auto& adc = *f.adc;
        pick(adc.ADCPrograms, 1);
        adc.AdcL[0]->setCurrentIndex(2);
        adc.Button3->click();
        pick(adc.ADCPrograms, 0);
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_EQ(messages[0].toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the pages' edits are written once "
                  "it has ended, at the address where the device then is");
        f.adc->ADCO[8]->setCurrentIndex(adcType + 1);
        emit f.adc->ADCO[8]->activated(adcType + 1);
        EXPECT_EQ(f.adc->ADCO[8]->currentIndex(), adcType);
        // "Add To Scheduler" fills the current row and saves: refused, the
        // grid shows the rows as they are and has nothing left to save.
        auto& sched = *f.scheduler;
        const QString hourBefore = sched.cell(1, common::cal_Hour);
        common::CalendarRow row = sched.row(1);
        row[common::cal_Hour] = "7";
        sched.addToScheduler(row);
        EXPECT_EQ(sched.cell(1, common::cal_Hour), hourBefore);
        EXPECT_FALSE(sched.changed);
        evc.NewEvent->setText("Mine");
        evc.CreateEventClick();
        EXPECT_EQ(evc.UserEvent->count(), userEvents);
        EXPECT_EQ(evc.panels[0]->text().toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the user events are not changed "
                  "now; change them once it has ended");
        // The infrared window's save says so in its own memo.
        app.infraRed().Button28->click();
        EXPECT_TRUE(app.infraRed().Memo1->toPlainText().endsWith(
            "The address change from 003010 to 003011 waits for its upload: the infrared codes are not saved now; "
            "save them once it has ended"))
            << app.infraRed().Memo1->toPlainText().toStdString();
        ASSERT_EQ(messages.size(), 3) << messages.join('\n').toStdString();
        EXPECT_EQ(messages[1].toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the ADC input's type is not "
                  "changed now; change it once it has ended");
        EXPECT_EQ(messages[2].toStdString(),
                  "The address change from 003010 to 003011 waits for its upload: the scheduler's rows are not "
                  "changed now; change them once it has ended");
        EXPECT_EQ(support::changes(before, files()), "");

        ASSERT_TRUE(changeEnded(delivered, finished));
        const std::string at = delivered ? "003011" : "003010";
        wholeAt(app, at);
        const fs::path folder = base_ / at;
        EXPECT_EQ(common::readLine(folder / "OutputNames.txt", 1), "Porch light");
        EXPECT_EQ(nodeplan::pages::readSensorNames(folder).at(1), "Back door");
        const auto inverted = nodeplan::pages::readInputEvents(folder).inverted;
        ASSERT_TRUE(inverted.has_value());
        EXPECT_TRUE(inverted->at(2));
        EXPECT_EQ(nodeplan::pages::readProgramFile(folder, 2, false)[0], 1);
        EXPECT_EQ(nodeplan::pages::readProgramFile(folder, 1, false)[0], 0);
        EXPECT_EQ(common::readLine(folder / "AdvRollers.cfg", 3), "2");
        EXPECT_EQ(common::readLine(folder / "AdcNames.txt", 0), "Tank");
        EXPECT_EQ(nodeplan::pages::readAdcConfig(folder)[8], adcType);
        EXPECT_EQ(nodeplan::pages::readAdcProgramFile(folder, 2)[0], 2);
        EXPECT_EQ(nodeplan::pages::readAdcProgramFile(folder, 1)[0], 0);
        // The window, read again from the files, shows the edits.
        EXPECT_EQ(out.Roller[1]->text().toStdString(), "Porch light");
        EXPECT_EQ(in.SensorName[1]->text().toStdString(), "Back door");
        EXPECT_TRUE(in.inv[2]->isChecked());
        EXPECT_EQ(in.ie[3]->text().toStdString(), "N/A");
        EXPECT_TRUE(f.NormalOuts->isChecked());
        EXPECT_EQ(f.adc->ADC[0]->title().toStdString(), "Tank");
        EXPECT_EQ(messages.size(), delivered ? 3 : 4) << messages.join('\n').toStdString();

        // The next change says again what it holds.
        messages.clear();
        fs::remove_all(gates_);
        fs::create_directories(gates_);
        f.ip1->setText(QString::fromStdString(ipOf("003012")));
        f.SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
        QTest::mouseClick(out.Roller[1], Qt::LeftButton);
        out.RollerNameChange->setText("Gate light");
        f.devName->setText("Renamed");
        ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].endsWith("the pages' edits are written once it has ended, at the address where the "
                                         "device then is"))
            << messages[0].toStdString();
        EXPECT_TRUE(messages[1].endsWith("the device's name is not written now; the window keeps it for the next "
                                         "\"Save and Upload Settings\""))
            << messages[1].toStdString();
        open("send");
        open("end");
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 120000));
        EXPECT_EQ(common::readLine(base_ / "003012" / "OutputNames.txt", 1), "Gate light");
    }
}

// nodeplan ending while an address change waits writes none of the edits it
// held for the change's end, and says so; with nothing held it says nothing.
TEST_F(SecondSave, AnEndDuringTheChangeSaysItsHeldEditsWereNotWritten) {
    const std::string line =
        "nodeplan is ending: the pages' edits made while the address change waited for its upload were not written";
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "an edit held" : "nothing held");
        nodeplan::App& app = openWindow();
        auto& f = app.form();
        f.ip1->setText(QString::fromStdString(ipOf("003011")));
        f.SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
        if (edited) {
            QTest::mouseClick(f.outputs->Roller[1], Qt::LeftButton);
            f.outputs->RollerNameChange->setText("Porch light");
            ASSERT_EQ(said_.size(), 1) << said_.join('\n').toStdString();
        }
        const fs::path log = app.log().path();
        const auto before = files();
        window_.reset();
        EXPECT_EQ(support::changes(before, files()).find("OutputNames"), std::string::npos)
            << support::changes(before, files());
        const std::string logged = fs::exists(log) ? readText(log) : std::string();
        EXPECT_EQ(logged.find(line) != std::string::npos, edited) << logged;
    }
}

// The uploader writes the image it sends into the device's folder, making
// the folder where it is missing.
TEST_F(SecondSave, TheUploaderMakesTheFolderItWritesIn) {
    restart();
    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
    auto& f = app.form();
    f.activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    ASSERT_FALSE(fs::exists(base_ / "003012"));
    open("send");
    open("end");
    ASSERT_EQ(app.uploader().buildandupload(f.deviceImage, nodeplan::link::addressOf(3, 12),
                                            nodeplan::link::addressOf(3, 12), "Kitchen"),
              "");
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_FALSE(readText(base_ / "003012" / "003012.hex").empty());
    EXPECT_EQ(readText(received_ / hostOf("003012") / "003012.hex"), readText(base_ / "003012" / "003012.hex"));
}

} // namespace
