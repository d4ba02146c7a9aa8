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

#include "common/codepage.h"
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
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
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
    // Controller 0/10, where the performer's request "000A21…" goes: a
    // session of its own.
    void listenRequestTarget() {
        ethsim::Config cfg;
        cfg.key = linkKey(kKey);
        target_ = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        ASSERT_TRUE(target_->listen(QHostAddress(QStringLiteral("127.168.0.10")), 9876, &error))
            << error.toStdString();
    }
    // The request has left the queue and reached its controller.
    void expectRequestDelivered(nodeplan::App& app) {
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(base_ / "emails/a.run"); }, 120000))
            << readText(app.log().path());
        ASSERT_TRUE(waitUntil([&] { return !target_->events().empty(); }, 120000));
        EXPECT_EQ(ethsim::eventText(target_->events().back()), "000A2101010000000000");
    }
    std::vector<std::unique_ptr<ethsim::Controller>> sims_;
    std::unique_ptr<ethsim::Controller> target_;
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
        std::function<QString(nodeplan::App&)> status = {};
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
        // the change has ended; the save's own mending of a line (the port)
        // is no edit that would keep the window from reading them.
        f.AdminGroups->setText("1,2");
        f.UDPPort->setText("port");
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
        // A line an activation's own steps set back to a default.
        const int alarm = f.alarmTime->currentIndex() == 3 ? 4 : 3;
        f.alarmTime->setCurrentIndex(alarm);
        const QString alarmText = f.alarmTime->currentText();
        f.SaveSettings->click();
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].contains("the window keeps what was not saved")) << messages[0].toStdString();
        // Another window shown and this one activated again, during the
        // change and after it: the window keeps the refused save's edit.
        auto activation = [&] {
            app.infraRed().show();
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&f, &activate);
            return f.activations();
        };
        const int activations = f.activations();
        ASSERT_GT(activation(), activations);
        EXPECT_EQ(f.AdminGroups->text(), "7,8");
        EXPECT_EQ(f.alarmTime->currentIndex(), alarm);
        if (!delivered) open("refuse");
        ASSERT_TRUE(ended(2));
        ASSERT_EQ(finished[1][1].toBool(), delivered);
        const std::string at = delivered ? "003012" : "003011";
        EXPECT_EQ(app.state().options.code, at);
        EXPECT_EQ(f.AdminGroups->text(), "7,8");
        activation();
        EXPECT_EQ(f.AdminGroups->text(), "7,8");
        EXPECT_EQ(f.alarmTime->currentIndex(), alarm);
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
        EXPECT_NE(std::find(dcf->begin(), dcf->end(), common::toCp1250(alarmText)), dcf->end());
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
    f.Memo2->setPlainText("hello");
    QTest::keyClick(f.Memo2, Qt::Key_Return);
    auto& evc = app.eventCreator();
    evc.FormShow();
    evc.RunNow->click();
    ASSERT_EQ(messages.size(), 3) << messages.join('\n').toStdString();
    messages << evc.panels[0]->text();
    for (const QString& m : messages)
        EXPECT_TRUE(m.startsWith("The address change from 003010 to 003011 waits to be settled")) << m.toStdString();
    EXPECT_EQ(f.Memo2->toPlainText(), "hello");
    EXPECT_EQ(app.link().socket().state(), QAbstractSocket::UnconnectedState);
    for (std::size_t i = 0; i < sims_.size(); ++i) {
        EXPECT_EQ(sims_[i]->accepted(), accepted[i]) << i;
        EXPECT_EQ(sims_[i]->events().size(), events[i]) << i;
    }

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

// Every kind of edit made while an address change waits (for its upload, or
// to be settled) is refused as it is made, with a line, and the window
// shows what the files hold; an activation of the window does not bring an
// edit back, and nothing of it is written at either address. Then the
// change ends: delivered, refused by the controller, unconfirmed and settled
// by a save at the old address, or cut by nodeplan's end and found by the
// next start. The device's files hold what they held, where the device is,
// and an edit once nothing waits is written at once.
enum class Ending { Delivered, Refused, UnconfirmedSettledAtOld, EndedAndStarted };

