/*
 * Runs the settings form against a throwaway installation and checks what a save leaves on disk.
 * The fixture builds the base folder, links a recording program in as bin/domora and changes into
 * base/bin; only then can a form be built on it. A test usually fills the form from sample(),
 * calls Button1Click and reads the files back, either raw or through a Scrambler made from the
 * same key material. Messages from the form land in messages_ in order, which shows which program
 * failed and how. Tests that need another program change the entries in bin before the save.
 */
#include "support/stop.h"
#include "sideset/form.h"

#include "support/files.h"
#include "support/tempdir.h"
#include "support/namecases.h"
#include "support/qt_app.h"
#include "support/screenfit.h"

#include "common/codepage.h"
#include "common/scrambler.h"
#include "common/textfile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read becomes an empty list. A later .at(0) then throws and fails the test,
// and a size check reports zero lines.
std::vector<std::string> lines(const fs::path& p) { return common::readLines(p).value_or(std::vector<std::string>{}); }

// The last line gets its line end too: {"a", "b"} gives "a\r\nb\r\n". An empty last element
// therefore stands for a blank line at the end of the file.
std::string crlf(const std::vector<std::string>& ls) {
    std::string t;
    for (const auto& l : ls) t += l + "\r\n";
    return t;
}

// Keeps the nine permission bits and drops the file type. A file that cannot be examined gives -1,
// which no expected mode equals, so a missing file fails the check for 0600.
int mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The form's values hold code page 1250 bytes, while the literals in this source are UTF-8.
// Converting here lets the tests compare a subject with file contents byte for byte.
std::string cp(const char* utf8) { return common::utf8ToCp1250(utf8); }

// Values that tell every field apart; the subject holds Polish letters.
sideset::Values sample() {
    sideset::Values v;
    v.remadd = "remote@example.com";
    v.DomoraAdd = "gateway@example.com";
    v.SMTPUser = "smtpuser";
    v.SMTPPass = "smtp-secret";
    v.SMTPAddress = "smtp.example.org";
    v.SMTPPort = "587";
    v.POP3User = "popuser";
    v.POP3Pass = "pop-secret";
    v.POP3Address = "pop.example.org";
    v.POP3Port = "995";
    v.LocalHost = "myhost";
    v.Subject = cp("Sterowanie żółw");
    // The four numbers are list positions or counts that come back in sdset.cfg as "12", "3",
    // "NoDebug" and "1". A changed value here needs the matching change in the expected lines.
    v.Logs = 12;
    v.LogFrom = 3;
    v.Debug = 1;
    v.AuthorisationType = 1;
    // One switch is on and the other off, so a save that swapped the two would not give
    // "Encryption" followed by "NoSSL".
    v.EmailEncryption = true;
    v.SSLEnabled = false;
    v.Certificate = "cert.pem";
    v.windowscode = "windows-1250";
    v.MobilePhoneNr = "+48601234567";
    v.HashingCode = "0123456789ABCDEF01";
    v.homepage = "ftp.example.org";
    v.ftpdir = "/www/";
    v.ftpuser = "ftpuser";
    v.ftppassword = "ftp-secret";
    v.LinkoraAddr = "127.0.0.9";
    v.LinkoraPort = "9876";
    v.InternetAddress = "home.example.org";
    v.InternetPort = "19876";
    v.EthernetPass = "eth-secret";
    return v;
}

