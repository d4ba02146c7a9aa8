// A start settles an upload that a stop cut by the trace its TFTP client
// left; a trace that says "not delivered" settles only that upload: the
// marker of an earlier upload that was cut and is still unsettled (its
// "earlier" line) stays, with its warning that the controller may hold the
// settings only in part.
#include "nodeplan/app/app.h"

#include "common/uploadmarker.h"
#include "fixture.h"
#include "support/env.h"

#include <QPlainTextEdit>

namespace {

namespace fs = std::filesystem;
using nodeplantest::writeText;

const char* const kInPart = "may hold them only in part";

// What tftp-hpa, run as nodeplan runs it, leaves of a transfer of `hex`
// cut before any block went out, or after the last one was acknowledged.
std::string trace(const std::string& hex, bool delivered) {
    std::string t =
        "tftp> Verbose mode on.\ntftp> Packet tracing on.\ntftp> mode set to octet\n"
        "tftp> putting " +
        hex + " to 127.168.3.10:" + hex +
        " [octet]\n"
        "sent WRQ <file=" +
        hex + ", mode=octet>\n";
    if (delivered) t += "received ACK <block=0>\nsent DATA <block=1, 100 bytes>\nreceived ACK <block=1>\n";
    return t;
}

class CutUpload : public nodeplantest::Installation {
    // The start may look for the controller: only ever on loopback.
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

TEST_F(CutUpload, ANotDeliveredTraceKeepsTheEarlierUnsettledUpload) {
    const fs::path marker = base_ / "003010/003010.upload.run";
    struct Case {
        bool earlier;
        bool delivered;
        bool kept; // the marker, and its warning
    };
    for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        SCOPED_TRACE(std::string(c.earlier ? "an earlier cut upload" : "none earlier") +
                     (c.delivered ? ", delivered" : ", not delivered"));
        writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/upload.txt", trace("003010.hex", c.delivered));
        ASSERT_TRUE(common::markUpload(marker, {"the settings", "Kitchen", "192.168.3.10", c.earlier}));
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        const QString memo = app.form().Memo1->toPlainText();
        EXPECT_EQ(fs::exists(marker), c.kept) << memo.toStdString();
        EXPECT_EQ(memo.contains(kInPart), c.kept) << memo.toStdString();
        if (c.kept) {
            EXPECT_TRUE(common::cutUpload(marker)->earlier);
        }
        fs::remove(marker);
    }
}

// The same for an address change cut during its transfer: the trace settles
// the change, and the address that keeps the device keeps the marker of an
// earlier cut upload there.
TEST_F(CutUpload, ASettledAddressChangeKeepsTheEarlierUnsettledUpload) {
    struct Case {
        bool delivered;
        bool earlier;
    };
    for (const Case& c : {Case{false, true}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.delivered ? "delivered" : "not delivered") +
                     (c.earlier ? ", an earlier cut upload" : ", none earlier"));
        for (const char* code : {"003010", "003011"}) {
            fs::remove_all(base_ / code);
            fs::remove(base_ / "devs" / (std::string(code) + ".cfg"));
        }
        writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/Programs.txt", "Night\r\n");
        std::string error;
        auto change = nodeplan::AddressChange::begin(base_, "003010", "003011", &error);
        ASSERT_TRUE(change) << error;
        ASSERT_TRUE(change->mark(nodeplan::AddressChange::Phase::Transferring).empty());
        writeText(base_ / "devs/003011.cfg", "003011\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/upload.txt", trace("003011.hex", c.delivered));
        for (const char* code : {"003010", "003011"})
            ASSERT_TRUE(common::markUpload(base_ / code / (std::string(code) + ".upload.run"),
                                           {"the settings", "Kitchen", "192.168.3.10", c.earlier}));
        const std::string at = c.delivered ? "003011" : "003010";
        const fs::path marker = base_ / at / (at + ".upload.run");
        nodeplan::App app(base_, {QString::fromStdString("/a:" + at)}, nodeplan::BuildTraits::current(),
                          [](const QString&) {});
        const QString memo = app.form().Memo1->toPlainText();
        EXPECT_FALSE(fs::exists(base_ / ".address-003011")) << memo.toStdString();
        EXPECT_FALSE(fs::exists(base_ / (c.delivered ? "003010" : "003011"))) << memo.toStdString();
        const bool kept = c.earlier && !c.delivered;
        EXPECT_EQ(fs::exists(marker), kept) << memo.toStdString();
        EXPECT_EQ(memo.contains(kInPart), kept) << memo.toStdString();
    }
}

} // namespace