TEST_F(SecondSave, EveryEditWhileAChangeWaitsIsRefusedAsItIsMade) {
    namespace ec = nodeplan::eventcreator;
    namespace pg = nodeplan::pages;
    using nodeplan::App;
    auto pick = [](QListWidget* list, int row) {
        list->setCurrentRow(row);
        emit list->itemClicked(list->item(row));
    };
    auto choose = [](QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    auto line = [](const fs::path& file, std::size_t n) { return common::readLine(file, n); };
    struct Kind {
        const char* name;
        // The edit; `refused` while a change waits.
        std::function<void(App&, bool refused)> edit;
        // What the window shows of it, and what the device's files hold.
        std::function<std::string(App&)> shown;
        std::function<std::string(const fs::path& folder)> stored;
        // Where the refusal is said, when not in the window's messages.
        std::function<QString(App&)> said = {};
        // Made once nothing waits, the edit changes what the files hold.
        bool writes = true;
    };
    auto text = [](const QLabel* l, const QLineEdit* e) { return (l->text() + "|" + e->text()).toStdString(); };
    const std::vector<Kind> kinds{
        {"an output's name",
         [](App& a, bool) {
             QTest::mouseClick(a.form().outputs->Roller[1], Qt::LeftButton);
             a.form().outputs->RollerNameChange->setText("Porch light");
         },
         [&](App& a) { return text(a.form().outputs->Roller[1], a.form().outputs->RollerNameChange); },
         [&](const fs::path& d) { return line(d / "OutputNames.txt", 1); }},
        {"an additional output's name",
         [](App& a, bool) {
             QTest::mouseClick(a.form().outputs->ExOut[0], Qt::LeftButton);
             a.form().outputs->ActiveAdditionalOutChange->setText("Pump out");
         },
         [&](App& a) { return text(a.form().outputs->ExOut[0], a.form().outputs->ActiveAdditionalOutChange); },
         // A controller has no additional outputs to write.
         [&](const fs::path& d) { return line(d / "AdditionalOutputNames.txt", 0); }, {}, false},
        {"an input's name",
         [](App& a, bool) {
             QTest::mouseClick(a.form().inputs->SensorName[1], Qt::LeftButton);
             a.form().inputs->ChSensorName->setText("Back door");
         },
         [&](App& a) { return text(a.form().inputs->SensorName[1], a.form().inputs->ChSensorName); },
         [](const fs::path& d) { return pg::readSensorNames(d).at(1); }},
        {"an input's inversion", [](App& a, bool) { a.form().inputs->inv[2]->click(); },
         [](App& a) { return std::string(a.form().inputs->inv[2]->isChecked() ? "1" : "0"); },
         [](const fs::path& d) {
             const auto inverted = pg::readInputEvents(d).inverted;
             return inverted ? std::string(inverted->at(2) ? "1" : "0") : std::string("none");
         }},
        {"an input's event",
         [](App& a, bool) {
             a.form().openEventCreatorFor(a.form().inputs->ie[3]);
             a.eventCreator().EventToRun->setCurrentIndex(-1);
             a.eventCreator().AcceptClick();
         },
         [](App& a) { return a.form().inputs->ie[3]->text().toStdString(); },
         [](const fs::path& d) { return pg::readInputEvents(d).hints.at(3); }},
        {"an ADC input's event",
         [](App& a, bool) {
             a.form().openEventCreatorFor(a.form().adc->adclev[0]);
             a.eventCreator().EventToRun->setCurrentIndex(-1);
             a.eventCreator().AcceptClick();
         },
         [](App& a) { return a.form().adc->adclev[0]->text().toStdString(); },
         [](const fs::path& d) { return pg::readAdcEvents(d).at(0); }},
        {"a zone's inputs",
         [&](App& a, bool refused) {
             auto& in = *a.form().inputs;
             pick(in.Zones, 0);
             const bool was = in.a[0]->isChecked();
             in.a[0]->click();
             if (refused) { EXPECT_EQ(in.a[0]->isChecked(), was); }
             in.a[0]->setChecked(!was);
             in.Button1->click();
         },
         [](App& a) { return std::string(a.form().inputs->a[0]->isChecked() ? "1" : "0"); },
         [](const fs::path& d) {
             const auto lines = pg::readZoneLines(d);
             return lines.empty() ? std::string() : lines[0];
         }},
        {"a zone's name",
         [&](App& a, bool) {
             pick(a.form().inputs->Zones, 0);
             a.form().inputs->ChZone->setText("Garden");
         },
         [](App& a) {
             return (a.form().inputs->Zones->item(0)->text() + "|" + a.form().inputs->ChZone->text()).toStdString();
         },
         [](const fs::path& d) {
             const auto names = pg::readZoneNames(d);
             return names && !names->empty() ? names->at(0) : std::string("none");
         }},
        {"a program",
         [&](App& a, bool refused) {
             auto& out = *a.form().outputs;
             pick(out.SecuPrograms, 1);
             const int first = out.RollerState[0]->currentIndex();
             for (QComboBox* box : {out.RollerState[0], out.AssignSecurityZone, out.LightLevel[0]}) {
                 const int was = box->currentIndex();
                 choose(box, was == 1 ? 0 : 1);
                 if (refused) { EXPECT_EQ(box->currentIndex(), was) << box->objectName().toStdString(); }
             }
             // Chosen again and updated: the file's values, refused again.
             out.RollerState[0]->setCurrentIndex(first == 1 ? 0 : 1);
             out.UpdateSecurityProgram->click();
             pick(out.SecuPrograms, 0);
             pick(out.SecuPrograms, 1);
             out.UpdateSecurityProgram->click();
         },
         [&](App& a) {
             pick(a.form().outputs->SecuPrograms, 1);
             return std::to_string(a.form().outputs->RollerState[0]->currentIndex());
         },
         [](const fs::path& d) { return std::to_string(pg::readProgramFile(d, 2, false)[0]); }},
        {"a program's name",
         [&](App& a, bool) {
             pick(a.form().outputs->SecuPrograms, 1);
             a.form().outputs->ChangeSecurtiyProgramName->setText("Away");
         },
         [](App& a) {
             auto& out = *a.form().outputs;
             return (out.SecuPrograms->item(1)->text() + "|" + out.ChangeSecurtiyProgramName->text()).toStdString();
         },
         [&](const fs::path& d) { return line(d / "Programs.txt", 1); }},
        {"the rollers' timing", [&](App& a, bool) { choose(a.form().RollersMovementTime, 5); },
         [](App& a) { return std::to_string(a.form().RollersMovementTime->currentIndex()); },
         [](const fs::path& d) { return readText(d / "AdvRollers.cfg"); }},
        {"an ADC input's name",
         [](App& a, bool) {
             QTest::mouseClick(a.form().adc->ADC[0], Qt::LeftButton);
             a.form().adc->ChAdcName->setText("Tank");
         },
         [](App& a) { return (a.form().adc->ADC[0]->title() + "|" + a.form().adc->ChAdcName->text()).toStdString(); },
         [&](const fs::path& d) { return line(d / "AdcNames.txt", 0); }},
        {"an ADC input's type",
         [&](App& a, bool) {
             const int was = a.form().adc->ADCO[8]->currentIndex();
             choose(a.form().adc->ADCO[8], was == 1 ? 2 : 1);
         },
         [](App& a) { return std::to_string(a.form().adc->ADCO[8]->currentIndex()); },
         [](const fs::path& d) { return std::to_string(pg::readAdcConfig(d)[8]) + "|" + readText(pg::tableInUse(d, 9)); }},
        {"an ADC program",
         [&](App& a, bool refused) {
             auto& adc = *a.form().adc;
             pick(adc.ADCPrograms, 1);
             const int was = adc.AdcL[0]->currentIndex();
             choose(adc.AdcL[0], was == 2 ? 1 : 2);
             if (refused) { EXPECT_EQ(adc.AdcL[0]->currentIndex(), was); }
             adc.AdcL[0]->setCurrentIndex(was == 2 ? 1 : 2);
             adc.Button3->click();
         },
         [&](App& a) {
             pick(a.form().adc->ADCPrograms, 1);
             return std::to_string(a.form().adc->AdcL[0]->currentIndex());
         },
         [](const fs::path& d) { return std::to_string(pg::readAdcProgramFile(d, 2)[0]); }},
        {"an ADC program's name",
         [&](App& a, bool) {
             pick(a.form().adc->ADCPrograms, 1);
             a.form().adc->ChangeADCProgramName->setText("Pump");
             a.form().adc->Button3->click();
         },
         [](App& a) {
             auto& adc = *a.form().adc;
             return (adc.ADCPrograms->item(1)->text() + "|" + adc.ChangeADCProgramName->text()).toStdString();
         },
         [&](const fs::path& d) { return line(d / "AdcPrograms.txt", 1); }},
        {"the device's name", [](App& a, bool) { a.form().devName->setText("Renamed"); },
         [](App& a) { return a.form().devName->text().toStdString(); },
         [&](const fs::path& d) { return line(d.parent_path() / "devs" / (d.filename().string() + ".cfg"), 1); }},
        {"the scheduler's rows",
         [](App& a, bool) {
             common::CalendarRow row = a.form().scheduler->row(1);
             row[common::cal_Hour] = "7";
             a.form().scheduler->addToScheduler(row);
         },
         [](App& a) { return a.form().scheduler->cell(1, common::cal_Hour).toStdString(); },
         [](const fs::path&) { return std::string(); }, {}, false},
        {"a macro",
         [](App& a, bool) {
             a.eventCreator().FormShow();
             a.eventCreator().RemoveMacroClick();
         },
         [](App& a) { return a.eventCreator().MacroName->currentText().toStdString(); },
         [](const fs::path& d) {
             std::string names;
             for (const auto& n : ec::macroNames(d)) names += n + ";";
             return names;
         },
         [](App& a) { return a.eventCreator().panels[0]->text(); }},
        {"a user event",
         [](App& a, bool) {
             a.eventCreator().NewEvent->setText("Mine");
             a.eventCreator().CreateEventClick();
         },
         [](App& a) { return std::to_string(a.eventCreator().UserEvent->count()); },
         [](const fs::path&) { return std::string(); }, [](App& a) { return a.eventCreator().panels[0]->text(); },
         false},
        {"the infrared codes", [](App& a, bool) { a.infraRed().Button28->click(); },
         [](App&) { return std::string(); }, [](const fs::path&) { return std::string(); },
         [](App& a) {
             const QStringList memo = a.infraRed().Memo1->toPlainText().split('\n', Qt::SkipEmptyParts);
             return memo.isEmpty() ? QString() : memo.last();
         },
         false},
    };
    // Names of the additional outputs another program keeps for it.
    writeText(start_ / "003010/AdditionalOutputNames.txt",
              "Additional Output 1\r\nAdditional Output 2\r\nAdditional Output 3\r\nAdditional Output 4\r\n");
    ASSERT_EQ(ec::saveMacro(start_ / "003010", ec::Macro{"Night", {"Kitchen -> Light ON"}, {"030A2100010000000000"}}),
              "");
    for (const Ending ending :
         {Ending::Delivered, Ending::Refused, Ending::UnconfirmedSettledAtOld, Ending::EndedAndStarted}) {
        static const char* endings[] = {"delivered", "refused", "unconfirmed and settled at the old address",
                                        "cut by nodeplan's end and found by the next start"};
        SCOPED_TRACE(std::string("the change ") + endings[static_cast<int>(ending)]);
        App* app = &openWindow();
        auto& f = app->form();
        f.inputs->acceptEvent(f.inputs->ie[3], "Hall", "Light off", "00642101010000000000");
        f.adc->acceptEvent(f.adc->adclev[0], "Hall", "Light on", "00642101000000000000");
        // The names being edited and the programs chosen.
        auto choices = [&] {
            auto& g = app->form();
            for (QWidget* w : std::initializer_list<QWidget*>{g.outputs->Roller[1], g.outputs->ExOut[0],
                                                              g.inputs->SensorName[1], g.adc->ADC[0]})
                QTest::mouseClick(w, Qt::LeftButton);
            pick(g.outputs->SecuPrograms, 0);
            pick(g.outputs->SecuPrograms, 1);
            pick(g.adc->ADCPrograms, 0);
            pick(g.adc->ADCPrograms, 1);
            pick(g.inputs->Zones, 1);
            pick(g.inputs->Zones, 0);
        };
        choices();
        app->eventCreator().FormShow();
        std::vector<std::string> shown;
        for (const Kind& k : kinds) shown.push_back(k.shown(*app));
        QSignalSpy finished(&app->uploader(), &nodeplan::link::Uploader::uploadFinished);
        f.ip1->setText(QString::fromStdString(ipOf("003011")));
        f.SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
        ASSERT_TRUE(said_.isEmpty()) << said_.join('\n').toStdString();
        // What each address holds as the upload starts (the save wrote the new one).
        std::map<std::string, std::vector<std::string>> stored;
        for (const std::string code : {"003010", "003011"})
            for (const Kind& k : kinds) stored[code].push_back(k.stored(base_ / code));

        // Each edit refused with its line, the window showing the files; an
        // activation (another window shown, then this one) brings none back.
        auto editAll = [&](const char* waits) {
            const auto before = files();
            // Choosing is no edit: nothing is said.
            const qsizetype quiet = said_.size();
            choices();
            EXPECT_EQ(said_.size(), quiet) << said_.join('\n').toStdString();
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const Kind& k = kinds[i];
                SCOPED_TRACE(k.name);
                const qsizetype n = said_.size();
                k.edit(*app, true);
                const QString refusal = k.said ? k.said(*app) : said_.value(n);
                if (!k.said) { EXPECT_GT(said_.size(), n); }
                EXPECT_TRUE(refusal.startsWith(QString::fromStdString(
                    std::string("The address change from 003010 to 003011 ") + waits)))
                    << refusal.toStdString();
                EXPECT_TRUE(refusal.contains(" not changed now") || refusal.contains(" not saved now"))
                    << refusal.toStdString();
                for (qsizetype m = n; m < said_.size(); ++m)
                    EXPECT_TRUE(said_[m].contains("not changed now")) << said_[m].toStdString();
                EXPECT_EQ(k.shown(*app), shown[i]);
            }
            app->infraRed().show();
            QEvent activation(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&app->form(), &activation);
            for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i].shown(*app), shown[i]) << kinds[i].name;
            EXPECT_EQ(support::changes(before, files()), "");
        };
        // Names another program wrote meanwhile are what a refusal shows,
        // the inputs' inversions captioned with them.
        auto names = pg::readSensorNames(base_ / "003011");
        names.at(5) = "Cellar";
        ASSERT_EQ(pg::writeSensorNames(base_ / "003011", names, nodeplan::DeviceKind::EZN), "");
        // Every list a page reads, at a line no edit below touches.
        struct Outside {
            const char* file;
            std::size_t line;
            const char* text;
            std::function<QString(App&)> shown;
        };
        const std::vector<Outside> outside{
            {"OutputNames.txt", 3, "Garage light", [](App& a) { return a.form().outputs->Roller[3]->text(); }},
            {"AdditionalOutputNames.txt", 3, "Pump house",
             [](App& a) { return a.form().outputs->ExOut[3]->text(); }},
            {"Programs.txt", 2, "Holiday", [](App& a) { return a.form().outputs->SecuPrograms->item(2)->text(); }},
            {"AdcNames.txt", 3, "Boiler", [](App& a) { return a.form().adc->ADC[3]->title(); }},
            {"AdcPrograms.txt", 2, "Frost", [](App& a) { return a.form().adc->ADCPrograms->item(2)->text(); }},
            {"ZonesNames.txt", 2, "Attic", [](App& a) { return a.form().inputs->Zones->item(2)->text(); }},
        };
        for (const Outside& o : outside) {
            const fs::path file = base_ / "003011" / o.file;
            auto lines = common::readLines(file);
            ASSERT_TRUE(lines && lines->size() > o.line) << o.file;
            (*lines)[o.line] = o.text;
            ASSERT_TRUE(common::writeLines(file, *lines, common::Durability::Snapshot)) << o.file;
        }
        f.devName->setText("Renamed");
        EXPECT_EQ(f.inputs->SensorName[5]->text(), "Cellar");
        EXPECT_EQ(f.inputs->inv[5]->text(), "Cellar");
        for (const Outside& o : outside) EXPECT_EQ(o.shown(*app), o.text) << o.file;
        editAll("waits for its upload");

        std::vector<std::string> at;
        switch (ending) {
        case Ending::Delivered:
        case Ending::Refused:
            ASSERT_TRUE(changeEnded(ending == Ending::Delivered, finished));
            at = {ending == Ending::Delivered ? "003011" : "003010"};
            wholeAt(*app, at[0]);
            break;
        case Ending::UnconfirmedSettledAtOld: {
            open("mute");
            open("send");
            open("end");
            ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
            ASSERT_EQ(app->uploader().outcome(), nodeplan::link::Outcome::Unknown);
            said_.clear();
            // Until it is settled, the same.
            editAll("waits to be settled");
            window_.reset();
            fs::remove_all(gates_);
            fs::create_directories(gates_);
            open("send");
            open("end");
            window_ = std::make_unique<App>(base_, QStringList{"/a:003010"}, nodeplan::BuildTraits::current(),
                                            [this](const QString& m) { said_ << m; });
            app = window_.get();
            app->form().activate();
            QSignalSpy settled(&app->uploader(), &nodeplan::link::Uploader::uploadFinished);
            app->form().SaveSettings->click();
            ASSERT_TRUE(waitUntil([&] { return settled.size() == 1; }, 120000));
            ASSERT_TRUE(settled[0][1].toBool());
            at = {"003010"};
            EXPECT_FALSE(fs::exists(base_ / "003011"));
            // The settling save wrote the window's pages there, as the first did at the new address.
            stored["003010"] = stored["003011"];
            break;
        }
        case Ending::EndedAndStarted: {
            const fs::path log = app->log().path();
            window_.reset();
            window_ = std::make_unique<App>(base_, QStringList{"/a:003010"}, nodeplan::BuildTraits::current(),
                                            [this](const QString& m) { said_ << m; });
            app = window_.get();
            // The start tells of the cut change, and of no edit left unwritten.
            const std::string logged = readText(log);
            EXPECT_NE(logged.find("was cut during its transfer"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("not written"), std::string::npos) << logged;
            at = {"003010", "003011"};
            break;
        }
        }
        for (const std::string& code : at)
            for (std::size_t i = 0; i < kinds.size(); ++i)
                EXPECT_EQ(kinds[i].stored(base_ / code), stored[code][i]) << kinds[i].name << " at " << code;

        // With nothing waiting each edit is written at once, without a line;
        // a change cut by the end still waits to be settled after the start.
        said_.clear();
        if (ending != Ending::EndedAndStarted) {
            app->form().ModificationEnabled->setChecked(true);
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                SCOPED_TRACE(kinds[i].name);
                kinds[i].edit(*app, false);
                EXPECT_TRUE(said_.isEmpty()) << said_.join('\n').toStdString();
                if (kinds[i].writes) { EXPECT_NE(kinds[i].stored(base_ / at[0]), stored[at[0]][i]); }
            }
            app->form().ModificationEnabled->setChecked(false);
        }
        app->form().devName->setText("Kitchen two");
        const std::string name = common::readLine(base_ / "devs" / (at[0] + ".cfg"), 1);
        if (ending == Ending::EndedAndStarted) {
            ASSERT_EQ(said_.size(), 1);
            EXPECT_TRUE(said_[0].startsWith("The address change from 003010 to 003011 waits to be settled"))
                << said_[0].toStdString();
            EXPECT_EQ(name, "Kitchen");
            EXPECT_EQ(app->form().devName->text(), "Kitchen");
        } else {
            EXPECT_TRUE(said_.isEmpty()) << said_.join('\n').toStdString();
            EXPECT_EQ(name, "Kitchen two");
        }
    }
}

