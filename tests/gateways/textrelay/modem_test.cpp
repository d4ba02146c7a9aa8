// The AT command engine alone, in-process against the simulator on a pty.

#include "support/qt_app.h"

#include "gateways/textrelay/modem.h"
#include "modemsim.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace textrelay;
namespace fs = std::filesystem;

namespace {

// Runs ModemEngine against a simulated modem on a pseudo terminal, and checks parseScript and
// listingComplete on their own. runEngine writes the script to sms.body, lets the engine's hooks
// fill an EngineRun and turns a Qt event loop until the engine reports its end. The tests then
// compare that record with the commands, deletions and messages the simulator has noted. An
// exitCode still at -1 means the engine never finished.
struct EngineRun {
    int exitCode = -1;
    std::vector<std::string> lines, listings, params;
};

// The simulator belongs to the caller, who asks it afterwards what it received. The hooks write
// into the local run, so the engine must not outlive this call.
EngineRun runEngine(modemsim::Modem& modem, const std::string& body, int runLimit) {
    support::qtApp();
    modemsim::PtyServer server(modem);
    EXPECT_TRUE(server.start());
    QTemporaryDir dir;
    fs::path base = dir.path().toStdString();
    std::ofstream(base / "sms.body", std::ios::binary) << body;
    EngineRun run;
    EngineConfig config;
    config.device = config.portName = server.slavePath();
    config.answerInterval = 20;
    config.commandGap = 20;
    config.runLimit = runLimit;
    EngineHooks hooks;
    hooks.admem = [&](const std::string& t) { run.lines.push_back(t); };
    hooks.readList = [&](const std::string& listing) {
        run.listings.push_back(listing);
        // The same answer for any listing, highest index first, so that a test can see in which
        // order the engine deletes.
        return std::vector<int>{2, 1};
    };
    hooks.scriptDone = [&](const std::vector<std::string>& p) { run.params = p; };
    ModemEngine engine(config, base, hooks);
    QEventLoop loop;
    // Connected before the start, so an early end is not missed.
    QObject::connect(&engine, &ModemEngine::finished, &loop, [&](int code) {
        run.exitCode = code;
        loop.quit();
    });
    // Started from inside the loop: a quit() called before exec() has no effect, and an engine
    // that finished at once would leave the loop waiting for the 60 second timer.
    QTimer::singleShot(0, &engine, [&] { engine.start(); });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a hung engine fails, never blocks
    loop.exec();
    server.stop();
    return run;
}

} // namespace

TEST(ModemScript, CommandsAndAnswersInFileOrder) {
    // ">" opens a command and "<" gives its answer; other lines are skipped. The "%" stays part of
    // the answer, and a command without an answer line gets an empty one.
    auto s = parseScript({">AT", "comment", "<OK", ">AT+CBC", "<%OK", ">AT+CSQ"});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].command, "AT+CBC");
    EXPECT_EQ(s[1].answer, "%OK");
    EXPECT_EQ(s[2].answer, "");
}

TEST(ModemScript, ListingIsCompleteOnlyAtItsFinalLine) {
    struct Case {
        std::string buffer;
        bool complete;
    };
    const std::string h = "+CMGL: 1,\"REC UNREAD\",\"+48601234567\",,\"24/05/06,07:08:09+08\"\r\n";
    // The line after a +CMGL header is that message's text, whatever it says, so an "OK" there
    // does not end the listing; a further one does.
    for (const Case& c : std::vector<Case>{
             {"\r\nOK\r\n", true},
             {"AT+CMGL=4\r\r\nOK\r\n", true},
             {"\r\n" + h + "OK\r\n", false}, // "OK" is the message text
             {"\r\n" + h + "OK\r\n\r\nOK\r\n", true},
             {"\r\n" + h + "OK\r\nOK\r\n", true},
             {"\r\n" + h + "text\r\n", false},
             {"\r\n+CMGL: 300,0,,24\r\n0791ABCD\r\n\r\nOK\r\n", true},
             {"\r\n+CMGL: 300,0,,24\r\n0791AB", false},
             {"\r\nOK\r\n\r\n", false},
             {"\r\nERROR\r\n", false},
             {"NOK\r\n", false},
         }) {
        EXPECT_EQ(listingComplete(c.buffer, "OK"), c.complete) << c.buffer;
    }
    EXPECT_FALSE(listingComplete("\r\nOK\r\n", ""));
}

TEST(ModemScript, RandomListingBuffers) {
    const std::vector<std::string> tokens = {"+CMGL:", "+CMGL: 1,0,,2", "\r\n", "\r", "\n",
                                             "OK",     "ERROR",         "0791", "\"", ","};
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; ++round) {
        std::string b;
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) b += tokens[rng() % tokens.size()];
        if (listingComplete(b, "OK")) {
            // Guards the next line: with fewer than 4 bytes size() - 4 would wrap round and substr
            // would throw.
            ASSERT_GE(b.size(), 4u);
            EXPECT_EQ(b.substr(b.size() - 4), "OK\r\n");
        }
    }
}

TEST(ModemEngine, RunsTheScriptListsDeletesAndCollectsParameters) {
    modemsim::Script s = modemsim::parseScript(
        "pdu-mode\nbattery 45\nsignal 3\n"
        "text +48601234567|24/05/06,07:08:09+08|one\n"
        "text +48601234567|24/05/06,07:08:10+08|two\n");
    modemsim::Modem modem(s);
    EngineRun run = runEngine(modem,
                              ">ATE0\r\n<OK\r\n>AT+CMGL=4\r\n<%OK\r\n>AT+CMGS=\r\n<OK\r\n>AT+CBC\r\n<%OK\r\n"
                              ">AT+CSQ\r\n<%OK\r\n",
                              20000);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.listings.size(), 1u);
    // One plus for each +CMGL header: the listing is in PDU form, where the sender's number
    // carries none.
    EXPECT_EQ(std::count(run.listings[0].begin(), run.listings[0].end(), '+'), 2);
    // Answers marked with "%" are collected in script order. The listing is marked too, but goes
    // to readList instead.
    EXPECT_EQ(run.params, (std::vector<std::string>{"+CBC: 0,45", "+CSQ: 3,99"}));
    // Deleted last in first out; nothing was queued, so nothing was sent.
    EXPECT_EQ(modem.deleted(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(modem.sent().empty());
    auto commands = modem.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CMGS="), 0);
}

TEST(ModemEngine, UnansweredCommandIsWrittenAgainUntilTheRunLimit) {
    // This simulated modem does not give the expected OK, so the engine repeats AT, never reaches
    // AT+CBC and ends with code 1 at the limit of 1500.
    modemsim::Modem modem(modemsim::parseScript("error\n"));
    EngineRun run = runEngine(modem, ">AT\r\n<OK\r\n>AT+CBC\r\n<%OK\r\n", 1500);
    EXPECT_EQ(run.exitCode, 1);
    auto commands = modem.commands();
    EXPECT_GE(std::count(commands.begin(), commands.end(), "AT"), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CBC"), 0);
}
