// The administration forms: their commands worked out, each one on the
// wire to the bus simulator through domora's comm thread, the guard of the
// transparent session, and the tray entries that exist only with their
// switches.
#include "domora/app/app.h"

#include "common/textfile.h"
#include "domora/bus/comm.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "domora/service/admin.h"
#include "domora/service/admin_forms.h"
#include "domora/service/heater_form.h"
#include "fixtures/app.h"
#include "platform/tray.h"
#include "sim.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that addresses, character literals and hex bytes can stand side by side in one
// list; each is cut to its low byte.
Bytes bytesOf(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}
// Builds a frame as the simulator receives it. The leading byte counts the text alone, not itself
// or the two address bytes, so "eTEST" to 55,3 starts with 5 and is eight bytes long.
Bytes textFrame(int h, int l, const std::string& text) {
    const std::string frame =
        std::string{static_cast<char>(text.size()), static_cast<char>(h), static_cast<char>(l)} + text;
    return Bytes(frame.begin(), frame.end());
}

TEST(Admin, TransparentModeBytes) {
    struct Case {
        const char *speed, *parity;
        std::optional<std::string> want;
    };
    // The speed byte is the speed divided by 1200 and is sent twice, each time after F8: 115200
    // gives 96, 9600 gives 8. The last byte comes from the parity. A speed that is not accepted
    // yields nullopt rather than a command, as 4800 does.
    const Case cases[] = {
        {"115200", "None", std::string{'\xF8', 96, '\xF8', 96, 1}},
        {"9600", "Even", std::string{'\xF8', 8, '\xF8', 8, 1}},
        {"19200", "Odd", std::string{'\xF8', 16, '\xF8', 16, 2}},
        {"57600", "Space", std::string{'\xF8', 48, '\xF8', 48, 4}},
        {"4800", "None", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(admin::transparentCommand(c.speed, c.parity), c.want) << c.speed << c.parity;
}

TEST(Admin, RadioSettingsAndEncoderFrames) {
    // A short key is filled up to eight characters with the digit 0, but an empty key stays empty.
    EXPECT_EQ(admin::paddedKey("ABCDE"), "ABCDE000");
    EXPECT_EQ(admin::paddedKey(""), "");
    // The flag adds 128 to the mode, so 2 becomes 130. Without it 18 comes back as 2: the 16 in it
    // is dropped.
    EXPECT_EQ(admin::modeByte(true, 2), 130);
    EXPECT_EQ(admin::modeByte(false, 18), 2);
    // A ten-character key is cut to its first eight, and the mode follows as the fourteenth byte.
    // The size is asserted first because the checks below step 14 bytes into the frame.
    const Bytes s = admin::externalSettingsFrame("0123456789", 129);
    ASSERT_EQ(s.size(), 255u);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 14),
              bytesOf({254, 2, 1, 'S', 0, '0', '1', '2', '3', '4', '5', '6', '7', 129}));
    EXPECT_TRUE(std::all_of(s.begin() + 14, s.end(), [](std::uint8_t b) { return b == 0; }));
    // The number keeps its low 16 bits, high byte first: 0x12345 goes out as 23 45. The builders
    // put the frame size less one in front, here 15 for 16 bytes; on the wire the same frame
    // starts with 13, the size less three.
    EXPECT_EQ(admin::encoderFrame(0x12345, 2),
              bytesOf({15, 2, 1, 'e', 'H', 'C', 'S', 'P', 'G', 'M', 0x23, 0x45, 2, 0, 0, 0}));
    // The extender's index becomes a letter counted from 'a', so 4 gives 'e'. The literal is split
    // after F7 because a hex escape would otherwise swallow the letters that follow as further
    // digits.
    EXPECT_EQ(admin::clearExtenderCommand(4), std::string("\xF7") + "eeCLR");
}

