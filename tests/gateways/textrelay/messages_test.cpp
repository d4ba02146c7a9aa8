// sms.cfg, the log, the outbox, the inbox, event files and warnings.

#include "support/namecases.h"
#include "common/names.h"
#include "common/textfile.h"
#include "gateways/textrelay/messages.h"
#include "gateways/textrelay/pdu.h"
#include "gateways/textrelay/settings.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <set>

namespace fs = std::filesystem;
using namespace textrelay;

namespace {

// Checks the settings, the log, the outbox, the inbox, the event files and the low battery and
// signal warnings against real files. A test that touches the disk makes its own Base, a temporary
// folder standing for the installation, and gives its path to readSettings, SmsLog or Messages.
// Input goes in as files or as listing strings in the form a modem returns them. Results are read
// back as folder listings, file contents, returned values and the lines that sink collects.
// Messages writes through that sink into the Base, so the Base has to outlive it.
struct Base {
    Base() : base(dir.path()) {}
    std::vector<std::string> files(const std::string& sub) const { return support::listedTexts(base / sub); }
    // An absent file reads as "<missing>", so a comparison fails with a readable difference
    // instead of an empty optional being used.
    std::string read(const fs::path& p) const { return common::readFile(p).value_or("<missing>"); }
    // The default age of 10 seconds makes a file old enough for the outbox to take; age 0 makes
    // one it still passes over.
    void write(const std::string& rel, const std::vector<std::string>& lines, int ageSeconds = 10) {
        fs::create_directories((base / rel).parent_path());
        common::writeLines(base / rel, lines, common::Durability::Snapshot);
        // The time is set back after the write, since writing sets it to now.
        fs::last_write_time(base / rel, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }
    // Removed by bytes: names that are no UTF-8 go too.
    support::TempDir dir{"textrelay-files"};
    // Has to stay below dir: members are initialised in the order they are declared, and base is
    // filled from dir.path().
    fs::path base;
    std::vector<std::string> lines;
    // Captures this, so a copy of a Base would still add its lines to the original.
    Messages::Sink sink = [this](const std::string& t) { lines.push_back(t); };
};

// In the number the digits of each pair are swapped and F fills the odd eleventh place:
// 48601234567 stands as 8406214365F7. The 11 before the text is hex and counts its 17 bytes, so a
// changed text needs a changed count.
const std::string kRegisteredPdu =
    "07918406921511F1040B918406214365F700044250607080900011"
    "48616C6C3B204C69676874206F6E3B2009"; // "Hall; Light on; \t"

} // namespace

TEST(SmsSettings, DefaultsAndDamagedValues) {
    Base b;
    // No sms.cfg exists yet, so this reads the plain defaults.
    Settings none = readSettings(b.base);
    EXPECT_EQ(none.port, "com1");
    EXPECT_EQ(none.speed, 9600);
    EXPECT_FALSE(none.pduMode);
    EXPECT_EQ(none.answerInterval, 50);
    EXPECT_EQ(none.commandGap, 50);
    EXPECT_EQ(none.runLimit, 30000);
    EXPECT_EQ(none.signalThreshold, 5);
    EXPECT_EQ(none.batteryThreshold, 100);
    EXPECT_EQ(none.repeatLimit, 60);

    // Values go by their line, not by a key. A bad one costs just itself: "abc" leaves the speed
    // at 9600 and 300 leaves the battery threshold at 100, while the 7 and the 25 beside them are
    // taken.
    b.write("sms.cfg", {"com3", "abc", "use pdu mode", "debugging", "7", "300", "0", "25", "0", "5", "+48601234567",
                        "601111111", "", "48999999999"});
    Settings s = readSettings(b.base);
    EXPECT_EQ(s.port, "com3");
    EXPECT_EQ(s.speed, 9600);
    EXPECT_TRUE(s.pduMode);
    EXPECT_TRUE(s.debug);
    EXPECT_EQ(s.signalThreshold, 7);
    EXPECT_EQ(s.batteryThreshold, 100);
    EXPECT_EQ(s.answerInterval, 50);
    EXPECT_EQ(s.commandGap, 25);
    EXPECT_EQ(s.runLimit, 30000);
    // The list of numbers ends at the first empty line, so 48999999999 after it is not registered.
    // Entries are kept as written, with or without the plus.
    EXPECT_EQ(s.registered, (std::vector<std::string>{"+48601234567", "601111111"}));
    // The file may end early. "text" does not switch PDU mode on, nor does " DEBUG" switch debug
    // on.
    b.write("sms.cfg", {"com3", "19200", "text", " DEBUG"});
    s = readSettings(b.base);
    EXPECT_FALSE(s.pduMode);
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.speed, 19200);
}

