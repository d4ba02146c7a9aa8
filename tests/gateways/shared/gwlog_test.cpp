#include "gateways/shared/gwlog.h"
#include "gateways/shared/textint.h"
#include "gateways/shared/trace.h"

#include "common/textfile.h"
#include "support/clock.h"
#include "support/fulldisk.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ctime>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace gwshared;
using support::localTime;

TEST(GatewayLog, LevelsDecideWhatIsWrittenAndTheTwinFollows) {
    QTemporaryDir dir;
    const fs::path logs = fs::path(dir.path().toStdString()) / "emails.logs";
    GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
    std::vector<std::string> memo;
    log.setSink([&](const std::string& line) { memo.push_back(line); });

    EXPECT_TRUE(log.add("always", Level::Always));
    EXPECT_TRUE(log.add("hidden debug", Level::Debug));
    EXPECT_TRUE(log.add("hidden error", Level::Errors));
    log.setDebug(true);
    EXPECT_TRUE(log.add("debug", Level::Debug));
    log.setErrors(true);
    EXPECT_TRUE(log.add("error", Level::Errors));

    const std::string want =
        "2026-03-04 05:06:07 :    always\r\n"
        "2026-03-04 05:06:07 :    debug\r\n"
        "2026-03-04 05:06:07 :    error\r\n";
    EXPECT_EQ(common::readFile(logs).value_or(""), want);
    EXPECT_EQ(common::readFile(twinOf(logs)).value_or(""), want);
    EXPECT_EQ(twinOf(logs).filename(), "emails.log");
    ASSERT_EQ(memo.size(), 3u);
    EXPECT_EQ(memo[1], "2026-03-04 05:06:07 :    debug");
    EXPECT_EQ(log.lastMessage(), "error");
}

// A fast-growing log copies its twin in batches: at each flush, when the log
// moves to another file, and when it ends; never a half-copied twin.
TEST(GatewayLog, InBatchesTheTwinCatchesUpAtEachFlushAndAtTheEnd) {
    QTemporaryDir dir;
    const fs::path logs = fs::path(dir.path().toStdString()) / "ftp.logs";
    const fs::path other = fs::path(dir.path().toStdString()) / "ftp-b.logs";
    const auto text = [](const fs::path& f) { return common::readFile(f).value_or(""); };
    {
        GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
        log.copyTwinInBatches(true);
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(log.add("line " + std::to_string(i), true));
        EXPECT_FALSE(fs::exists(twinOf(logs)));
        EXPECT_TRUE(log.flushTwin());
        EXPECT_EQ(text(twinOf(logs)), text(logs));
        EXPECT_NE(text(logs).find(":    line 49\r\n"), std::string::npos);

        log.add("after the flush", true);
        EXPECT_EQ(text(twinOf(logs)).find("after the flush"), std::string::npos);
        log.setFile(other);
        EXPECT_EQ(text(twinOf(logs)), text(logs));
        EXPECT_NE(text(twinOf(logs)).find("after the flush"), std::string::npos);

        log.add("in the other file", true);
        EXPECT_FALSE(fs::exists(twinOf(other)));
    }
    EXPECT_EQ(text(twinOf(other)), "2026-03-04 05:06:07 :    in the other file\r\n");
}