// A fresh installation: base/bin with the key material and the stand-in for
// domora; no nodeplan yet. The tests run in base/bin as the program would.
class SidesetTest : public ::testing::Test {
protected:
    // The order matters: the application object must exist before any widget, bin before the link
    // inside it, and the old working folder must be noted before the change.
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid() && runtime_.isValid());
        // The trailing slash is kept because expected texts append to it directly, as in
        // base_.string() + "webdrop.stp", and Java/path.cfg holds the folder with its slash.
        base_ = dir_.path().string() + "/" + baseName_ + "/";
        fs::create_directories(base_ / "bin");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base_ / "keymaterial.cfg");
        fs::create_symlink(testpaths::testProgram("fakedomora"), base_ / "bin" / "domora");
        oldCwd_ = fs::current_path();
        fs::current_path(base_ / "bin");
        // The last argument replaces a value set by an earlier test in the same process, whose
        // temporary folder is gone by now. Programs started by the form inherit the variable.
        setenv("DOMORA_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1);
    }
    // Leaves base/bin before the members are destroyed and the temporary folder goes, so the next
    // SetUp can still ask for a working folder that exists.
    void TearDown() override { fs::current_path(oldCwd_); }

    // The callback collects messages in the fixture, so the form must not outlive it. The first
    // argument is the program name, as in argv; switches follow it.
    std::unique_ptr<sideset::TForm1> form(QStringList args = {QStringLiteral("sideset")}) {
        return std::make_unique<sideset::TForm1>(base_, args, [this](const QString& m) { messages_ << m; });
    }
    // Builds a scrambler from the installation's key material instead of borrowing the form's, so
    // a decoded value shows that another reader of the files would get it as well.
    common::Scrambler scrambler() {
        auto s = common::Scrambler::create(common::loadKeyMaterial(base_, base_), base_);
        EXPECT_TRUE(s);
        return std::move(*s);
    }
    fs::path at(const std::string& rel) const { return base_ / rel; }

    // Every file of the installation but the stand-in's record, by path.
    std::map<std::string, std::string> snapshot() const {
        // Keys are paths relative to base_, such as "mobile/wifi.cfg", and values are whole
        // contents. Comparing two maps thus finds added, removed and changed files, but not a
        // changed mode or time. Files directly inside a folder named Lang are left out too.
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(base_))
            if (e.is_regular_file() && e.path().filename() != "domora-runs.txt" &&
                e.path().parent_path().filename() != "Lang")
                all[fs::relative(e.path(), base_).string()] = support::readText(e.path());
        return all;
    }

    // Removed by bytes: names that are no UTF-8 go too.
    support::TempDir dir_{"sideset"};
    // Lies outside base_, so whatever programs put there does not show up in snapshot().
    QTemporaryDir runtime_;
    std::string baseName_ = "inst"; // set before SetUp for another installation folder
    fs::path base_;
    fs::path oldCwd_;
    // Shared by every form a test builds. Tests that loop over cases clear it first, or messages
    // of the previous round would count again.
    QStringList messages_;
};