TEST(SmsLog, RotatesAtItsLimit) {
    Base b;
    SmsLog log(b.base);
    // The folder goes after SmsLog is made, so write has to bring it back; file_size below would
    // throw if there were no log.
    fs::remove_all(b.base / "logs");
    std::string line = log.write("a\r\nb\tc");
    // The first 20 characters are what write puts before the text. The line break and the tab each
    // become one blank, which keeps an entry on one line.
    EXPECT_EQ(line.substr(20), "a b c");
    // A damaged 10 MB line of sms.cfg logged as it stands is cut.
    line = log.write(std::string(10 * 1000 * 1000, 'p'));
    // The first 4096 bytes stay and the note counts the rest: 10000000 - 4096 = 9995904.
    EXPECT_EQ(line.substr(20),
              std::string(4096, 'p') + " [... " + std::to_string(10 * 1000 * 1000 - 4096) + " bytes cut]");
    EXPECT_LT(fs::file_size(log.path()), 5000u);
    std::string big(100001, 'x');
    common::replaceFileAtomically(log.path(), big, common::Durability::Snapshot);
    // With 0 in logsize.cfg a log of 100001 bytes stays in place. Once that file is gone the same
    // log is over the limit and moves to backup-logs, so chklog has to look at the setting on each
    // call.
    b.write("logsize.cfg", {"0"});
    log.chklog();
    EXPECT_TRUE(fs::exists(log.path()));
    fs::remove(b.base / "logsize.cfg");
    log.chklog();
    EXPECT_FALSE(fs::exists(log.path()));
    auto backups = b.files("backup-logs");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].substr(backups[0].size() - 8), "-sms.log");
    EXPECT_EQ(backups[0].find(':'), std::string::npos);
    // A second rotation, most likely within the same second, keeps the first
    // backup as it was.
    common::replaceFileAtomically(log.path(), big + "y", common::Durability::Snapshot);
    log.chklog();
    EXPECT_FALSE(fs::exists(log.path()));
    backups = b.files("backup-logs");
    ASSERT_EQ(backups.size(), 2u);
    // The one byte of difference tells the backups apart: 100001 and 100002. Had the second
    // rotation replaced the first backup, one file would be left.
    std::multiset<std::size_t> sizes;
    for (const auto& name : backups) sizes.insert(fs::file_size(b.base / "backup-logs" / name));
    EXPECT_EQ(sizes, (std::multiset<std::size_t>{big.size(), big.size() + 1}));
}

// A log that is a pipe no one reads (opening it to write would wait for
// ever) is refused once, with its name and why, and then left alone: the
// lines go on being made, and nothing waits.
TEST(SmsLog, ALogThatIsAPipeIsRefusedOnceAndThenLeftAlone) {
    Base b;
    SmsLog log(b.base);
    // mkfifo makes no parent folders, so logs has to exist first.
    fs::create_directories(b.base / "logs");
    ASSERT_EQ(::mkfifo(log.path().c_str(), 0644), 0);
    try {
        log.write("first");
        ADD_FAILURE() << "written to a pipe";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error writing " + log.path().string() + ": not a regular file; the run goes on without it");
    }
    // The same SmsLog remembers the refusal: this call returns its line, where a second exception
    // would fail the test.
    EXPECT_EQ(log.write("second").substr(20), "second");
    EXPECT_TRUE(fs::is_fifo(log.path()));
}

