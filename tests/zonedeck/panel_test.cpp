// The panel, offscreen: status datagrams over real UDP on loopback, and a
// click sending its event to the simulated controller.
#include "zonedeck/form.h"

#include "common/hex.h"
#include "common/keymaterial.h"
#include "ethsim.h"
#include "install.h"
#include "support/qt_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include "support/testpaths.h"

namespace {
using namespace zonedeck;
using zonedeck_test::makeInstall;
using zonedeck_test::writeText;

// Opens the real form on a private installation, with udp_ as the sender of status datagrams.
// filler_ is the byte that pads passwords, which a test needs to give a simulated controller the
// password the form will use.
class Panel : public ::testing::Test {
protected:
    // The application object comes first, as widgets cannot exist without it. Failing to load the
    // key material ends the test here, before the filler is dereferenced.
    void SetUp() override {
        support::qtApp();
        ::setenv("DOMORA_LOOPBACK_DEVICES", "1", 1);
        base_ = makeInstall(dir_.path());
        auto material = common::loadKeyMaterial(base_ / "", testpaths::buildBin());
        ASSERT_TRUE(material.error().empty()) << material.error();
        filler_ = *common::tcplink::loadPasswordFiller(material);
    }

    // Builds and shows a form that listens on loopback only. Port 0 lets the system pick free
    // ports, so tests can run side by side; they ask binaryPort() and textPort() for the real
    // numbers.
    std::unique_ptr<TForm1> open(QStringList args, std::vector<std::string> argBytes = {}) {
        Options o;
        o.root = base_ / "";
        o.args = std::move(args);
        o.argBytes = std::move(argBytes);
        o.listenAddress = QHostAddress::LocalHost;
        o.binaryPort = 0;
        o.textPort = 0;
        o.programFolder = testpaths::buildBin();
        o.computerName = "pc1";
        o.pressedMs = 10;
        auto f = std::make_unique<TForm1>(o);
        f->show();
        return f;
    }

    // Replaces the link settings with the given host and port and the password "pw". Has to run
    // before open(), because the form reads the settings when it starts.
    void setHub(const std::string& hostPort) {
        writeText(base_ / "windowsmobilewifi-text.cfg",
                  "123456789012\r\n" + hostPort + "\r\n\r\n\r\n\r\nNoEncryption\r\n0\r\n:\r\npw\r\n0\r\n");
    }

