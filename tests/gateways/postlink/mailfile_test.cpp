// postlink sends the mail files of "emailsout" that any program may write:
// line breaks of their own in a file's lines never reach the SMTP server as
// commands, headers or an end of data. Against dovecot and aiosmtpd, through
// a tap that records every byte postlink sends.
#include "cutrelay.h"
#include "install.h"
#include "support/files.h"

#include "gateways/postlink/gateway.h"
#include "gateways/postlink/mime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace postlink_test;

namespace {

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A mail file of seven header lines and a body, each line ended by CR LF.
std::string mailFile(const std::string& subject, const std::string& to, const std::string& charset,
                     const std::vector<std::string>& body) {
    std::string out;
    for (const std::string& line : {std::string("Boiler Room"), subject, to, charset, std::string("text/plain"),
                                    std::string("8bit"), std::string("mime")})
        out += line + "\r\n";
    for (const std::string& line : body) out += line + "\r\n";
    return out;
}

// The first bare CR or LF of a byte stream, or npos.
std::size_t bareLineBreak(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return i;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return i;
    }
    return std::string::npos;
}

// The servers of a pass: a mailbox and a relay, both written into the
// installation's settings once they run.
struct Servers {
    explicit Servers(Installation& inst)
        : pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000),
          smtp(inst.tempDir(), inst.tempDir() / "outbox", kUser, kPass) {}
    ::testing::AssertionResult start(Installation& inst) {
        if (!pop.start()) return ::testing::AssertionFailure() << pop.log();
        if (!smtp.start(0, 10000)) return ::testing::AssertionFailure() << smtp.output();
        inst.writeEmailCfg(pop.port(), smtp.port());
        return ::testing::AssertionSuccess();
    }
    peers::Pop3Server pop;
    peers::SmtpServer smtp;
};

} // namespace

// Four files whose recipient, charset or subject holds a CR of its own, and
// one whose recipients hold a group that names no single address, are
// refused, each named once in the log over two passes and set aside whole
// into emailsout/failed/; nothing of them reaches the server. The file whose
// body holds bare CRs goes out with every line ended by CR LF, its dots
// stuffed, and reads back as the lines the CRs made.
TEST(PostlinkMailFiles, LineBreaksOfTheirOwnNeverReachTheServer) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "outbox", kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    CutRelay tap(smtp.port(), Cut{"\x01never"});
    inst.writeEmailCfg(pop.port(), tap.port());

    struct Refused {
        const char* file;
        std::string bytes;
        std::string why;
    };
    const std::vector<Refused> refused = {
        {"quoted.txt", mailFile("Alarm", "\"x\rRCPT TO:<evil2@evil.test>\"@x.test", "windows-1250", {"b"}),
         "a line break or NUL byte in the recipients (line 3)"},
        // Unquoted, the CR once cut the list and ok@x.test was dropped unsaid.
        {"unquoted.txt", mailFile("Alarm", "evil@evil.test\rRCPT TO:<evil3@evil.test>, ok@x.test", "windows-1250", {"b"}),
         "a line break or NUL byte in the recipients (line 3)"},
        {"charset.txt", mailFile("Alarm", "ok@x.test", "windows-1250\"\rX-Charset: 1", {"b"}),
         "a line break or NUL byte in the charset (line 4)"},
        {"subject.txt", mailFile("Alarm\rX-Evil: 1", "ok@x.test", "windows-1250", {"b"}),
         "a line break or NUL byte in the subject (line 2)"},
        // Once ok@x.test went and the group was dropped unsaid.
        {"group.txt", mailFile("Alarm", "ok@x.test, evil-group: a@evil.test;", "windows-1250", {"b"}),
         "no single address in the recipient \" evil-group: a@evil.test;\""},
        // Once it passed, and went out as a To line of over 1,000 bytes.
        {"noat.txt", mailFile("Alarm", "ok@x.test, " + std::string(341, 'n'), "windows-1250", {"b"}),
         "no single address in the recipient \" " + std::string(341, 'n') + "\""},
        {"longaddress.txt", mailFile("Alarm", std::string(1000, 'l') + "@x.test", "windows-1250", {"b"}),
         "a header line longer than 998 bytes"},
        // An "@" with nothing before or after it names no mailbox.
        {"nodomain.txt", mailFile("Alarm", "ok@x.test, nobody@", "windows-1250", {"b"}),
         "no single address in the recipient \" nobody@\""},
        {"nolocal.txt", mailFile("Alarm", "@x.test", "windows-1250", {"b"}),
         "no single address in the recipient \"@x.test\""},
    };
    const fs::path out = inst.base() / "emailsout";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const Refused& r : refused) {
        std::ofstream(out / r.file, std::ios::binary) << r.bytes;
        fs::last_write_time(out / r.file, old);
    }
    std::ofstream(out / "body.txt", std::ios::binary)
        << mailFile("Body", "ok@x.test", "windows-1250", {"a\r.\r", ".leading dot", "x\ry", "last"});
    fs::last_write_time(out / "body.txt", old);

    // /log:0: the log is never moved aside, so it holds both passes.
    for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
    const std::string log = inst.log();
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(count(log, "Mail file refused"), int(refused.size())) << log;
        EXPECT_EQ(count(log, std::string("Mail file refused, ") + r.why + ": " + r.file +
                                 "; set aside as emailsout/failed/" + r.file + "\r\n"),
                  1)
            << log;
        EXPECT_FALSE(fs::exists(out / r.file));
        EXPECT_EQ(common::readFile(out / "failed" / r.file).value_or(""), r.bytes);
    }
    EXPECT_FALSE(fs::exists(out / "body.txt")) << log;

    const std::string wire = tap.clientBytes();
    EXPECT_EQ(bareLineBreak(wire), std::string::npos) << wire;
    EXPECT_EQ(wire.find("evil"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("X-Charset"), std::string::npos) << wire;
    EXPECT_EQ(count(wire, "RCPT TO:"), 1) << wire;
    EXPECT_NE(wire.find("RCPT TO:<ok@x.test>\r\n"), std::string::npos) << wire;
    // The message as it went, from its blank line to the end of data.
    const auto data = wire.find("\r\nDATA\r\n");
    ASSERT_NE(data, std::string::npos) << wire;
    const auto bodyAt = wire.find("\r\n\r\n", data + 8);
    ASSERT_NE(bodyAt, std::string::npos) << wire;
    const auto end = wire.find("\r\n.\r\n", bodyAt);
    ASSERT_NE(end, std::string::npos) << wire;
    EXPECT_EQ(wire.substr(bodyAt + 4, end + 5 - (bodyAt + 4)), "a\r\n..\r\n\r\n..leading dot\r\nx\r\ny\r\nlast\r\n.\r\n");

    const auto received = smtp.messages();
    ASSERT_EQ(received.size(), 1u) << log;
    const postlink::ReceivedMail m = postlink::parseMail(received[0]);
    EXPECT_EQ(m.subject, "Body");
    EXPECT_EQ(common::splitLines(m.body), (std::vector<std::string>{"a", ".", "", ".leading dot", "x", "y", "last"}))
        << received[0];
}