TEST_F(SidesetTest, SaveOnFreshInstallationWritesEveryFile) {
    std::ofstream(at("mobile/abcdef"), std::ios::binary) << "six";
    auto f = form();
    EXPECT_TRUE(fs::exists(at("hsh.cfg"))) << "first-time key files at start";
    const sideset::Values v = sample();
    f->setValues(v);
    f->Button1Click();

    const std::string bin = (base_ / "bin").string();
    ASSERT_EQ(messages_, QStringList{QStringLiteral("Error Execute!:  ") + QString::fromStdString(bin + "/nodeplan")})
        << "nodeplan is missing; every file is still written";
    EXPECT_EQ(
        support::readText(at("domora-runs.txt")),
        "cwd=" + bin + "|args=/nd /nr /nt /ne /mobile /offline /AutoShutdown|mobilesms=+48601234567|mobile.cfg=no\n")
        << "domora runs once, after the phone number and before the key source is written";

    // Clear files, byte for byte.
    const std::string phone = "+48601234567\r\n";
    // This file ends with an extra empty line, as Linkora.cfg does, while the other phone number
    // files below hold the number's line alone.
    EXPECT_EQ(support::readText(at("mobilesms.cfg")), phone + "\r\n");
    EXPECT_EQ(support::readText(at("Linkora.cfg")), "127.0.0.9\r\n\r\n");
    EXPECT_EQ(support::readText(at("mobile.cfg")), phone);
    EXPECT_EQ(support::readText(at("DomoraMobile/mobilesms.cfg")), phone);
    EXPECT_EQ(support::readText(at("DomoraMobile/mobile/sms.cfg")), phone);
    EXPECT_EQ(support::readText(at("JavaMobile/varo/sms.cfg")), phone);
    EXPECT_EQ(support::readText(at("emsubmittion.cfg")), crlf({"gateway@example.com", v.Subject, "remote@example.com",
                                                               "windows-1250", "text/plain", "8bit", "mime"}));
    EXPECT_EQ(support::readText(at("killexec/ftp.runs")),
              crlf({"Ftp Gateway for Domora", "webdrop.exe",
                    "/U:ftpuser /W:ftp.example.org /D:/www/ /Interval:30 /A /CP:1250 /CPF:1250 /RecreateDirs "
                    "/Incremental /O:21 /T:10",
                    "100000", "180", base_.string() + "webdrop.stp", ""}))
        << "the password stays off the command line";
    EXPECT_EQ(support::readText(at("Java/path.cfg")), base_.string() + "\r\n");
    // The third line is a fixed run of 49 fives here, where the scrambled wifi.cfg carries the
    // real hash key. The comparison of the two files further down depends on that difference.
    EXPECT_EQ(support::readText(at("mobile/wifi-text.cfg")),
              crlf({"+48601234567", "127.0.0.9:9876", std::string(49, '5'), "pop-secret", "smtp-secret", "Encryption",
                    "00000000", "home.example.org:19876", "eth-secret", "000000000000"}));

    // Scrambled files decode, as the readers decode them, to the typed values.
    auto s = scrambler();
    EXPECT_EQ(s.DecodeLineCfg(lines(at("webdrop.pwd")).at(0)), "ftp-secret");
    // These labels close both client email files and are compared byte for byte, so their spelling
    // is part of the file format.
    const std::vector<std::string> shortBlock = {"// Description of sequential lines",
                                                 "1  mobile remote controler email adres",
                                                 "2  from email adres",
                                                 "3  localhostname",
                                                 "4  pop server:port",
                                                 "5  pop3 user name",
                                                 "6  pop3 pass",
                                                 "7  smtp server:port",
                                                 "8  smtp user",
                                                 "9  smtp pass",
                                                 "10 message subject",
                                                 "11 Authentication",
                                                 "12 Encryption",
                                                 "13 ssl"};
    // Takes the first ten lines and decodes the sixth and ninth, the two passwords. All three
    // email files can then be compared with one clear list. A file that is too short makes .at()
    // throw.
    auto head = [&](const fs::path& p) {
        const auto ls = lines(p);
        return std::vector<std::string>{ls.at(0), ls.at(1), ls.at(2),
                                        ls.at(3), ls.at(4), s.DecodeLineCfg(ls.at(5)),
                                        ls.at(6), ls.at(7), s.DecodeLineCfg(ls.at(8)),
                                        ls.at(9)};
    };
    // Server and port share a line here: "pop.example.org" and "995" become "pop.example.org:995".
    const std::vector<std::string> clearHead = {
        "remote@example.com", "gateway@example.com",  "myhost",   "pop.example.org:995", "popuser",
        "pop-secret",         "smtp.example.org:587", "smtpuser", "smtp-secret",         v.Subject};
    const auto email = lines(at("email.cfg"));
    ASSERT_EQ(email.size(), 40u);
    EXPECT_EQ(head(at("email.cfg")), clearHead);
    // The comparison of the head would also pass if decoding left a clear line as it is, so this
    // checks separately that the stored line is not the password itself.
    EXPECT_NE(email[5], "pop-secret");
    EXPECT_EQ(std::vector<std::string>(email.begin() + 10, email.begin() + 21),
              (std::vector<std::string>{"10000", "20000", "12", "NoDebug", "3", "Encryption", "NoSSL", "windows-1250",
                                        "", "", "// Description of sequential lines"}));
    EXPECT_EQ(email[39], "19 Active windows charset");

    const auto java = lines(at("JavaMobile/varo/email.cfg"));
    ASSERT_EQ(java.size(), 31u);
    EXPECT_EQ(head(at("JavaMobile/varo/email.cfg")), clearHead);
    // The client files write digits where email.cfg writes words. Labels 11 to 13 name them as
    // authentication, encryption and ssl, and the sample's 1, true and false give "1", "1", "0".
    EXPECT_EQ(std::vector<std::string>(java.begin() + 10, java.begin() + 16),
              (std::vector<std::string>{"1", "1", "0", "", "", ""}));
    EXPECT_EQ(std::vector<std::string>(java.begin() + 16, java.begin() + 30), shortBlock);
    EXPECT_EQ(java[30], "") << "ends with an empty line";

    const auto phoneClient = lines(at("DomoraMobile/mobile/email.cfg"));
    // Two lines fewer than the Java file: 10 head lines, 3 digits, 2 empty lines and 14 labels
    // make 29. The Java file has a third empty line before the labels and one more at its end.
    ASSERT_EQ(phoneClient.size(), 29u);
    EXPECT_EQ(head(at("DomoraMobile/mobile/email.cfg")), clearHead);
    EXPECT_EQ(std::vector<std::string>(phoneClient.begin() + 10, phoneClient.begin() + 15),
              (std::vector<std::string>{"1", "1", "0", "", ""}));
    EXPECT_EQ(std::vector<std::string>(phoneClient.begin() + 15, phoneClient.end()), shortBlock);

    const auto own = lines(at("sdset.cfg"));
    ASSERT_EQ(own.size(), 31u);
    // The five lines hold the POP3 password, SMTP password, hashing code, FTP password and
    // Ethernet password. A line that decoding leaves unchanged would mean the value was stored in
    // clear.
    for (std::size_t i : {7u, 11u, 13u, 24u, 30u}) EXPECT_NE(own[i], s.DecodeLineCfg(own[i])) << "scrambled line " << i;
    EXPECT_EQ(
        (std::vector<std::string>{s.DecodeLineCfg(own[7]), s.DecodeLineCfg(own[11]), s.DecodeLineCfg(own[13]),
                                  s.DecodeLineCfg(own[24]), s.DecodeLineCfg(own[30])}),
        (std::vector<std::string>{"pop-secret", "smtp-secret", "0123456789ABCDEF01", "ftp-secret", "eth-secret"}));
    EXPECT_EQ(own[14] + own[15] + own[16] + own[17] + own[18] + own[20], "123EncryptionNoSSLNoDebug1");

    // Key file: the first save moved the first-time keys into the history.
    auto material = common::loadKeyMaterial(base_, base_);
    // Key files decode with DecodeLineCfgNoGSM, while the settings use DecodeLineCfg. The file
    // ending in 0 is the newest history entry, so after one save it holds the built-in key.
    EXPECT_EQ(s.DecodeLineCfgNoGSM(lines(at("hsh.cfg0")).at(0)), *material.text("builtin_key_text"));
    EXPECT_TRUE(fs::exists(at("hsh.cfg1")));
    // Taken from the form's live scrambler after the save. The file hsh.cfg must decode to the
    // same text, or readers of the files would work with another key than the form.
    const std::string hashKey = f->scrambler()->HashKeyText();
    EXPECT_EQ(hashKey.size(), 18u);
    EXPECT_EQ(s.DecodeLineCfgNoGSM(lines(at("hsh.cfg")).at(0)), hashKey);

    // Table-scrambled files: the phone number first, then the rest.
    auto wifi = s.UnscrambleTableLines(lines(at("mobile/wifi.cfg")));
    auto wifiText = lines(at("mobile/wifi-text.cfg"));
    ASSERT_EQ(wifi.size(), 10u);
    EXPECT_EQ(wifi[2], hashKey);
    // The key is the one line in which the two files differ, so it is evened out after its own
    // check. One comparison then covers the other nine lines.
    wifi[2] = wifiText[2];
    EXPECT_EQ(wifi, wifiText);
    // Unlike the email files, this one keeps the SMTP port on a line of its own, apart from the
    // server, and the hash key comes tenth.
    EXPECT_EQ(s.UnscrambleTableLines(lines(at("applet.cfg"))),
              (std::vector<std::string>{"+48601234567", "smtpuser", "smtp-secret", "587", "remote@example.com",
                                        "gateway@example.com", v.Subject, "myhost", "smtp.example.org", hashKey,
                                        "Encryption", "00000000", "home.example.org:19876"}));

    // Client copies, into the folders as created.
    for (const char* copy : {"OpenRemote/domora/wifi.cfg", "androidwifi.cfg", "javawifi.cfg", "windowsmobilewifi.cfg",
                             "Java/wifi.cfg", "JavaMobile/varo/wifi.cfg"})
        EXPECT_EQ(support::readText(at(copy)), support::readText(at("mobile/wifi.cfg"))) << copy;
    for (const char* copy : {"OpenRemote/domora/wifi-text.cfg", "androidwifi-text.cfg", "javawifi-text.cfg",
                             "windowsmobilewifi-text.cfg", "Java/wifi-text.cfg", "JavaMobile/varo/wifi-text.cfg"})
        EXPECT_EQ(support::readText(at(copy)), support::readText(at("mobile/wifi-text.cfg"))) << copy;
    EXPECT_FALSE(fs::exists(at("JavaMobile/varo/abcdef"))) << "names of six characters are not copied";
    // On a case-sensitive file system this catches copies that went into a second folder with a
    // lower-case name instead of the existing one.
    EXPECT_FALSE(fs::exists(at("openremote")));

    // Files holding secrets are the owner's alone.
    for (const char* secret :
         {"email.cfg", "JavaMobile/varo/email.cfg", "DomoraMobile/mobile/email.cfg", "sdset.cfg", "webdrop.pwd",
          "mobile/wifi.cfg", "mobile/wifi-text.cfg", "applet.cfg", "hsh.cfg", "hsh.cfg0", "hsh.cfg1",
          "windowsmobilewifi-text.cfg", "OpenRemote/domora/wifi.cfg", "JavaMobile/varo/wifi-text.cfg"})
        EXPECT_EQ(mode(at(secret)), 0600) << secret;
}