// A password is masked where a line gives it, and nowhere else: with the
// password "x" an event named "text" keeps its name, and where stars fall
// never spells out the password.
TEST(GatewayLog, APasswordIsMaskedWhereALineGivesItAndNowhereElse) {
    QTemporaryDir dir;
    const fs::path logs = fs::path(dir.path().toStdString()) / "x.logs";
    GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
    std::string memo;
    log.setSink([&](const std::string& line) { memo += line + "\n"; });
    log.setDebug(true);
    log.addSecret("x");
    log.addSecret("two words");
    log.addSecret("");
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Add Event: text", "Add Event: text"},
        {"The file does not exist", "The file does not exist"},
        {"semi;rm -rf x8.run", "semi;rm -rf x8.run"},
        {"trace: > PASS x", "trace: > PASS *****"},
        {"-> pass two words", "-> pass *****"},
        {"PASS two words and more", "PASS *****"},
        {"Command line: /U:joe /P:x /W:ftp.home.test /FP:x /D:www", "Command line: /U:joe /P:***** /W:ftp.home.test /FP:***** /D:www"},
        {"/p:two words /W:host", "/p:***** /W:host"},
        {"/P:other /fp:", "/P:***** /fp:"},
        {"Header: \r\nPASS x\r\nSubject: x", "Header: \r\nPASS *****\r\nSubject: x"},
        {"Add Event: a/P:x; PASS x", "Add Event: a/P:x; PASS x"},
    };
    std::string want, wantMemo;
    for (const Case& c : cases) {
        EXPECT_TRUE(log.add(c.message, Level::Debug));
        want += "2026-03-04 05:06:07 :    " + std::string(c.shown) + "\r\n";
        wantMemo += "2026-03-04 05:06:07 :    " + std::string(c.shown) + "\n";
        EXPECT_EQ(log.mask(c.message), c.shown) << c.message;
    }
    EXPECT_EQ(common::readFile(logs).value_or(""), want);
    EXPECT_EQ(memo, wantMemo);
}

TEST(GatewayLog, AHugeMessageIsCutWithANoteOfHowMuch) {
    // A damaged 10 MB settings line or a 40 MB mail logged with debug on.
    QTemporaryDir dir;
    const fs::path logs = fs::path(dir.path().toStdString()) / "x.logs";
    GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
    std::string memo;
    log.setSink([&](const std::string& line) { memo = line; });
    log.addSecret("s3cret!");
    // The password straddles the cut: it is masked before the text is cut.
    const std::string huge = std::string(4090, 'x') + " /P:s3cret! " + std::string(10 * 1000 * 1000, 'y');
    EXPECT_TRUE(log.add(huge, Level::Always));
    const std::string text = common::readFile(logs).value_or("");
    const std::string kept = std::string(4090, 'x') + " /P:**";
    const std::string want =
        "2026-03-04 05:06:07 :    " + kept + " [... " + std::to_string(huge.size() - 7 + 5 - 4096) + " bytes cut]";
    EXPECT_EQ(text, want + "\r\n");
    EXPECT_EQ(memo, want);
    EXPECT_EQ(text.find("s3c"), std::string::npos);
}

// A log that cannot be read back for its twin (a link to /dev/zero, a file
// past the bound of a file read whole) while the program's refusal reporter
// writes into that same log: every line is taken, the refusal is said once,
// and nothing waits on itself.
TEST(GatewayLog, ALogThatCannotBeReadBackIsSaidOnceAndTakesEveryLine) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a link to /dev/zero" : "a sparse file of 300 MiB");
        support::TempDir dir{"gwlog-unreadable"};
        const fs::path logs = dir.path() / "emails.logs";
        if (device) {
            fs::create_symlink("/dev/zero", logs);
        } else {
            std::ofstream(logs, std::ios::binary) << "";
            fs::resize_file(logs, std::uintmax_t(300) << 20);
        }
        GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
        std::vector<std::string> memo;
        log.setSink([&](const std::string& line) { memo.push_back(line); });
        common::setRefusalReporter([&](const std::string& text) { log.add(text, Level::Always); });
        for (int i = 1; i <= 3; ++i) EXPECT_FALSE(log.add("line " + std::to_string(i), Level::Always));
        common::setRefusalReporter({});

        ASSERT_EQ(memo.size(), 4u);
        EXPECT_EQ(memo[0], "2026-03-04 05:06:07 :    line 1");
        if (device) {
            // No writer opens a device for a log, nor writes through a link.
            EXPECT_EQ(memo[1].rfind("2026-03-04 05:06:07 :    Error writing " + logs.string() + ": ", 0), 0u) << memo[1];
            EXPECT_NE(memo[1].find("a link, not written through; the log goes on without it"), std::string::npos)
                << memo[1];
        } else {
            EXPECT_EQ(memo[1].rfind("2026-03-04 05:06:07 :    Error reading " + logs.string() + ": ", 0), 0u) << memo[1];
            EXPECT_NE(memo[1].find("; " + twinOf(logs).string() + " is not brought up to date"), std::string::npos);
        }
        EXPECT_EQ(memo[2], "2026-03-04 05:06:07 :    line 2");
        EXPECT_EQ(memo[3], "2026-03-04 05:06:07 :    line 3");
        EXPECT_FALSE(fs::exists(twinOf(logs)));
        if (!device) {
            // The lines are in the log, after its 300 MiB.
            std::ifstream in(logs, std::ios::binary);
            in.seekg(std::streamoff(300) << 20);
            const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(tail.substr(0, 33), "2026-03-04 05:06:07 :    line 1\r\n");
            EXPECT_NE(tail.find(":    line 3\r\n"), std::string::npos);
        }
    }
}

