/*
 * Saves the settings form to the .dcf file of a device address and loads it back, comparing both
 * the raw lines and the controls. savedcf turns the controls into 59 lines and returns an empty
 * string on success; loaddcf maps those lines back by position and reports a short file through
 * the App's message callback. Round trips load in a second App on the same folder, so the values
 * can only have come from the file. Hand-written files cover unusual lines and a file that ends
 * early.
 */
#include "nodeplan/app/app.h"
#include "nodeplan/image/dcf.h"

#include "common/textfile.h"
#include "fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

class DcfTest : public nodeplantest::Installation {
protected:
    // The callback captures this, so an App must not outlive the fixture; the tests keep it in a
    // local. Two Apps started in one test share messages_.
    std::unique_ptr<nodeplan::App> start() {
        return std::make_unique<nodeplan::App>(base_, QStringList{"/a:000100"}, nodeplan::BuildTraits::current(),
                                               [this](const QString& m) { messages_ << m; });
    }
    fs::path dcf() const { return base_ / "000100/000100.dcf"; }
    QStringList messages_;
};

TEST_F(DcfTest, SettingsRoundTripWithSecretsScrambled) {
    auto app = start();
    auto& f = app->form();
    f.GSMPin->setText("1234");
    f.HashingCode->setText("A1B2C3");
    f.PopPassword->setText("tajne has\xc5\x82o");
    f.Password->setText("");
    f.AuthorisedGSM->setText("+48111222333");
    f.alarmTime->setCurrentIndex(30);
    f.DisableSmsSend->setChecked(true);
    f.CheckBox6->setChecked(true);
    f.Domora1DevsCount->setCurrentIndex(4);
    f.TCPAuthorisation->setCurrentIndex(2);
    f.RadioButton3->setChecked(true);
    f.ip1->setText("192.168.0.100");
    f.CheckBox7->setChecked(false);
    f.PropagateLocalTime->setChecked(true);
    ASSERT_EQ(f.savedcf("000100"), "");

    const auto lines = common::readLines(dcf());
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 59u);
    EXPECT_EQ((*lines)[0], "+48111222333");
    EXPECT_NE((*lines)[1], "1234"); // the PIN is not stored in clear
    // Scrambling writes a hex pair for each character, so the four digits of the PIN take eight.
    EXPECT_EQ((*lines)[1].size(), 8u);
    EXPECT_EQ((*lines)[21], "30");
    EXPECT_EQ((*lines)[26], "1");
    EXPECT_EQ((*lines)[41], "4");
    EXPECT_EQ((*lines)[43], "2");
    EXPECT_EQ((*lines)[44], ""); // an empty password stays an empty line
    EXPECT_EQ((*lines)[45], "ETQ");
    EXPECT_EQ((*lines)[51], "0");
    EXPECT_EQ((*lines)[58], "1");

    // A fresh form reads back what the first one wrote.
    auto again = start();
    auto& g = again->form();
    g.loaddcf("000100");
    EXPECT_EQ(g.GSMPin->text(), "1234");
    EXPECT_EQ(g.HashingCode->text(), "A1B2C3");
    EXPECT_EQ(g.PopPassword->text(), QString::fromUtf8("tajne has\xc5\x82o"));
    EXPECT_EQ(g.Password->text(), "");
    EXPECT_EQ(g.alarmTime->currentIndex(), 30);
    EXPECT_TRUE(g.DisableSmsSend->isChecked());
    EXPECT_TRUE(g.CheckBox6->isChecked());
    EXPECT_EQ(g.Domora1DevsCount->currentIndex(), 4);
    EXPECT_EQ(g.TCPAuthorisation->currentIndex(), 2);
    // Loading sets authorisationKind along with the combo box; both hold 2, from index 43 of the
    // file.
    EXPECT_EQ(g.authorisationKind, 2);
    EXPECT_TRUE(g.RadioButton3->isChecked());
    EXPECT_FALSE(g.CheckBox7->isChecked());
    EXPECT_TRUE(g.PropagateLocalTime->isChecked());
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// Text fields hold code page 1250 bytes both ways, a secret keeps a TAB, and
// a file loaded and saved again without an edit stays byte for byte.
TEST_F(DcfTest, PolishTextFieldsAndATabSecretRoundTrip) {
    auto app = start();
    auto& f = app->form();
    const QString all = QString::fromUtf8("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ");
    // The same 18 letters in the same order, one byte each in code page 1250 against two each in
    // UTF-8.
    const std::string allBytes = "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF";
    f.ZoneChange->setText(QString::fromUtf8(" - Zmiana zabezpieczeń"));
    f.AlarmSMSTitle->setText(QString::fromUtf8("Alarm: włamanie"));
    f.AlarmDeactivation->setText(all);
    f.Subject->setText(QString::fromUtf8("Temat: Żółć"));
    f.BeginEmailMessage->setText(QString::fromUtf8("Początek"));
    f.hostname->setText(QString::fromUtf8("Łódź"));
    f.PopPassword->setText(QString::fromUtf8("tab\tłódź"));
    ASSERT_EQ(f.savedcf("000100"), "");

    const auto lines = common::readLines(dcf());
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ((*lines)[7], " - Zmiana zabezpiecze\xF1");
    // The literal is split because a hex escape takes in the hex digits that follow it: unsplit,
    // the first a of "amanie" would become part of the escape.
    EXPECT_EQ((*lines)[8], "Alarm: w\xB3" "amanie");
    EXPECT_EQ((*lines)[9], allBytes);
    EXPECT_EQ((*lines)[15], "Temat: \xAF\xF3\xB3\xE6");
    EXPECT_EQ((*lines)[18], "Pocz\xB9tek");
    EXPECT_EQ((*lines)[54], "\xA3\xF3" "d\x9F");

    auto again = start();
    auto& g = again->form();
    g.loaddcf("000100");
    EXPECT_EQ(g.ZoneChange->text(), QString::fromUtf8(" - Zmiana zabezpieczeń"));
    EXPECT_EQ(g.AlarmDeactivation->text(), all);
    EXPECT_EQ(g.Subject->text(), QString::fromUtf8("Temat: Żółć"));
    EXPECT_EQ(g.hostname->text(), QString::fromUtf8("Łódź"));
    EXPECT_EQ(g.PopPassword->text(), QString::fromUtf8("tab\tłódź"));
    const std::string written = readText(dcf());
    // The form that loaded the file saves it, so a field changed by decoding and encoding again
    // would show as a byte difference.
    ASSERT_EQ(g.savedcf("000100"), "");
    EXPECT_EQ(readText(dcf()), written);
    // The settings of an address that has no folder yet make it.
    ASSERT_FALSE(fs::exists(base_ / "000123"));
    // The argument picks the folder and the file name, not the App's own address 000100; the
    // content does not depend on it.
    ASSERT_EQ(g.savedcf("000123"), "");
    EXPECT_EQ(readText(base_ / "000123/000123.dcf"), written);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(DcfTest, LineRules) {
    auto app = start();
    auto& f = app->form();
    // 59 lines make a complete file, so no short-file message is due; the lines not set below stay
    // empty.
    std::vector<std::string> lines(59);
    lines[1] = "12a4"; // a plain PIN of an earlier version (not upper-case hex pairs)
    const std::string controlBytes = scrambler().EncodeLineCfgNoGSM("\x01\x02");
    lines[6] = controlBytes; // hex pairs that unscramble to control bytes: plain too
    lines[20] = "no such";   // item choice: item 0
    lines[26] = "Yes";       // check rule
    lines[42] = "";          // UDP port
    lines[43] = "x";         // authorisation: none
    lines[45] = "lk";        // kind words compare with case
    // A similar word at index 26 does tick DisableSmsSend, so the two check boxes follow different
    // rules.
    lines[51] = "yes";       // exactly "1" only
    writeText(dcf(), [&] {
        std::string t;
        for (const auto& l : lines) t += l + "\r\n";
        return t;
    }());
    // Starts away from item 0, so that the fallback for the unknown text at index 20 is visible.
    f.ReportLevel->setCurrentIndex(7);
    f.loaddcf("000100");
    EXPECT_EQ(f.GSMPin->text(), "12a4");
    EXPECT_EQ(f.HashingCode->text().toStdString(), controlBytes);
    EXPECT_EQ(f.ReportLevel->currentIndex(), 0);
    EXPECT_TRUE(f.DisableSmsSend->isChecked());
    EXPECT_EQ(f.UDPPort->text(), "6789");
    EXPECT_EQ(f.TCPAuthorisation->currentIndex(), -1);
    // The lower-case "lk" matches no kind word, and RadioButton1 is the choice that remains.
    EXPECT_TRUE(f.RadioButton1->isChecked());
    EXPECT_FALSE(f.CheckBox7->isChecked());
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(DcfTest, ShortFileResetsTheLaterControlsWithAMessage) {
    auto app = start();
    auto& f = app->form();
    std::string twenty;
    // Fills indexes 0 to 19, so ReportLevel at index 20 is the first control without a line.
    for (int i = 0; i < 20; ++i) twenty += "x\r\n";
    writeText(dcf(), twenty);
    // These values differ from the ones expected after the load, so a control that loaddcf left
    // alone would fail its check.
    f.DisableGSM->setChecked(true);
    f.TCPAuthorisation->setCurrentIndex(3);
    f.RadioButton5->setChecked(true);
    f.ip1->setText("192.168.0.100");
    f.CheckBox7->setChecked(true);
    f.loaddcf("000100");
    EXPECT_FALSE(f.DisableGSM->isChecked());
    EXPECT_EQ(f.TCPAuthorisation->currentIndex(), 0);
    EXPECT_TRUE(f.RadioButton1->isChecked());
    EXPECT_EQ(f.ip1->text(), "");
    EXPECT_EQ(f.UDPPort->text(), "6789");
    EXPECT_FALSE(f.CheckBox7->isChecked());
    EXPECT_EQ(f.ReportLevel->currentIndex(), 0);
    // One message covers all 39 missing lines.
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("has 20 of 59 lines")) << messages_[0].toStdString();

    // No file: the form keeps its values.
    fs::remove(dcf());
    f.ip1->setText("kept");
    f.loaddcf("000100");
    EXPECT_EQ(f.ip1->text(), "kept");
}

} // namespace