// Thirty settings and "Save Configuration" on a 1280 x 800 screen: every
// field, its label and the button inside the window.
TEST_F(SidesetTest, FitsASmallScreenWithSaveConfigurationInSight) {
    auto f = form();
    std::vector<QWidget*> controls{static_cast<QWidget*>(f->Button1)};
    // isHidden() tells whether the widget itself was hidden, so children of a window not yet shown
    // still count. The inner line edit of an editable combo box is passed over because its combo
    // box is already counted, and so are widgets that belong to a popup window.
    for (QWidget* w : f->findChildren<QWidget*>())
        if (!w->isHidden() &&
            (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLabel*>(w) ||
             qobject_cast<QCheckBox*>(w)) &&
            !qobject_cast<QComboBox*>(w->parentWidget()) && w->window() == f.get())
            controls.push_back(w);
    // Guards the filter: with an empty list the check below would pass without looking at
    // anything. About thirty settings with a label each give roughly sixty controls.
    EXPECT_GT(controls.size(), 55u);
    // Each fault becomes its own non-fatal failure, so one run lists every control that does not
    // fit.
    for (const std::string& fault : support::smallScreenFaults(f.get(), controls)) ADD_FAILURE() << fault;
}

TEST_F(SidesetTest, FirstStartDefaultsComeFromTheFormAndTheKeyMaterial) {
    auto f = form();
    // The lists show "10", "7" and "Debug" with nothing chosen.
    for (const auto& [list, shown] : {std::pair{f->Logs, "10"}, {f->LogFrom, "7"}, {f->Debug, "Debug"}}) {
        EXPECT_EQ(list->currentIndex(), -1) << shown;
        // The shown text is a placeholder and not a choice: "10" on the screen is saved as -1 as
        // long as nobody picks an entry.
        EXPECT_EQ(list->placeholderText(), shown);
    }
    EXPECT_EQ(f->AuthorisationType->currentIndex(), -1);
    // The phone number and hashing code stay locked unless the program is started with
    // /changehashkey.
    EXPECT_FALSE(f->MobilePhoneNr->isEnabled());
    EXPECT_FALSE(f->HashingCode->isEnabled());
    f->Button1Click();
    const auto email = lines(at("email.cfg"));
    ASSERT_EQ(email.size(), 40u);
    // Untouched lists save as unchosen: postlink then never sends the report
    // by count and logs no trace.
    EXPECT_EQ(email[12] + "|" + email[13] + "|" + email[14], "-1|NoDebug|-1");
    auto s = scrambler();
    auto material = common::loadKeyMaterial(base_, base_);
    const auto own = lines(at("sdset.cfg"));
    // The defaults from the key material take the same way as typed passwords: into the form, then
    // scrambled into sdset.cfg.
    EXPECT_EQ(s.DecodeLineCfg(own.at(7)), *material.text("default_pop3_password"));
    EXPECT_EQ(s.DecodeLineCfg(own.at(11)), *material.text("default_smtp_password"));
    EXPECT_EQ(s.DecodeLineCfg(own.at(13)), *material.text("default_hash_code"));
    EXPECT_EQ(own.at(20), "-1");
}

