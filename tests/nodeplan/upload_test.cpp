#include "nodeplan/link/upload.h"

#include "common/textfile.h"
#include "fixture.h"
#include "platform/process.h"

#include <QStandardPaths>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

std::vector<std::string> hexLines(const std::string& text) { return common::splitLines(text); }

TEST(IntelHexTest, The131072ByteImage) {
    std::vector<std::uint8_t> data(131072);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    const auto lines = hexLines(nodeplan::image::intelHex(data));
    ASSERT_EQ(lines.size(), 8192u + 2u + 1u);
    // Record 4096 is the first after the 64 KB boundary's extended address.
    EXPECT_EQ(lines[4095].substr(0, 9), ":10FFF000");
    EXPECT_EQ(lines[4096], ":020000040001F9");
    EXPECT_EQ(lines[4097].substr(0, 9), ":10000000");
    EXPECT_EQ(lines[8193], ":020000040002F8");
    EXPECT_EQ(lines[8194], ":00000001FF");
    // Checksum: the two's complement of the byte sum after the colon.
    unsigned sum = 0;
    for (std::size_t i = 1; i < lines[0].size(); i += 2) sum += std::stoul(lines[0].substr(i, 2), nullptr, 16);
    EXPECT_EQ(sum & 0xFF, 0u);
    EXPECT_EQ(lines[0].size(), 1u + 8u + 32u + 2u);
}

// srec_cat (Debian srecord) turns the HEX file back into the bytes it was
// written from.
TEST(IntelHexTest, SrecCatReadsBackTheScrambledImage) {
    const QString srec = QStandardPaths::findExecutable("srec_cat");
    if (srec.isEmpty()) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    support::TempDir dir;
    auto material = common::KeyMaterial::fromText(readText(fs::path(testpaths::sourceDir()) / "data/keymaterial.cfg"));
    auto scramblers = *common::ImageScramblers::create(material);

    struct Case {
        const char* name;
        std::size_t length;
    };
    for (const Case& c : {Case{"template", 0}, Case{"two banks", 131072}, Case{"odd", 100001}}) {
        SCOPED_TRACE(c.name);
        nodeplan::image::DeviceImage img;
        if (c.length == 0) {
            std::string note;
            ASSERT_TRUE(
                img.loaddeviceimage(fs::path(testpaths::sourceDir()) / "data/comp_ethernet.bin", scramblers, &note));
        } else {
            for (std::size_t i = 0; i < c.length; ++i) img.buffer[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
            img.ImageLength = c.length;
        }
        img.pad();
        scramblers.scrambleimage(std::span<std::uint8_t>(img.buffer.data(), img.ImageLength));
        const fs::path hex = dir.path() / "image.hex", bin = dir.path() / "image.bin";
        ASSERT_EQ(nodeplan::link::writeintelhex(img, hex), "");
        auto r = platform::runAndWait(
            srec,
            {QString::fromStdString(hex.string()), "-Intel", "-o", QString::fromStdString(bin.string()), "-Binary"}, {},
            60000);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0);
        const std::string back = readText(bin);
        ASSERT_EQ(back.size(), img.ImageLength);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), img.buffer.begin(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
        EXPECT_EQ(img.ImageLength % 16, 0u);
    }
}

TEST(UploadCommandTest, TftpCommandAndBatchRecord) {
    support::TempDir dir;
    const fs::path base = dir.path();
    // Without bin/tftp.cfg: tftp-hpa's client for the numeric host, its
    // commands on its input: verbose, tracing, binary; its output line by line.
    EXPECT_EQ(nodeplan::link::tftpCommand(base, "127.168.0.100", "000100.hex"),
              (QStringList{"stdbuf", "-oL", "-eL", "tftp", "127.168.0.100"}));
    EXPECT_EQ(nodeplan::link::tftpScript("000100.hex"), "verbose\ntrace\nmode octet\nput 000100.hex\nquit\n");
    auto bat = nodeplan::link::batchLines(base, "000100", "192.168.0.100");
    ASSERT_EQ(bat.size(), 6u);
    EXPECT_EQ(bat[0], "@del " + dir.root() + "000100/upload.txt>null 2>&1");
    EXPECT_EQ(bat[2], "@tftp.exe -i 192.168.0.100 PUT " + dir.root() + "000100/000100.hex>" + dir.root() +
                          "000100/upload.txt 2>&1");
    EXPECT_EQ(bat[5], "exit");

    // With bin/tftp.cfg: its first line in words, placeholders in any case
    // replaced in each word; no shell sees the text.
    writeText(base / "bin/tftp.cfg", "/usr/bin/mytftp -v \"%HOST%\" -c put %File% x%host%;rm\r\nsecond line\r\n");
    EXPECT_EQ(nodeplan::link::tftpCommand(base, "192.168.0.100", "000100.hex"),
              (QStringList{"/usr/bin/mytftp", "-v", "192.168.0.100", "-c", "put", "000100.hex", "x192.168.0.100;rm"}));
    bat = nodeplan::link::batchLines(base, "000100", "192.168.0.100");
    EXPECT_EQ(bat[2], "/usr/bin/mytftp -v \"192.168.0.100\" -c put 000100.hex x192.168.0.100;rm");
}