// Items of emailsout named like mail files that are none: a pipe, a link to
// a file outside, a folder. Each is said once over two passes and set aside
// into emailsout/failed/ as what it is (the link itself, nothing read
// through it); the mail file beside them is sent. Where emailsout/failed is
// a link to a folder outside, they stay where they are, said once, and
// nothing lands outside.
TEST(PostlinkMailFiles, ItemsThatAreNoFilesAreSaidOnceAndSetAside) {
    using support::OddKind;
    for (const bool failedIsALink : {false, true}) {
        SCOPED_TRACE(failedIsALink ? "emailsout/failed a link outside" : "emailsout/failed a folder");
        Installation inst;
        support::TempDir elsewhere("postlink-outside");
        Servers servers(inst);
        ASSERT_TRUE(servers.start(inst));
        auto& smtp = servers.smtp;
        const fs::path out = inst.base() / "emailsout";
        const fs::path outside = elsewhere.path() / "target";
        const std::vector<std::pair<std::string, OddKind>> odd = {
            {"a.txt", OddKind::Fifo}, {"c.txt", OddKind::LinkOutside}, {"d.txt", OddKind::Folder}};
        for (const auto& [name, kind] : odd) support::makeOdd(kind, out / name, outside);
        std::ofstream(out / "b.txt", std::ios::binary) << mailFile("Good", "ok@x.test", "windows-1250", {"body"});
        fs::last_write_time(out / "b.txt", fs::file_time_type::clock::now() - std::chrono::minutes(1));
        if (failedIsALink) {
            fs::create_directory(elsewhere.path() / "failed");
            fs::create_directory_symlink(elsewhere.path() / "failed", out / "failed");
        }
        for (int pass = 0; pass < (failedIsALink ? 1 : 2); ++pass)
            ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
        const std::string log = inst.log();
        EXPECT_EQ(smtp.messages().size(), 1u) << log;
        EXPECT_FALSE(fs::exists(out / "b.txt")) << log;
        for (const auto& [name, kind] : odd) {
            SCOPED_TRACE(name);
            EXPECT_EQ(count(log, "Mail file refused, "), int(odd.size())) << log;
            EXPECT_EQ(count(log, ": " + name + "; "), 1) << log;
            EXPECT_TRUE(support::oddUntouched(kind, failedIsALink ? out / name : out / "failed" / name, outside));
        }
        if (failedIsALink) {
            EXPECT_EQ(count(log, "emailsout/failed is not a folder, so it stays where it is"), int(odd.size())) << log;
            EXPECT_TRUE(fs::is_empty(elsewhere.path() / "failed"));
        }
        EXPECT_EQ(support::readText(outside), "outside\n");
    }
}