TEST_F(SidesetTest, SecondSaveRewritesTheSameBytesAndSettingsReadBack) {
    {
        // The inner block ends this form's life before the next one is built, so the values
        // checked at the end can only have come from the files.
        auto f = form();
        f->setValues(sample());
        f->show();
        f->Button1Click();
        const auto first = snapshot();
        f->Button1Click();
        EXPECT_EQ(snapshot(), first) << "nothing changed, nothing moved";

        f->LinkoraAddr->setText(QStringLiteral("127.0.0.10"));
        f->Button1Click();
        EXPECT_NE(support::readText(at("mobile/wifi-text.cfg")), first.at("mobile/wifi-text.cfg"));
        EXPECT_EQ(support::readText(at("windowsmobilewifi-text.cfg")), first.at("windowsmobilewifi-text.cfg"))
            << "client copies are made once";
    }
    auto again = form();
    sideset::Values expected = sample();
    expected.LinkoraAddr = "127.0.0.10";
    const auto got = again->values();
    EXPECT_EQ(got.SMTPPass, expected.SMTPPass);
    EXPECT_EQ(got.Subject, expected.Subject);
    EXPECT_EQ(got.ftppassword, expected.ftppassword);
    EXPECT_EQ(got.EthernetPass, expected.EthernetPass);
    EXPECT_EQ(got.HashingCode, expected.HashingCode);
    EXPECT_EQ(got.LinkoraAddr, expected.LinkoraAddr);
    EXPECT_EQ(std::tie(got.Logs, got.LogFrom, got.Debug, got.AuthorisationType, got.EmailEncryption, got.SSLEnabled),
              std::tie(expected.Logs, expected.LogFrom, expected.Debug, expected.AuthorisationType,
                       expected.EmailEncryption, expected.SSLEnabled));
}