    support::TempDir dir_{"zonedeck-panel"};
    std::filesystem::path base_;
    char filler_ = 0;
    QUdpSocket udp_;
};

TEST_F(Panel, ShowsAnEthernetControllerAfterDatagramsAndSendsAClick) {
    // The controller (0, 45) listens at its own loopback address.
    ethsim::Config cfg;
    cfg.paddedPassword = common::tcplink::padPassword("pw", filler_);
    ethsim::Controller controller(cfg);
    QString err;
    // Port 0 again picks a free port, which setHub then passes on. The form takes the port from
    // the settings but connects to the device's own address, 127.168.0.45.
    ASSERT_TRUE(controller.listen(QHostAddress("127.168.0.45"), 0, &err)) << err.toStdString();
    setHub("127.0.0.1:" + std::to_string(controller.port()));

    auto form = open({"/a:000-045", "/X:1000"});
    EXPECT_EQ(form->width(), 1000);
    EXPECT_EQ(form->deviceList()->tabText(form->deviceList()->currentIndex()), "Garage");
    EXPECT_TRUE(form->output(1)->isVisible());
    EXPECT_EQ(form->output(1)->text(), "Gate");
    EXPECT_FALSE(form->output(3)->isVisible());    // "@hidden"
    // Buttons are 183 apart, starting at 42. With output 3 hidden, output 4 moves to the third
    // place, index 2.
    EXPECT_EQ(form->output(4)->x(), 2 * 183 + 42); // the hidden one leaves no gap
    EXPECT_TRUE(form->adcProgram(1)->isVisible());
    EXPECT_EQ(form->label(1)->text().toStdString(), "Outside");

    ethsim::EthStatus st;
    st.adrh = 0;
    st.adrl = 45;
    st.outputs[1] = true; // output 2
    st.adcs[0] = 900;
    st.program = 1;
    // Sent with a wrong sum ahead of the good datagram, so the count of one taken datagram below
    // stands for the second.
    auto bad = ethsim::withSum(ethsim::statusFrame(st), false);
    udp_.writeDatagram(reinterpret_cast<const char*>(bad.data()), bad.size(), QHostAddress::LocalHost,
                       form->binaryPort());
    auto good = ethsim::withSum(ethsim::statusFrame(st));
    udp_.writeDatagram(reinterpret_cast<const char*>(good.data()), good.size(), QHostAddress::LocalHost,
                       form->binaryPort());
    QTRY_COMPARE(form->datagramsTaken(), 1u);
    QTRY_COMPARE(form->output(2)->color(), 0xFFFFFFu);
    EXPECT_EQ(form->output(1)->color(), 0x808080u);
    EXPECT_EQ(form->state().eth[0].currentprogramname, "Armed");
    EXPECT_TRUE(form->windowTitle().startsWith("Domora Control Panel: Garage "));
    QTRY_VERIFY(std::filesystem::exists(base_ / "logs" / "Garage_test.txt"));

    // The panel's layout file exists now: the next pass shows the tags' values.
    int kitchen = -1;
    for (int i = 0; i < form->deviceList()->count(); ++i)
        if (form->deviceList()->tabText(i) == "Kitchen") kitchen = i;
    ASSERT_GE(kitchen, 0);
    // Switching away and back makes the form load the Garage layout again, this time from the
    // file.
    form->deviceList()->setCurrentIndex(kitchen);
    form->deviceList()->setCurrentIndex(0);
    // Raw 900 gives 900 * 3300 / 1023 = 2903.2 mV, or 290.32 K; less 273.15 that is 17.2.
    EXPECT_EQ(form->label(1)->text().toStdString(), "Outside   17.2 C");

    // The spy has to be connected before the click, or a quick finish could be missed.
    QSignalSpy done(&form->sender(), &EventSender::finished);
    QTest::mouseClick(form->output(1), Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    EXPECT_TRUE(done.at(0).at(0).toBool());
    ASSERT_EQ(controller.events().size(), 1u);
    // Address 0, 45, then code 33 with output 1 counted from 0, then 2; the unused bytes are 255.
    EXPECT_EQ(controller.events()[0], (common::tcplink::EventRecord{0, 45, 33, 0, 2, 255, 255, 255, 255, 255}));
    QString title = form->windowTitle();
    EXPECT_TRUE(title.contains("    Garage: Gate ; 127.168.0.45:")) << title.toStdString();
    EXPECT_TRUE(title.endsWith("Connected ; Event Send Ok")) << title.toStdString();

    // The memo shows the challenge but neither the password nor the answer.
    QString memo = form->memo()->toPlainText();
    int at = memo.indexOf("Challenge: ");
    ASSERT_GE(at, 0);
    // The label is 11 characters long, and six bytes as two hex digits and a space take 18.
    QStringList hex = memo.mid(at + 11, 18).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(hex.size(), 6);
    std::string pw = common::tcplink::padPassword("pw", filler_);
    QString answer;
    // Rebuilds the answer the form must have sent, each challenge byte XORed with a padded
    // password byte, to make sure that it is not in the memo.
    for (int i = 0; i < 6; ++i)
        answer +=
            QString::fromStdString(common::hex(hex[i].toInt(nullptr, 16) ^ static_cast<unsigned char>(pw[i]))) + " ";
    EXPECT_FALSE(memo.contains(answer)) << memo.toStdString();
    EXPECT_FALSE(memo.contains(QString::fromStdString(pw)));
}

TEST_F(Panel, WrongPasswordIsNotConfirmed) {
    ethsim::Config cfg;
    // The controller expects "other" while the settings hold "pw", so its check fails and no event
    // is recorded.
    cfg.paddedPassword = common::tcplink::padPassword("other", filler_);
    ethsim::Controller controller(cfg);
    ASSERT_TRUE(controller.listen(QHostAddress("127.168.0.45"), 0));
    setHub("127.0.0.1:" + std::to_string(controller.port()));
    auto form = open({"/r:garage"});
    QSignalSpy done(&form->sender(), &EventSender::finished);
    QTest::mouseClick(form->program(2), Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(controller.rejected(), 1);
    EXPECT_TRUE(controller.events().empty());
    EXPECT_TRUE(form->windowTitle().endsWith("Event Not Confirmed")) << form->windowTitle().toStdString();
}

TEST_F(Panel, SilentPeerTimesOutAndABusyClickIsRefused) {
    // The system completes the connection for a listening socket, but nobody here reads or
    // answers, so the sender can end only by its timeout.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress("127.168.0.45"), 0));
    setHub("127.0.0.1:" + std::to_string(silent.serverPort()));
    Options o;
    auto form = open({"/r:Garage"});
    form->sender().setTimeoutMs(300);
    QSignalSpy done(&form->sender(), &EventSender::finished);
    QTest::mouseClick(form->output(1), Qt::LeftButton);
    // No event loop runs between the two clicks, so the first event is certainly still pending.
    // The second is refused, not queued: done counts one finish in the end.
    QTest::mouseClick(form->output(2), Qt::LeftButton);
    EXPECT_TRUE(form->windowTitle().endsWith("Busy: the previous event is still being sent"));
    QTRY_COMPARE(done.count(), 1);
    EXPECT_TRUE(form->windowTitle().endsWith("No Answer"));
}

TEST_F(Panel, ShowsABusDeviceFromTextAndBinaryStatus) {
    setHub("127.0.0.1:9876");
    auto form = open({"/r:Kitchen", "/?"});
    EXPECT_FALSE(form->adcProgram(1)->isVisible());
    EXPECT_EQ(form->program(1)->text(), "Program 1");
    // Text status: 8 temperatures, 8 percent values, 8 light levels.
    std::string values;
    for (int i = 0; i < 24; ++i) values += std::to_string(i) + ",5\t";
    std::string text = "Kitchen\r\n55\r\n3\r\n4\r\nNight\r\n01" + std::string(33, '0') + "\r\n" + std::string(16, '0') +
                       "\r\n" + values + "\r\n\r\n";
    udp_.writeDatagram(text.data(), text.size(), QHostAddress::LocalHost, form->textPort());
    QTRY_COMPARE(form->output(2)->color(), 0xFFFFFFu);
    // The values are i + 0.5, so index 8 starts the percent values with 8.5 and index 16 the light
    // levels with 16.5.
    EXPECT_DOUBLE_EQ(form->state().bus[1].adcs[0], 8.5);
    EXPECT_DOUBLE_EQ(form->state().bus[1].lights[0], 16.5);
    EXPECT_FALSE(std::filesystem::exists(base_ / "logs" / "Kitchen_test.txt")); // no report for text

    // Binary status: a 52-byte bus record, output 1 on.
    std::vector<std::uint8_t> frame(52, 0);
    // Bytes 1 and 2 are the address, bit 0 of byte 19 is output 1 and byte 29 is the program
    // number. Output 2, switched on by the text, must go off again, as the record carries the
    // state of all outputs.
    frame[1] = 55, frame[2] = 3, frame[19] = 0x01, frame[29] = 7;
    auto dg = ethsim::withSum(frame);
    udp_.writeDatagram(reinterpret_cast<const char*>(dg.data()), dg.size(), QHostAddress::LocalHost,
                       form->binaryPort());
    QTRY_COMPARE(form->output(1)->color(), 0xFFFFFFu);
    EXPECT_EQ(form->output(2)->color(), 0x808080u);
    EXPECT_EQ(form->state().bus[1].currentprogram, 7);
    QTRY_VERIFY(std::filesystem::exists(base_ / "logs" / "Kitchen_test.txt"));
    EXPECT_TRUE(form->memo()->toPlainText().contains("Available Params:"));
}

TEST_F(Panel, StartsWithoutLinkSettingsShowingNoDevice) {
    // Without the settings file the form must still open, with no tabs and a memo that names the
    // file.
    std::filesystem::remove(base_ / "windowsmobilewifi-text.cfg");
    auto form = open({});
    EXPECT_EQ(form->deviceList()->count(), 0);
    EXPECT_TRUE(form->memo()->toPlainText().contains("windowsmobilewifi-text.cfg"));
}

TEST_F(Panel, PlainStartShowsTheFirstTabAndAFailedStartDoesNotTrapTheTabs) {
    setHub("127.0.0.1:9876");
    {
        auto form = open({});
        ASSERT_GT(form->deviceList()->count(), 0);
        EXPECT_EQ(form->deviceList()->currentIndex(), 0);
        EXPECT_EQ(form->deviceList()->tabText(0), "Garage");
        // The first tab is an Ethernet controller, so slot 0 is selected there and no bus device.
        EXPECT_EQ(form->state().selectedBus, -1);
        EXPECT_EQ(form->state().selectedEth, 0);
    }

    // The heating controller's first layout needs "heater.evs": the pass fails
    // with one warning box, and a click on another tab shows that device.
    std::filesystem::remove(base_ / "heater.evs");
    auto form = open({"/r:Boiler Room"});
    // Counts the visible message boxes. Adding a bool adds 0 or 1, and the cast gives null for
    // other widgets.
    auto boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return n;
    };
    QTRY_COMPARE(boxes(), 1);
    EXPECT_TRUE(form->memo()->toPlainText().contains("heater.evs"));
    int kitchen = -1;
    for (int i = 0; i < form->deviceList()->count(); ++i)
        if (form->deviceList()->tabText(i) == "Kitchen") kitchen = i;
    ASSERT_GE(kitchen, 0);
    form->deviceList()->setCurrentIndex(kitchen);
    EXPECT_EQ(form->state().selectedBus, findbusbyname(form->state(), "Kitchen"));
    EXPECT_TRUE(form->output(1)->isVisible());
    // Gives a second warning time to appear, so that the count of 1 shows the failed pass is not
    // repeated.
    QTest::qWait(50);
    EXPECT_EQ(boxes(), 1);
}

// "/p:" names a folder by the bytes the system gave, also where they are not
// UTF-8: the panel files are made there and nowhere else.
TEST_F(Panel, TheRemoteFilesFolderIsTheCommandLinesBytes) {
    // The byte 0xB3 alone is not valid UTF-8, so a QString made from this path cannot be turned
    // back into the same bytes.
    const std::string remote = (dir_.path() / "zdalne \xB3").string();
    std::filesystem::create_directories(remote);
    // argBytes holds the same arguments in the same order as args, but with their bytes unchanged.
    auto form = open({"/a:000-045", QString::fromUtf8(("/p:" + remote).c_str())}, {"/a:000-045", "/p:" + remote});
    EXPECT_TRUE(std::filesystem::is_directory(remote + "/panels"));
    // 0xC5 0x82 is the UTF-8 form of the letter that 0xB3 stands for in Latin-2; a folder of that
    // name would mean the path had been converted.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "zdalne \xC5\x82"));
}

} // namespace