class AdminForms : public fixture::AppInstallation {
protected:
    AdminForms() : AppInstallation("domora-admin") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppInstallation::SetUp());
        fixture::copyKeyMaterial(base_);
    }
    // The simulator works on the pty's master end, so it is stopped before the pty closes. It is
    // null in tests that never call openBus.
    void TearDown() override {
        AppInstallation::TearDown();
        if (sim_) sim_->stop();
        pty_.close();
    }
    // Must run before the App is built, since it writes the port's name into the installation's
    // configuration. The simulated devices are the ones the tests address: 55,3 and 2,1 and, for
    // the extender's firmware, 85,1.
    void openBus() {
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        sim_ = std::make_unique<bussim::Simulator>(
            *bussim::parseConfig("zonar 55 3\nextern 2 1 72\nzonar 85 1\n", nullptr));
        sim_->start(pty_.master());
    }
    // Waits for a frame equal to the wanted one in every byte. It searches all that arrived since
    // the start, so a command sent twice would be matched by its first frame.
    bool onWire(const Bytes& want) {
        return settle([&] {
            for (const auto& f : sim_->framesFromPc())
                if (f == want) return true;
            return false;
        });
    }
    // Selects in the form's model and then calls the change handler itself, as a user's choice
    // would; the device's address is expected in the model afterwards.
    static void selectDevice(App& app, const std::string& name) {
        Box& dn = app.zonar->model.box("DName");
        dn.select(name);
        app.zonar->DNameChange();
    }

    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

TEST_F(AdminForms, EachCommandReachesTheBusSimulator) {
    openBus();
    // Its stored length (three bytes, high first), then the image.
    std::ofstream(base_ + "snx_18F4523.bin") << std::string{0, 0, 64} + std::string(64, 'x');
    App app({"/admin", "/superadmin"}, base_);
    app.createForms();
    ASSERT_TRUE(settle([&] { return app.comm->portOpen(); }));
    selectDevice(app, "Kitchen");
    ASSERT_EQ(app.zonar->model.wasadrh, 55);
    TAdmin& a = *app.admin;
    a.show();
    EXPECT_EQ(a.Label3->text(), "(55,3)");
    EXPECT_EQ(a.ComboBox6->currentText(), "Kitchen");

    a.Button2Click();
    EXPECT_TRUE(onWire(textFrame(55, 3, "eMTEST")));
    a.Button3Click();
    EXPECT_TRUE(onWire(textFrame(55, 3, "eTEST")));

    // The address change, to the current device and to any connected one.
    a.ComboBox2->setCurrentIndex(6);
    a.ComboBox3->setCurrentIndex(8);
    a.Button5Click();
    // The new address is each list index plus one: 6 and 8 go out as 7 and 9. The leading 9 counts
    // the six letters and the three bytes after them.
    EXPECT_TRUE(onWire(bytesOf({9, 55, 3, 'e', 'A', 'D', 'R', 'C', 'H', 7, 9, 0})));
    a.RadioButton2->setChecked(true);
    a.RadioButton2Click();
    EXPECT_EQ(a.Label3->text(), "(0,0)");
    a.Button5Click();
    EXPECT_TRUE(onWire(bytesOf({9, 0, 0, 'e', 'A', 'D', 'R', 'C', 'H', 7, 9, 0})));
    a.ComboBox2->setCurrentIndex(-1);
    a.Button5Click();
    EXPECT_EQ(a.lastMessage, "wrong address");

    a.Button8Click();
    EXPECT_TRUE(onWire(textFrame(2, 1, std::string("\xF7") + "aeCLR")));

    // The extender upgrade clears the extender's flash and uploads its image
    // as firmware: one block, acknowledged.
    a.ComboBox5->setCurrentIndex(0);
    a.Button6Click();
    EXPECT_TRUE(onWire(textFrame(85, 1, "eFCLR")));
    // The 64-byte image fits one block, hence 1/1. The whole line is compared, spelling included.
    EXPECT_TRUE(settle([&] { return app.results->lines().contains("Firmware Upgraded Succesfully: 1/1blocks"); }))
        << app.results->lines().join("\n").toStdString();

    // The transparent mode, last: it holds the bus for its session.
    a.ComboBox1->setCurrentText("4800");
    a.Button4Click();
    EXPECT_EQ(a.lastMessage, "Wrong rs speed");
    a.ComboBox1->setCurrentIndex(4);
    a.ComboBox4->setCurrentIndex(4);
    a.Button4Click();
    // Index 4 of the speeds gives 96, the byte for 115200, and index 4 of the parities gives 4,
    // the byte for Space.
    EXPECT_TRUE(onWire(textFrame(55, 3, std::string{'\xF8', 96, '\xF8', 96, 4})));

    TAdmin2& b = *app.admin2;
    EXPECT_EQ(b.windowTitle(), "Advanced Administration");
    b.Edit1->setText("KEY12");
    b.RadioButton2->setChecked(true);
    b.Button1Click();
    // The click writes the padded key back into the field.
    EXPECT_EQ(b.Edit1->text(), "KEY12000");
    // All 255 bytes are compared, so the zeros after the mode count too. The leading 252 is the
    // size less three.
    Bytes settings(255, 0);
    const Bytes head = bytesOf({252, 2, 1, 'S', 0, 'K', 'E', 'Y', '1', '2', '0', '0', '0', 128});
    std::copy(head.begin(), head.end(), settings.begin());
    EXPECT_TRUE(onWire(settings));
    b.Edit2->setText("4660");
    b.HCSMODE->setCurrentIndex(2);
    b.Button2Click();
    // The field is read as decimal: 4660 is 0x1234.
    EXPECT_TRUE(onWire(bytesOf({13, 2, 1, 'e', 'H', 'C', 'S', 'P', 'G', 'M', 0x12, 0x34, 2, 0, 0, 0})));
    app.finish();
}