// A save that changes no address holds no edit: one made during its upload
// is written at once.
TEST_F(SecondSave, APlainSaveRefusesNoEdit) {
    nodeplan::App& app = openWindow();
    auto& f = app.form();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    f.SaveSettings->click();
    ASSERT_TRUE(app.uploader().sessionRunning());
    f.devName->setText("Plain");
    QTest::mouseClick(f.outputs->Roller[1], Qt::LeftButton);
    f.outputs->RollerNameChange->setText("Porch light");
    EXPECT_EQ(common::readLine(base_ / "devs/003010.cfg", 1), "Plain");
    EXPECT_EQ(common::readLine(base_ / "003010/OutputNames.txt", 1), "Porch light");
    open("send");
    open("end");
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_TRUE(said_.isEmpty()) << said_.join('\n').toStdString();
}

// The performer's requests wait while a save's upload holds the link: the
// checks that come during it leave the request in the queue and send
// nothing; once the upload has ended the request goes to its controller.
TEST_F(SecondSave, ThePerformerWaitsForTheSavesUpload) {
    restart();
    // The request's controller, 0/10: a session of its own.
    listenRequestTarget();
    if (HasFatalFailure()) return;
    auto& target = *target_;
    writeText(base_ / "emails/a.run", "000A2101010000000000\r\n");
    nodeplan::App app(base_, {"/a:003010", "/PerformEvents"}, nodeplan::BuildTraits::current(),
                      [&](const QString& m) { said_ << m; });
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    QSignalSpy checks(&app.autoquery(), &QTimer::timeout);
    app.form().SaveSettings->click();
    ASSERT_TRUE(waitUntil([&] { return gate("started"); }, 120000));
    ASSERT_TRUE(app.uploader().transferRunning());
    // Checks during the upload: their point is reached.
    app.autoquery().start(0);
    ASSERT_TRUE(waitUntil([&] { return checks.size() >= 3; }, 120000));
    EXPECT_TRUE(fs::exists(base_ / "emails/a.run"));
    EXPECT_EQ(target.accepted(), 0);
    EXPECT_EQ(sims_[0]->events().size(), 1u);
    EXPECT_EQ(sims_[0]->accepted(), 1);
    open("send");
    open("end");
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_TRUE(finished[0][1].toBool());
    expectRequestDelivered(app);
    EXPECT_EQ(sims_[0]->accepted(), 1);
    EXPECT_TRUE(said_.isEmpty()) << said_.join('\n').toStdString();
}