// A sender matches an entry when the whole numbers agree or when their last nine digits do.
// 0048601234567 and +48601234567 share the tail 601234567; 4860123456 ends in 860123456 and
// matches nothing. Short entries such as 12345 can match only as a whole.
TEST(SmsRegistered, WholeNumberOrLastNineDigits) {
    // "+" and "Domora" are in the list on purpose: the same strings as senders still have to be
    // refused, because they hold no digits.
    const std::vector<std::string> reg = {"+48601234567", "0048222333444", "12345", "+", "Domora"};
    struct Case {
        const char* sender;
        bool registered;
    };
    for (const Case& c : std::vector<Case>{{"48601234567", true},
                                           {"+48601234567", true},
                                           {"601234567", true},     // national form
                                           {"0048601234567", true}, // last 11 digits agree
                                           {"48222333444", true},
                                           {"12345", true},
                                           {"2345", false},     // a part of an entry
                                           {"01234567", false}, // 8 digits: too few to match a tail
                                           {"4860123456", false},
                                           {"", false},
                                           {"+", false},
                                           {"Domora", false}, // alphanumeric
                                           {"48601234567x", false}}) {
        EXPECT_EQ(isRegistered(c.sender, reg), c.registered) << c.sender;
    }
    // The dot is replaced as well, so no ".." can remain in a name, and the control character is
    // dropped. The escape \x01 ends before the h, which is no hex digit.
    EXPECT_EQ(SmsFileName("a/b:c\\d>e<f.g\x01h"), "a_b_c_d_e_f_gh");
    EXPECT_TRUE(isValidNumber("+48601234567"));
    // In text mode the number goes between quotes into the command's argument, so a quote or a
    // semicolon in it could change the command. The last entry is too long with 21 digits.
    for (const char* bad : {"", "+", "123 456", "123\"", "12;AT", "++1", "123456789012345678901"})
        EXPECT_FALSE(isValidNumber(bad)) << bad;
}

TEST(SmsEvents, NamedAndDirectItems) {
    Base b;
    Messages m(b.base, Settings{}, b.sink);
    // One text can carry several items, each closed by a tab. The first two fields make the
    // event's name and its first line; further fields, here 5 and 7, follow one to a line.
    m.StoreSmsEvents("Hall; Light on; \tGate; Open; 5; 7; \t");
    // The same event again must not replace the file still waiting, so the second one gets a "_"
    // in front.
    m.StoreSmsEvents("Hall; Light on; \t");
    // A text of hex digits is cut into items of ten bytes. The lone byte 12 at the end is too
    // short for a third and makes no file.
    m.StoreSmsEvents("0102030405060708090AFF00000000000000000012"); // two direct items, a short rest
    // In event names a slash or backslash becomes a blank and a dot becomes "_", unlike in
    // SmsFileName, where the slash becomes "_" too. So "../../x" turns into "__ __ x" and stays
    // inside emails.
    m.StoreSmsEvents("../../x; y; \tz\\w; v; \t");
    m.StoreSmsEvents("0102030405060708090Z"); // no hex
    // The expected order is that of names compared in capitals: "_" comes after Z there, but would
    // come before the small letters in plain byte order.
    EXPECT_EQ(b.files("emails"),
              (std::vector<std::string>{"direct_event.run", "Gate- Open- 5- 7.run", "Hall- Light on.run", "z w- v.run",
                                        "_direct_event.run", "_Hall- Light on.run", "__ __ x- y.run"}));
    EXPECT_EQ(b.read(b.base / "emails" / "Gate- Open- 5- 7.run"), "Gate; Open\r\n5\r\n7\r\n");
    // The ten bytes of the second item follow the fixed heading in decimal, FF as 255 and then
    // nine zeros.
    EXPECT_EQ(b.read(b.base / "emails" / "_direct_event.run"),
              "SMS Event; Direct Event\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nDirect Event Dont change this file\r\n"
              "255\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    EXPECT_NE(std::find(b.lines.begin(), b.lines.end(), "Adding: Hall; Light on"), b.lines.end());
    EXPECT_NE(std::find(b.lines.begin(), b.lines.end(), "Not an event: 0102030405060708090Z"), b.lines.end());
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(b.base / "emails")) EXPECT_EQ(e.path().extension(), ".run");
}