TEST_F(SidesetTest, DamagedSettingsFallBackLineByLine) {
    auto s = scrambler();
    // A save writes 31 lines, so the length is right here and only the contents are damaged.
    std::vector<std::string> own(31, "x");
    own[14] = "abc";   // Logs
    own[15] = "300";   // LogFrom, out of range
    own[18] = "debug"; // any case
    own[20] = "2";
    std::ofstream(at("sdset.cfg"), std::ios::binary) << crlf(own);
    auto f = form();
    // A text that is no number and a number past the end of the list both count as nothing chosen.
    // They do not stop the good lines from being read.
    EXPECT_EQ(f->Logs->currentIndex(), -1);
    EXPECT_EQ(f->LogFrom->currentIndex(), -1);
    EXPECT_EQ(f->Debug->currentIndex(), 0);
    EXPECT_EQ(f->AuthorisationType->currentText(), "Ceram");
    EXPECT_EQ(f->remadd->text(), "x");
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(SidesetTest, ChangeHashKeyMovesTheHistoryOn) {
    // The first save builds the history that the rest of the test moves: hsh.cfg, hsh.cfg0 and
    // hsh.cfg1. The temporary form is gone at the end of this statement.
    form()->Button1Click();
    auto before = snapshot();
    ASSERT_TRUE(before.count("hsh.cfg1"));

    { // Without the switch the key cannot change: a save moves nothing.
        auto f = form();
        f->show();
        f->Button1Click();
        EXPECT_EQ(support::readText(at("hsh.cfg0")), before.at("hsh.cfg0"));
        EXPECT_EQ(support::readText(at("hsh.cfg")), before.at("hsh.cfg"));
    }

    auto f = form({QStringLiteral("sideset"), QStringLiteral("/changehashkey")});
    ASSERT_TRUE(f->HashingCode->isEnabled());
    ASSERT_TRUE(f->MobilePhoneNr->isEnabled());
    f->show();
    f->HashingCode->setText(QStringLiteral("FEDCBA9876543210AA"));
    f->Button1Click();
    // Each key file moves up one place: hsh.cfg to 0, 0 to 1 and 1 to 2. The oldest has to move
    // first, or it would be overwritten before it was kept.
    EXPECT_EQ(support::readText(at("hsh.cfg0")), before.at("hsh.cfg"));
    EXPECT_EQ(support::readText(at("hsh.cfg1")), before.at("hsh.cfg0"));
    EXPECT_EQ(support::readText(at("hsh.cfg2")), before.at("hsh.cfg1"));
    EXPECT_NE(support::readText(at("hsh.cfg")), before.at("hsh.cfg"));
    auto s = scrambler();
    EXPECT_EQ(s.DecodeLineCfgNoGSM(lines(at("hsh.cfg")).at(0)), f->scrambler()->HashKeyText());
    // The typed code goes to sdset.cfg, while hsh.cfg holds the scrambler's key text, so the two
    // are checked separately.
    EXPECT_EQ(s.DecodeLineCfg(lines(at("sdset.cfg")).at(13)), "FEDCBA9876543210AA");
}

// The export copy of domora that the save runs must not be taken for a
// second manager: with a real domora running on the installation, the save
// still brings the mobile export up to date, and the manager goes on.
TEST_F(SidesetTest, SaveWithDomoraRunningBringsTheMobileExportUpToDate) {
    // Existing files win over the fixtures, so the key material from SetUp stays in place.
    fs::copy(fs::path(testpaths::sourceDir()) / "tests/fixtures/installation", base_,
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    fs::copy_file(base_ / "keymaterial.cfg", base_ / "bin" / "keymaterial.cfg");
    // Removes the link and not the program it points to. The name must be free, because creating a
    // link over an existing one fails.
    fs::remove(base_ / "bin" / "domora");
    fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", base_ / "bin" / "domora");
    const fs::path exported = at("dMobile/devs/Kitchen.dev");
    fs::create_directories(exported.parent_path());
    // A marker no real export would leave, so a changed file proves that the export rewrote it.
    std::ofstream(exported) << "old\r\n";

    QProcess manager;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    manager.setProcessEnvironment(env);
    manager.setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
    manager.setProcessChannelMode(QProcess::MergedChannels);
    support::diesWithTest(manager);
    manager.start(QString::fromStdString((base_ / "bin" / "domora").string()), {QStringLiteral("/offline")});
    ASSERT_TRUE(manager.waitForStarted(10000));
    // The manager holds the installation's lock before anything else.
    const std::string lock = (base_ / ".domora.lock").string();
    // Polls every 20 milliseconds, for at most 20 seconds, until the lock file holds the manager's
    // process number and a line feed. Comparing the number keeps a lock left by another process
    // from passing. The check after the loop turns a timeout into a failure with the manager's
    // output.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (support::readText(lock) != std::to_string(manager.processId()) + "\n" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(support::readText(lock), std::to_string(manager.processId()) + "\n") << manager.readAll().toStdString();

    auto f = form();
    f->setValues(sample());
    f->Button1Click();
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Error Execute!:  ") +
                                     QString::fromStdString((base_ / "bin" / "nodeplan").string())})
        << "only the missing nodeplan is said";
    const std::string text = support::readText(exported);
    EXPECT_NE(text, "old\r\n");
    EXPECT_NE(text.find("Kitchen"), std::string::npos) << text;
    EXPECT_EQ(manager.state(), QProcess::Running) << "the manager goes on";
    // Ends the manager and waits for it, so it no longer uses the installation when the temporary
    // folder is removed.
    manager.kill();
    manager.waitForFinished(5000);
}