// The same requests wait while an address change whose end was not
// confirmed waits to be settled, and go once a save has settled it.
TEST_F(SecondSave, ThePerformerWaitsForAnUnsettledChange) {
    restart();
    listenRequestTarget();
    if (HasFatalFailure()) return;
    auto& target = *target_;
    nodeplan::App app(base_, {"/a:003010", "/PerformEvents"}, nodeplan::BuildTraits::current(),
                      [&](const QString& m) { said_ << m; });
    auto& f = app.form();
    f.activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    QSignalSpy checks(&app.autoquery(), &QTimer::timeout);
    f.ip1->setText(QString::fromStdString(ipOf("003011")));
    f.SaveSettings->click();
    open("mute");
    open("send");
    open("end");
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    ASSERT_EQ(app.uploader().outcome(), nodeplan::link::Outcome::Unknown);
    ASSERT_FALSE(app.uploader().sessionRunning() || app.uploader().transferRunning());
    // Asked for once the upload has ended: only the unsettled change holds it.
    writeText(base_ / "emails/a.run", "000A2101010000000000\r\n");
    const std::vector<int> accepted{sims_[0]->accepted(), sims_[1]->accepted(), sims_[2]->accepted()};
    const qsizetype before = checks.size();
    app.autoquery().start(0);
    ASSERT_TRUE(waitUntil([&] { return checks.size() >= before + 3; }, 120000));
    EXPECT_TRUE(fs::exists(base_ / "emails/a.run"));
    EXPECT_EQ(target.accepted(), 0);
    for (std::size_t i = 0; i < sims_.size(); ++i) EXPECT_EQ(sims_[i]->accepted(), accepted[i]) << i;

    // Settled where the controller answers, the request goes to its controller.
    fs::remove_all(gates_);
    fs::create_directories(gates_);
    open("send");
    open("end");
    f.SaveSettings->click();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }, 120000));
    EXPECT_TRUE(finished[1][1].toBool());
    expectRequestDelivered(app);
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