TEST(SmsOutbox, TakesOldFilesInNameOrderAndCleansTexts) {
    Base b;
    Settings pdu;
    pdu.pduMode = true;
    Messages m(b.base, pdu, b.sink);
    // First by name among the usable files, but just written, so it is passed over in every call
    // below.
    b.write("smsout/a.txt", {"+48601111111", "young"}, 0);
    b.write("smsout/b.txt", {"+48602222222", "two  blanks   here."});
    b.write("smsout/c.txt", {"48603333333", "a.b."});
    // A file without a number is renamed to 0.bad and does not hold back the files after it.
    b.write("smsout/0.txt", {"", "empty number"});
    Outgoing o = m.NextOutgoingSms();
    ASSERT_TRUE(o.present);
    EXPECT_EQ(o.path.filename(), "b.txt");
    EXPECT_EQ(o.number, "48602222222");
    // In PDU mode runs of blanks shrink to one and the closing dot goes here, while "a.b." below
    // keeps its own.
    EXPECT_EQ(o.text, "two blanks here");
    EXPECT_EQ(o.body, pdu::EncodePdu("48602222222", "two blanks here").pdu);
    // The argument depends on the mode: the length EncodePdu gives in PDU mode, the quoted number
    // with a plus in text mode.
    EXPECT_EQ(o.argument, std::to_string(pdu::EncodePdu("48602222222", "two blanks here").length));
    EXPECT_TRUE(fs::exists(b.base / "smsout" / "0.bad"));
    // Renames b.txt to b.snt, which takes it out of the queue, so the next call comes to c.txt.
    m.markSent(o);
    o = m.NextOutgoingSms();
    EXPECT_EQ(o.text, "a.b.");
    m.markSent(o);
    EXPECT_EQ(b.files("smsout"), (std::vector<std::string>{"0.bad", "a.txt", "b.snt", "c.snt"}));
    // a.txt is still in the folder, but a file that is too young counts as nothing to send.
    EXPECT_FALSE(m.NextOutgoingSms().present);

    Base t;
    Messages text(t.base, Settings{}, t.sink);
    // Text mode leaves the text as it is, double blank and dot included, and adds the plus the
    // file lacks.
    t.write("smsout/x.txt", {"48601111111", "Hello.  there."});
    o = text.NextOutgoingSms();
    EXPECT_EQ(o.argument, "\"+48601111111\"");
    EXPECT_EQ(o.body, "Hello.  there.");
}

TEST(SmsWarnings, SecondLowRunWarnsAndTheCounterStartsOver) {
    Base b;
    Settings s;
    s.batteryThreshold = 50;
    s.signalThreshold = 5;
    s.repeatLimit = 2;
    s.registered = {"+48601234567", "48602222222"};
    Messages m(b.base, s, b.sink);
    // Both values are under their thresholds: a charge of 45 against 50 and a signal of 3 against
    // 5.
    const std::vector<std::string> low = {"+CBC: 0,45", "+CSQ: 3,99"};
    m.CheckBatterySignal(low);
    // The count lives in a file, so it survives from one run to the next. The first low run only
    // writes 0; the second brings it to 1 and warns.
    EXPECT_EQ(b.read(b.base / "sms.iter"), "0\r\n");
    EXPECT_TRUE(b.files("smsout").empty());
    m.CheckBatterySignal(low);
    EXPECT_EQ(b.files("smsout"), (std::vector<std::string>{"+48601234567-batery and signal warning.txt",
                                                           "48602222222-batery and signal warning.txt"}));
    // Number first, then text: the same layout the outbox reads, so a warning goes out like any
    // queued message.
    EXPECT_EQ(b.read(b.base / "smsout" / "48602222222-batery and signal warning.txt"),
              "48602222222\r\nBatery Low: 45%, Signal Level Low: 3,99, \r\n");
    // Cleared so that the checks below see new warnings only.
    for (const auto& f : b.files("smsout")) fs::remove(b.base / "smsout" / f);
    m.CheckBatterySignal(low); // 2
    m.CheckBatterySignal(low); // 3
    EXPECT_TRUE(b.files("smsout").empty());
    m.CheckBatterySignal(low); // 3 is past the limit: 1 again
    EXPECT_EQ(b.read(b.base / "sms.iter"), "1\r\n");
    EXPECT_EQ(b.files("smsout").size(), 2u);
    // Good values remove the counter, so a later low reading starts again without a warning.
    m.CheckBatterySignal({"+CBC: 0,85", "+CSQ: 20,99"});
    EXPECT_FALSE(fs::exists(b.base / "sms.iter"));
}

TEST(SmsInbox, PdusListingKeepsWhatItCannotRead) {
    Base b;
    Settings s;
    s.pduMode = true;
    s.registered = {"48601234567", "Domora"};
    // The folder for this unregistered sender exists beforehand, and its message is stored there
    // instead of in smsin itself.
    fs::create_directories(b.base / "smsin" / "unregistered" / "48999888777");
    Messages m(b.base, s, b.sink);
    const std::string stranger = "07918406921511F1040B918499898877F7000442506070809000026869";
    const std::string alnum = "07918406921511F1000CD0C477FB2D0F030000425060708090000361F118";
    std::string listing = "\r\n+CMGL: 300,1,,24\r\n" + kRegisteredPdu + "\r\n+CMGL: 301,1,,24\r\nZZ\r\n" +
                          "+CMGL: 0,1,,24\r\n" + stranger + "\r\n+CMGL: 302,1,,20\r\n" + alnum + "\r\n\r\nOK\r\n";
    auto deletes = m.ReadSmsListPdu(listing);
    // Only what is returned gets deleted from the SIM. 301 cannot be read and stays; the
    // stranger's message is stored, but its index 0 is not reported.
    EXPECT_EQ(deletes, (std::vector<int>{300, 302}));
    EXPECT_EQ(b.files("emails"), (std::vector<std::string>{"Hall- Light on.run"}));
    EXPECT_EQ(b.files("smsin"), (std::vector<std::string>{"48601234567---24_05_06 07_08_09_00.txt"}));
    EXPECT_EQ(b.files("smsin/unregistered/48999888777").size(), 1u);
}