// A log refused, taken again, then refused again: each episode is said once,
// and the lines between them reach the log.
TEST(GatewayLog, EachEpisodeOfARefusedLogIsSaidOnce) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a link to /dev/zero" : "a sparse file of 300 MiB");
        support::TempDir dir{"gwlog-episodes"};
        const fs::path logs = dir.path() / "emails.logs";
        const auto refuse = [&] {
            std::error_code ec;
            fs::remove(logs, ec);
            if (device) {
                fs::create_symlink("/dev/zero", logs);
            } else {
                std::ofstream(logs, std::ios::binary) << "";
                fs::resize_file(logs, std::uintmax_t(300) << 20);
            }
        };
        const auto take = [&] {
            std::error_code ec;
            fs::remove(logs, ec);
            std::ofstream(logs, std::ios::binary) << "";
        };
        GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
        std::vector<std::string> memo;
        log.setSink([&](const std::string& line) { memo.push_back(line); });
        const std::string said = device ? "; the log goes on without it" : " is not brought up to date";
        const auto saidCount = [&] {
            return std::count_if(memo.begin(), memo.end(),
                                 [&](const std::string& l) { return l.find(said) != std::string::npos; });
        };
        refuse();
        for (int i = 1; i <= 2; ++i) log.add("first episode " + std::to_string(i), Level::Always);
        EXPECT_EQ(saidCount(), 1);
        take();
        EXPECT_TRUE(log.add("between", Level::Always));
        EXPECT_EQ(common::readFile(twinOf(logs)).value_or(""), "2026-03-04 05:06:07 :    between\r\n");
        refuse();
        for (int i = 1; i <= 2; ++i) log.add("second episode " + std::to_string(i), Level::Always);
        EXPECT_EQ(saidCount(), 2) << "the second episode is said too";
    }
}

// A log of one line a message (webdrop's): a message holding a line break
// and other control bytes (a name, a setting) stays one line, those bytes
// shown as \xHH, a TAB as it is, and a password after a line break masked.
TEST(GatewayLog, AMessageIsOneLineWhateverBytesItCarries) {
    support::TempDir dir{"gwlog-oneline"};
    const fs::path logs = dir.path() / "x.logs";
    GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
    log.setOneLine(true);
    log.addSecret("s3cret");
    EXPECT_TRUE(log.add("host 127.0.0.1\r\n2026-03-04 05:06:07 :    FTP: Connected\x1b[2J\x7f\tend", Level::Always));
    EXPECT_TRUE(log.add("sent\r\nPASS s3cret", Level::Always));
    EXPECT_EQ(common::readFile(logs).value_or(""),
              "2026-03-04 05:06:07 :    host 127.0.0.1\\x0D\\x0A2026-03-04 05:06:07 :    FTP: "
              "Connected\\x1B[2J\\x7F\tend\r\n"
              "2026-03-04 05:06:07 :    sent\\x0D\\x0APASS *****\r\n");
}