// What the TFTP clients say, and whether the controller received the file.
// tftp-hpa ends with 0 in every one of these cases; run by our own command
// line (verbose) it must say "Sent".
TEST(UploadCommandTest, TheClientsWordsDecideTheTransfer) {
    struct Case {
        const char* output;
        bool normalExit;
        int exitCode;
        bool builtin;
        bool delivered;
    };
    for (const Case& c : {
             Case{"mode set to octet\nputting 003010.hex to 127.168.3.10:003010.hex [octet]\n"
                  "Sent 61234 bytes in 0.1 seconds [4898720 bit/s]\n",
                  true, 0, true, true},
             Case{"putting 003010.hex to 127.168.3.10:003010.hex [octet]\nError code 0: Permission denied\n", true, 0,
                  true, false},
             Case{"Error code 2: Access violation\n", true, 0, false, false},
             Case{"tftp: 003010.hex: No such file or directory\nmode set to octet\n", true, 0, true, false},
             Case{"tftp: 003010.hex: No such file or directory\n", true, 0, false, false},
             Case{"putting 003010.hex to 127.168.3.10:003010.hex [octet]\nTransfer timed out.\n", true, 0, true,
                  false},
             // Cut before its last block was acknowledged.
             Case{"putting 003010.hex to 127.168.3.10:003010.hex [octet]\n", true, 0, true, false},
             Case{"Sent 61234 bytes in 0.1 seconds\n", false, 0, true, false},
             Case{"Sent 61234 bytes in 0.1 seconds\n", true, 1, true, false},
             // The Windows client and another command of bin/tftp.cfg.
             Case{"Transfer successful: 61234 bytes in 1 second(s), 61234 bytes/s\n", true, 0, false, true},
             Case{"Sent 612 bytes of 003010.hex to 192.168.3.10\n", true, 0, false, true},
         }) {
        SCOPED_TRACE(c.output);
        const auto v = nodeplan::link::judgeTransfer(c.output, c.normalExit, c.exitCode, c.builtin);
        EXPECT_EQ(v.delivered, c.delivered);
        EXPECT_EQ(v.reason.empty(), c.delivered);
    }
    // A client of bin/tftp.cfg that ends well saying nothing the judge
    // knows (a time-out in another language, words of its own) cannot be
    // taken as delivered nor as failed; tftp-hpa run by our own command line
    // says "Sent" when it is.
    using nodeplan::link::Outcome;
    for (const char* words : {"Zeitüberschreitung bei der Übertragung.\n", "sent 003010.hex to 192.168.3.10\n", ""}) {
        SCOPED_TRACE(words);
        EXPECT_EQ(nodeplan::link::judgeTransfer(QString::fromUtf8(words), true, 0, false).outcome(), Outcome::Unknown);
        EXPECT_EQ(nodeplan::link::judgeTransfer(QString::fromUtf8(words), true, 0, true).outcome(),
                  Outcome::NotDelivered);
    }
}