// A message that cannot be written stays on the SIM, events and all, and
// comes in whole with the next listing once the folder can take it.
TEST(SmsInbox, AMessageThatCannotBeStoredStaysOnTheSim) {
    for (const bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU listing" : "text listing");
        Base b;
        Settings s;
        s.pduMode = pdu;
        s.registered = {"48601234567"};
        Messages m(b.base, s, b.sink);
        const std::string listing = pdu ? "\r\n+CMGL: 7,1,,24\r\n" + kRegisteredPdu + "\r\n\r\nOK\r\n"
                                        : "+CMGL: 7,\"REC UNREAD\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\nHall; "
                                          "Light on; \t\r\n\r\nOK\r\n";
        // Reads the same listing twice, first with the folder blocked and then with it free, as
        // two runs on an unchanged SIM would.
        auto read = [&] { return pdu ? m.ReadSmsListPdu(listing) : m.ReadSmsListText(listing); };
        // A file where the inbox folder belongs: nothing can be stored.
        common::writeLines(b.base / "smsin", {"not a folder"}, common::Durability::Snapshot);
        EXPECT_TRUE(read().empty());
        // The event must wait for the message to be stored; written earlier, it would come a
        // second time with the next listing.
        EXPECT_TRUE(b.files("emails").empty());
        // Says why, in the words of the error.
        EXPECT_NE(std::find_if(b.lines.begin(), b.lines.end(),
                               [](const std::string& l) {
                                   return l.starts_with("Can not store the message in smsin: Error ") &&
                                          l.ends_with("; it stays on the SIM");
                               }),
                  b.lines.end());
        fs::remove(b.base / "smsin");
        EXPECT_EQ(read(), std::vector<int>{7});
        EXPECT_EQ(b.files("smsin").size(), 1u);
        // The text listing makes no event even from the same words; only the PDU listing does.
        EXPECT_EQ(b.files("emails"), pdu ? std::vector<std::string>{"Hall- Light on.run"} : std::vector<std::string>{});
    }
}

TEST(SmsInbox, TextListingHeaders) {
    Base b;
    Settings s;
    s.registered = {"+48601234567"};
    Messages m(b.base, s, b.sink);
    std::string listing =
        "+CMGL: 1,\"REC READ\",\"+48601234567\",\"Jan, K\",\"24/05/06,07:08:09+08\"\r\nfirst\r\n"
        "+CMGL: 2,\"STO SENT\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\nnot received\r\n"
        "+CMGL: 3,\"REC UNREAD\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\nx\r\n"
        "+CMGL: 4,\"REC UNREAD\",\"\",,\"24/05/06,07:08:09+08\"\r\nno number\r\n"
        "+CMGL: 5,\"REC UNREAD\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\nfirst\r\n\r\nOK\r\n";
    EXPECT_EQ(m.ReadSmsListText(listing), (std::vector<int>{1, 2, 3, 4, 5}));
    // All five are reported for deletion, yet only two leave a file. Both have the same sender and
    // second, so the later name gets a "_" before ".txt".
    EXPECT_EQ(b.files("smsin"), (std::vector<std::string>{"48601234567---24_05_06,07_08_09+08.txt",
                                                          "48601234567---24_05_06,07_08_09+08_.txt"}));
    EXPECT_TRUE(b.files("emails").empty());
}