TEST(GatewayLog, MissingFolderIsReportedNotThrown) {
    GatewayLog log("/nonexistent-dir-for-test/x.logs");
    const auto r = log.add("line", Level::Always);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("/nonexistent-dir-for-test/x.logs"), std::string::npos);
}

TEST(TextToInt64, WholeIntegersOnly) {
    struct Case {
        const char* text;
        std::int64_t want;
    };
    for (const Case& c : {Case{"20260314", 20260314}, Case{"  -12", -12}, Case{"$ff", 255}, Case{"0x10", 16},
                          Case{"2026-314", kNotANumber}, Case{"", kNotANumber}, Case{"12a", kNotANumber},
                          Case{"x10", kNotANumber}, Case{"9223372036854775807", INT64_MAX}})
        EXPECT_EQ(TextToInt64(c.text), c.want) << c.text;
    EXPECT_EQ(IntOrDefault("12a", 30), 30);
    EXPECT_EQ(IntOrDefault("45", 30), 45);
    EXPECT_EQ(IntOrDefault("4294967296", 30), 30);
}

TEST(TraceMasker, CredentialsOfEveryProtocolAreMasked) {
    TraceMasker m;
    EXPECT_EQ(m.client("USER joe\r\n"), "USER joe");
    EXPECT_EQ(m.client("PASS hunter2\r\n"), "PASS *****");
    EXPECT_EQ(m.client("pass hunter2"), "pass *****");
    EXPECT_EQ(m.client("APOP joe 0123abcd"), "APOP *****");
    EXPECT_EQ(m.client("AUTH PLAIN AGpvZQBodW50ZXIy"), "AUTH PLAIN *****");
    EXPECT_EQ(m.client("PASSIVE"), "PASSIVE");
    // AUTH LOGIN: user and password come as answers to challenges.
    EXPECT_EQ(m.client("AUTH LOGIN"), "AUTH LOGIN");
    m.server("334 VXNlcm5hbWU6");
    EXPECT_EQ(m.client("am9l"), "*****");
    m.server("334 UGFzc3dvcmQ6");
    EXPECT_EQ(m.client("aHVudGVyMg=="), "*****");
    m.server("235 ok");
    EXPECT_EQ(m.client("MAIL FROM:<a@b>"), "MAIL FROM:<a@b>");
    // POP3 challenge
    m.server("+ ");
    EXPECT_EQ(m.client("AGpvZQBodW50ZXIy"), "*****");
    m.server("+OK");
    EXPECT_EQ(m.client("STAT"), "STAT");
}

// A line the full disk takes only a part of is not written at all: the log
// keeps whole lines, says why, and takes the next line once there is room.
TEST(GatewayLog, AFullDiskLeavesNoHalfLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    support::TempDir dir{"gwlog-full"};
    support::SmallDisk disk(dir.path(), 256);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const fs::path logs = dir.path() / "ftp.logs";
    GatewayLog log(logs, [] { return localTime(2026, 3, 4, 5, 6, 7); });
    ASSERT_TRUE(log.add("before", true));
    const std::string first = "2026-03-04 05:06:07 :    before\r\n";
    ASSERT_TRUE(disk.fill());

    // More than is left of the block the first line began.
    const auto refused = log.add(std::string(4090, 'x'), true);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find(std::strerror(ENOSPC)), std::string::npos) << refused.error;
    EXPECT_EQ(common::readFile(logs).value_or(""), first);

    disk.free();
    EXPECT_TRUE(log.add("after", true));
    EXPECT_EQ(common::readFile(logs).value_or(""), first + "2026-03-04 05:06:07 :    after\r\n");
}