// An installation folder named in code page bytes: the save runs domora
// and nodeplan from their folder there, each once, with their switches.
class CodePageSidesetTest : public SidesetTest {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which builds base_ from this name. The extra level puts
        // the whole installation below the folder with the code page bytes.
        baseName_ = std::string(support::kCodePageFolder) + "/inst";
        SidesetTest::SetUp();
    }
};

TEST_F(CodePageSidesetTest, SaveRunsDomoraAndNodeplan) {
    fs::create_symlink(testpaths::testProgram("fakedomora"), base_ / "bin" / "nodeplan");
    auto f = form();
    f->setValues(sample());
    f->Button1Click();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    const std::string bin = (base_ / "bin").string();
    // The second line still says mobile.cfg=no: nodeplan, too, runs before that file is written.
    EXPECT_EQ(support::readText(at("domora-runs.txt")),
              "cwd=" + bin + "|args=/nd /nr /nt /ne /mobile /offline /AutoShutdown|mobilesms=+48601234567|mobile.cfg=no\n"
              "cwd=" + bin + "|args=/mobile /AutoShutdown|mobilesms=+48601234567|mobile.cfg=no\n");
}

// An export that fails is said in the form: the export kept its old contents.
TEST_F(SidesetTest, AFailedExportIsSaid) {
    std::ofstream(at("domora-exit.txt")) << "3\n";
    auto f = form();
    f->setValues(sample());
    f->Button1Click();
    const QString bin = QString::fromStdString((base_ / "bin").string());
    // A program that ran and failed is reported with its exit code, one that could not start with
    // "Error Execute!:". The order follows the runs, domora before nodeplan.
    EXPECT_EQ(messages_,
              (QStringList{QStringLiteral("The mobile export failed: %1/domora: ended with exit code 3").arg(bin),
                           QStringLiteral("Error Execute!:  %1/nodeplan").arg(bin)}));
}

// A program's name held by something that is no file, though its mode lets
// it be run (a folder, a pipe with execute bits), is refused like a missing
// program: each says "Error Execute!:" alone, never a failed export, and the
// files after the programs are still written.
TEST_F(SidesetTest, AProgramThatIsNoFileIsSaidAsNotStarted) {
    struct Case {
        const char* what;
        // Puts the obstacle at the given path. It returns void because the pipe case uses
        // ASSERT_EQ, which leaves only the lambda; the access check after the call still notices
        // an obstacle that was not made.
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a pipe with execute bits", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0755), 0); }},
    };
    const QString bin = QString::fromStdString((base_ / "bin").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        // Clears the link from SetUp in the first round and the folder in the second. Removing a
        // link leaves its target alone.
        fs::remove_all(at("bin/domora"));
        fs::remove_all(at("bin/nodeplan"));
        // Without this, the file from the first round would satisfy the check at the end of the
        // second.
        fs::remove(at("mobile.cfg"));
        for (const char* program : {"domora", "nodeplan"}) {
            c.make(at("bin") / program);
            // Confirms the premise: the system calls the path executable, so a test of the execute
            // bit alone would accept it. For a folder that bit means the right to enter it.
            ASSERT_EQ(::access(at("bin/" + std::string(program)).c_str(), X_OK), 0);
        }
        auto f = form();
        f->setValues(sample());
        f->Button1Click();
        EXPECT_EQ(messages_, (QStringList{QStringLiteral("Error Execute!:  %1/domora").arg(bin),
                                          QStringLiteral("Error Execute!:  %1/nodeplan").arg(bin)}))
            << messages_.join('|').toStdString();
        EXPECT_EQ(support::readText(at("mobile.cfg")), "+48601234567\r\n");
    }
}