// The refusal note names mail files that have gone since, under every name
// of the shared table (code page bytes too): each pass sends the mail files
// after the refused one, and the note is rewritten holding only the file
// still refused. A line whose name is no file of the folder ("", "." or
// "..", which would be the folder itself or its parent) is dropped too.
TEST(PostlinkMailFiles, ARefusalNoteNamingGoneFilesIsRewrittenAndEveryPassGoesOn) {
    Installation inst;
    Servers servers(inst);
    ASSERT_TRUE(servers.start(inst));
    auto& smtp = servers.smtp;
    const fs::path out = inst.base() / "emailsout";
    std::vector<std::string> note;
    for (const auto& c : support::nameCases(".txt"))
        if (c.disk.find_first_of("\r\n\t") == std::string::npos) note.push_back("2\t" + c.disk);
    for (const char* notAFile : {"", ".", "..", "../emailsout", "./b.txt"}) note.push_back(std::string("2\t") + notAFile);
    note.push_back("1\tarefused.txt");
    common::writeLines(out / ".refusals", note, common::Durability::Snapshot);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    const auto put = [&](const std::string& name, const std::string& to) {
        std::ofstream(out / name, std::ios::binary) << mailFile(name, to, "windows-1250", {"b"});
        fs::last_write_time(out / name, old);
    };
    // No recipient: refused again at each pass, listed before the others.
    put("arefused.txt", "");
    put("b.txt", "ok@x.test");
    put("c.txt", "ok@x.test");
    ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
    EXPECT_EQ(common::readLines(out / ".refusals"), (std::vector<std::string>{"2\tarefused.txt"})) << inst.log();
    put("d.txt", "ok@x.test");
    ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
    EXPECT_EQ(common::readLines(out / ".refusals"), (std::vector<std::string>{"3\tarefused.txt"})) << inst.log();
    std::vector<std::string> subjects;
    for (const auto& m : smtp.messages()) subjects.push_back(postlink::parseMail(m).subject);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"b.txt", "c.txt", "d.txt"})) << inst.log();
    EXPECT_EQ(support::listedTexts(out, "*.txt"), (std::vector<std::string>{"arefused.txt"}));
}

// A mail refused before and sent at last leaves no count behind: a new mail
// file of the same name later is tried its own five times, not moved aside
// at its first refusal for the refusals of the one sent.
TEST(PostlinkMailFiles, AMailSentAfterRefusalsLeavesNoCountForTheNextFileOfItsName) {
    Installation inst;
    Servers servers(inst);
    ASSERT_TRUE(servers.start(inst));
    auto& smtp = servers.smtp;
    const fs::path out = inst.base() / "emailsout";
    common::writeLines(out / ".refusals", {std::to_string(postlink::kMaxRefusals - 1) + "\tm.txt"},
                       common::Durability::Snapshot);
    // Older than a file still being written.
    const auto put = [&](const std::string& subject, const std::string& to) {
        std::ofstream(out / "m.txt", std::ios::binary) << mailFile(subject, to, "windows-1250", {"b"});
        fs::last_write_time(out / "m.txt", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    };
    put("first", "ok@x.test");
    ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
    ASSERT_EQ(smtp.messages().size(), 1u) << inst.log();
    EXPECT_EQ(common::readLines(out / ".refusals").value_or(std::vector<std::string>{}), std::vector<std::string>{})
        << inst.log();

    put("second", "");
    ASSERT_TRUE(inst.run("postlink", {"/log:0"}).finished) << inst.log();
    EXPECT_EQ(common::readLines(out / ".refusals"), (std::vector<std::string>{"1\tm.txt"})) << inst.log();
    EXPECT_EQ(support::listedTexts(out, "*.txt"), (std::vector<std::string>{"m.txt"})) << inst.log();
    EXPECT_FALSE(fs::exists(out / "refused")) << inst.log();
}