// While a transparent session runs, neither the address change nor another
// session starts; when it ends, polling has the port again.
TEST_F(AdminForms, TheTransparentSessionHoldsOffTheAddressChange) {
    App app({"/admin", "/offline"}, base_);
    app.createForms();
    TAdmin& a = *app.admin;
    a.show();
    // Offline, the start-up's first tick stops polling; it must not fall
    // inside the session, or it would look as if the session's end had not
    // given the port back.
    ASSERT_TRUE(settle([&] { return !app.form1->Timer1->isActive(); }));
    // Set before the click that starts the session, so that the test need not wait out the normal
    // length. A timer fires from the event loop, so the 50 ms cannot run out between the two
    // direct clicks below.
    a.transparentSession->setInterval(50);
    a.Button4Click();
    ASSERT_TRUE(a.transparentSession->isActive());
    a.Button5Click();
    EXPECT_TRUE(settle(
        [&] { return app.results->lines().contains("Address change refused: a transparent session is running"); }));
    EXPECT_TRUE(settle([&] { return app.results->lines().contains("Transparent Usart Mode ended"); }));
    EXPECT_TRUE(app.loop.active());
    app.finish();
}

// The tray entries exist only with their switches; every form of the
// program block exists in any case.
TEST_F(AdminForms, TrayEntriesOnlyWithTheirSwitches) {
    {
        // The inner block destroys this App before the second one is built on the same
        // installation.
        App app({"/offline"}, base_);
        app.createForms();
        EXPECT_FALSE(app.form1->Administration1->isVisible());
        EXPECT_FALSE(app.form1->AdministrationCD1->isVisible());
        // Asserted, not expected, because the lines below dereference these forms.
        ASSERT_TRUE(app.admin && app.admin2 && app.ethComm && app.emulation && app.heater);
        EXPECT_EQ(app.admin->windowTitle(), "Admin");
        EXPECT_EQ(app.ethComm->windowTitle(), "Ethernet Module Configuration");
        EXPECT_EQ(app.emulation->windowTitle(), "Emulator");
        app.finish();
    }
    App app({"/offline", "/admin", "/superadmin"}, base_);
    app.createForms();
    EXPECT_TRUE(app.form1->Administration1->isVisible());
    EXPECT_TRUE(app.form1->AdministrationCD1->isVisible());
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    // The menu may still be disabled just after start-up, so the entries are triggered once it is
    // enabled.
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    app.form1->Administration1->trigger();
    EXPECT_TRUE(settle([&] { return app.admin->isVisible(); }));
    app.form1->AdministrationCD1->trigger();
    EXPECT_TRUE(settle([&] { return app.admin2->isVisible(); }));
    app.finish();
}

} // namespace