// The real export copy meets a write error: "mobile" is a file (every
// export fails), or one file of the export is a folder (the rest is
// written and the copy reaches its own end). Either way it ends with an
// error code instead of waiting for someone to close it, the form says the
// export failed, and the save goes on with the files after it.
TEST_F(SidesetTest, AnExportCopyThatMeetsAnErrorEndsAndTheSaveSaysSo) {
    fs::copy(fs::path(testpaths::sourceDir()) / "tests/fixtures/installation", base_,
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    fs::copy_file(base_ / "keymaterial.cfg", base_ / "bin" / "keymaterial.cfg");
    fs::remove(base_ / "bin" / "domora");
    fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", base_ / "bin" / "domora");
    const QString bin = QString::fromStdString((base_ / "bin").string());
    for (const bool mobileIsAFile : {true, false}) {
        SCOPED_TRACE(mobileIsAFile ? "mobile is a file" : "one export file is a folder");
        messages_.clear();
        auto f = form();
        // Done after the form is built, so the obstacle meets the save and not the form's start.
        fs::remove_all(at("mobile"));
        fs::remove(at("mobile.cfg"));
        if (mobileIsAFile)
            std::ofstream(at("mobile")) << "not a folder\r\n";
        else
            fs::create_directories(at("mobile/Sec - E.txt"));
        f->setValues(sample());
        f->Button1Click();
        // At least two, not exactly two: with "mobile" a file, later writes into that folder
        // cannot succeed either. Only the first two messages are fixed, and this check makes sure
        // they exist.
        ASSERT_GE(messages_.size(), 2) << messages_.join('|').toStdString();
        EXPECT_EQ(messages_.mid(0, 2),
                  (QStringList{QStringLiteral("The mobile export failed: %1/domora: ended with exit code 1").arg(bin),
                               QStringLiteral("Error Execute!:  %1/nodeplan").arg(bin)}))
            << messages_.join('|').toStdString();
        if (mobileIsAFile) {
            EXPECT_EQ(support::readText(at("mobile")), "not a folder\r\n");
        }
        EXPECT_TRUE(fs::exists(at("mobile.cfg"))) << "the save goes on after the failed export";
    }
}

// The phone client's folder gets the mobile folder's files under their own
// bytes: a name in code page bytes or with a letter the page lacks
// ("s\xC3\xB8ren") is never turned into another name, and nothing is copied twice.
TEST_F(SidesetTest, MobileFilesAreCopiedUnderTheirOwnBytes) {
    std::map<std::string, std::string> left;
    auto cases = support::nameCases(".cfg");
    cases.push_back({"cp\xB3x in code page bytes", "cp\xB3x.cfg"});
    cases.push_back({"s\xC3\xB8ren, a letter the page lacks", "s\xC3\xB8ren.cfg"});
    // Names over 255 bytes are passed over because usual Linux file systems cannot hold them. The
    // length rule for copying counts the name as shown, not its bytes on disk.
    for (const auto& c : cases) {
        // Names of six letters or fewer are not copied.
        if (common::shownName(c.disk).size() <= 6 || c.disk.size() > 255) continue;
        support::writeText(at("mobile") / c.disk, c.what);
        left[c.disk] = c.what;
    }
    auto f = form();
    f->setValues(sample());
    f->Button1Click();
    std::map<std::string, std::string> copied;
    std::multiset<std::string> texts, leftTexts;
    // A multiset, because two different names on disk may look the same when shown and must then
    // be counted twice.
    for (const auto& [disk, what] : left) leftTexts.insert(common::shownName(disk));
    for (const auto& e : fs::directory_iterator(at("JavaMobile/varo"))) {
        // native() gives the name's raw bytes without conversion, which is what the comparison
        // with the original names needs.
        const std::string disk = e.path().filename().native();
        if (left.count(disk)) copied[disk] = support::readText(e.path());
        // Counts files by their shown name, whatever their bytes. A second copy under converted
        // bytes that reads the same would add an entry and break the equality at the end.
        if (leftTexts.count(common::shownName(disk))) texts.insert(common::shownName(disk));
    }
    // Each file holds its own description, so a failure tells which name was lost, and "<missing>"
    // sets a lost file apart from one with wrong contents.
    for (const auto& [disk, what] : left) EXPECT_EQ(copied.count(disk) ? copied[disk] : "<missing>", what);
    EXPECT_EQ(texts, leftTexts) << "a copy under another name";
}

} // namespace