// tftp-hpa tracing every packet, as the built-in command runs it: a
// time-out after every block went out and before the last one's
// acknowledgement is unknown (the controller may have taken the file);
// one before the last block went out is a failure.
TEST(UploadCommandTest, TheTraceTellsAnUnconfirmedEndFromAFailure) {
    const std::string head = "tftp> Verbose mode on.\ntftp> Packet tracing on.\ntftp> mode set to octet\n"
                             "tftp> putting 003010.hex to 127.168.3.10:003010.hex [octet]\n"
                             "sent WRQ <file=003010.hex, mode=octet>\n";
    const std::string twoBlocks = "received ACK <block=0>\nsent DATA <block=1, 512 bytes>\nreceived ACK <block=1>\n";
    using nodeplan::link::Outcome;
    struct Case {
        const char* what;
        std::string output;
        bool normalExit;
        Outcome outcome;
    };
    for (const Case& c : {
             Case{"acknowledged to its end", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "received ACK <block=2>\nSent 612 bytes in 0.0 seconds\ntftp> ", true, Outcome::Delivered},
             Case{"the last acknowledgement lost", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "sent DATA <block=2, 100 bytes>\nTransfer timed out.\n\ntftp> ", true, Outcome::Unknown},
             Case{"no answer to the request", head + "sent WRQ <file=003010.hex, mode=octet>\nTransfer timed out.\n",
                  true, Outcome::NotDelivered},
             Case{"stopped before the last block", head + twoBlocks + "sent DATA <block=2, 512 bytes>\n"
                  "Transfer timed out.\n", true, Outcome::NotDelivered},
             Case{"refused at the last block", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "received ERROR <code=3, msg=Disk full or allocation exceeded>\n"
                  "Error code 3: Disk full or allocation exceeded\n", true, Outcome::NotDelivered},
             Case{"ended after the last block", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n", false,
                  Outcome::Unknown},
             Case{"ended before any block", head, false, Outcome::NotDelivered},
             // The trace is the evidence: the last block acknowledged is
             // delivered whatever the client says around it...
             Case{"acknowledged, in other words", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "received ACK <block=2>\nGesendet: 612 Bytes in 0.0 Sekunden\n", true, Outcome::Delivered},
             Case{"acknowledged, without \"Sent\"", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "received ACK <block=2>\n", true, Outcome::Delivered},
             Case{"acknowledged, with a stray client line", head + "tftp: cannot set a socket option\n" + twoBlocks +
                  "sent DATA <block=2, 100 bytes>\nreceived ACK <block=2>\nSent 612 bytes in 0.0 seconds\n",
                  true, Outcome::Delivered},
             Case{"acknowledged, then ended", head + twoBlocks + "sent DATA <block=2, 100 bytes>\n"
                  "received ACK <block=2>\n", false, Outcome::Delivered},
             // ...and no block out is not delivered whatever it says.
             Case{"no block, yet \"Sent\"", head + "Sent 612 bytes in 0.0 seconds\n", true, Outcome::NotDelivered},
             Case{"the request refused", head + "received ERROR <code=2, msg=Access violation>\n"
                  "Error code 2: Access violation\n", true, Outcome::NotDelivered},
         }) {
        SCOPED_TRACE(c.what);
        const auto v = nodeplan::link::judgeTransfer(QString::fromStdString(c.output), c.normalExit, 0, true);
        EXPECT_EQ(v.outcome(), c.outcome) << v.reason;
        EXPECT_EQ(v.reason.empty(), c.outcome == Outcome::Delivered);
    }
    // A client of bin/tftp.cfg that does not trace cannot tell how far a
    // timed-out transfer got.
    EXPECT_EQ(nodeplan::link::judgeTransfer("putting 003010.hex to 127.168.3.10:003010.hex [octet]\n"
                                            "Transfer timed out.\n",
                                            true, 0, false)
                  .outcome(),
              Outcome::Unknown);
    // What the user reads has no prompts.
    EXPECT_EQ(nodeplan::link::withoutPrompts("tftp> tftp> putting a to b:a [octet]\nTransfer timed out.\n\ntftp> "),
              "putting a to b:a [octet]\nTransfer timed out.\n");
    // ...and of the packet trace the request, which names the file, and the
    // last packet each way, which tells how far it got.
    EXPECT_EQ(nodeplan::link::shownTransfer(nodeplan::link::withoutPrompts(
                  "tftp> Verbose mode on.\ntftp> Packet tracing on.\ntftp> mode set to octet\n"
                  "tftp> putting a to b:a [octet]\nsent WRQ <file=a, mode=octet>\nreceived ACK <block=0>\n"
                  "sent DATA <block=1, 512 bytes>\nreceived ACK <block=1>\nsent DATA <block=2, 100 bytes>\n"
                  "Transfer timed out.\n\ntftp> ")),
              "mode set to octet\nputting a to b:a [octet]\nsent WRQ <file=a, mode=octet>\nreceived ACK <block=1>\n"
              "sent DATA <block=2, 100 bytes>\nTransfer timed out.\n");
}

// A transfer cut by a kill is settled at the next start by the trace the
// client left in upload.txt, and only by a trace of the file it was to put.
TEST(UploadCommandTest, ACutTransferIsSettledByTheTraceOfItsOwnFile) {
    support::TempDir dir;
    const fs::path trace = dir.path() / "upload.txt";
    using nodeplan::link::Outcome;
    const std::string request = "tftp> Verbose mode on.\ntftp> Packet tracing on.\ntftp> mode set to octet\n"
                                "tftp> putting 003011.hex to 127.168.3.10:003011.hex [octet]\n"
                                "sent WRQ <file=003011.hex, mode=octet>\n";
    struct Case {
        const char* what;
        std::string text;
        const char* file;
        std::optional<Outcome> outcome;
    };
    for (const Case& c : {
             Case{"the request only", request + "sent WRQ <file=003011.hex, mode=octet>\n", "003011.hex",
                  Outcome::NotDelivered},
             Case{"acknowledged to its end", request + "received ACK <block=0>\nsent DATA <block=1, 100 bytes>\n"
                  "received ACK <block=1>\n", "003011.hex", Outcome::Delivered},
             Case{"the last block unacknowledged", request + "received ACK <block=0>\nsent DATA <block=1, 100 bytes>\n",
                  "003011.hex", std::nullopt},
             Case{"the trace of another file", request, "003010.hex", std::nullopt},
             Case{"no trace", "", "003011.hex", std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        writeText(trace, c.text);
        EXPECT_EQ(nodeplan::link::outcomeOfCutTransfer(trace, c.file), c.outcome);
    }
    fs::remove(trace);
    EXPECT_EQ(nodeplan::link::outcomeOfCutTransfer(trace, "003011.hex"), std::nullopt);
}

} // namespace