TEST(SmsInbox, ManyCopiesFromOneSenderInOneSecondAreAllKeptInOrder) {
    // Past 218 copies the "_" marks no longer fit a file name.
    Base b;
    Settings s;
    s.registered = {"+48601234567"};
    Messages m(b.base, s, b.sink);
    // The name without marks is 34 bytes and ".txt" 4 more. With the usual limit of 255 bytes that
    // leaves room for 217 marks, so 218 copies; 400 goes well past it.
    constexpr int kCopies = 400;
    std::string listing;
    for (int i = 1; i <= kCopies; ++i)
        listing += "+CMGL: " + std::to_string(i) +
                   ",\"REC UNREAD\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\ncopy " + std::to_string(i) + "\r\n";
    listing += "\r\nOK\r\n";
    EXPECT_EQ(m.ReadSmsListText(listing).size(), std::size_t(kCopies));
    const auto names = b.files("smsin");
    // Has to stop the test on a wrong count, since the loop below indexes names up to kCopies.
    ASSERT_EQ(names.size(), std::size_t(kCopies));
    // The listing sorts by name, so whatever marks a copy must also sort in the order of arrival.
    for (int i = 0; i < kCopies; ++i)
        EXPECT_EQ(b.read(b.base / "smsin" / names[std::size_t(i)]), "copy " + std::to_string(i + 1) + "\r\n")
            << names[i];
}

// Random listings: the readers never crash or leave their folders (run in
// the sanitizer build).
TEST(SmsInbox, RandomListings) {
    Base b;
    Settings s;
    s.registered = {"48601234567"};
    // Both readers share one folder, so each also meets the files the other has left.
    Messages pduReader(
        b.base,
        [&] {
            Settings p = s;
            p.pduMode = true;
            return p;
        }(),
        [](const std::string&) {});
    Messages textReader(b.base, s, [](const std::string&) {});
    // Whole headers, a PDU cut after 40 characters, loose quotes and "../" are mixed, so that many
    // listings come close to valid ones.
    const std::vector<std::string> tokens = {
        "+CMGL:", "+CMGL: ", "1",   "300", ",",  "\"",           "REC UNREAD",   "\r\n",
        "\r",     "\n",      "OK",  "\t",  "; ", "+48601234567", kRegisteredPdu, kRegisteredPdu.substr(0, 40),
        "0791",   "FFFF",    "../", "00"};
    // The fixed seed gives the same listings in each run, so a failure can be repeated.
    std::mt19937 rng(9);
    for (int round = 0; round < 3000; ++round) {
        std::string listing;
        int n = static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) listing += tokens[rng() % tokens.size()];
        // The readers may offer any index for deletion except zero or a negative one.
        for (int v : pduReader.ReadSmsListPdu(listing)) EXPECT_GT(v, 0);
        for (int v : textReader.ReadSmsListText(listing)) EXPECT_GT(v, 0);
    }
    for (const auto& e : fs::recursive_directory_iterator(b.base)) {
        std::string rel = fs::relative(e.path(), b.base).string();
        EXPECT_TRUE(rel.rfind("emails", 0) == 0 || rel.rfind("smsin", 0) == 0) << rel;
    }
}

// The outbox under every name of the shared table, and one message after
// them: each file is sent once, its text whole, and marked sent under its
// own bytes (".txt" becomes ".snt"); none holds back another.
TEST(SmsOutbox, EveryNameOfTheTableIsSentOnceUnderItsOwnBytes) {
    Base b;
    Messages m(b.base, Settings{}, b.sink);
    const fs::path out = b.base / "smsout";
    fs::create_directories(out);
    auto cases = support::nameCases(".txt");
    cases.push_back({"a plain name after them", "zz after.txt"});
    std::set<std::string> want, wantOnDisk;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path file = out / cases[i].disk;
        std::ofstream(file, std::ios::binary) << "+48601111111\r\nText " << i << "\r\n";
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
        want.insert("Text " + std::to_string(i));
        // Drops the four bytes of ".txt", so each name in the table has to end in it: "zz
        // after.txt" becomes "zz after.snt".
        wantOnDisk.insert(cases[i].disk.substr(0, cases[i].disk.size() - 4) + ".snt");
    }
    std::multiset<std::string> sent;
    // Allows one call more than there are files. A message sent twice then shows up in the
    // multiset, and the loop ends even if marking fails.
    for (std::size_t n = 0; n <= cases.size(); ++n) {
        const Outgoing o = m.NextOutgoingSms();
        if (!o.present) break;
        sent.insert(o.text);
        m.markSent(o);
    }
    EXPECT_EQ(sent, std::multiset<std::string>(want.begin(), want.end()));
    std::set<std::string> onDisk;
    // native() gives the name's bytes unconverted, which names that are no UTF-8 need.
    for (const auto& e : fs::directory_iterator(out)) onDisk.insert(e.path().filename().native());
    EXPECT_EQ(onDisk, wantOnDisk);
    EXPECT_FALSE(m.NextOutgoingSms().present);
}
