// postlink as a program with its log "logs/emails.logs" a pipe that no one
// reads, against dovecot on loopback.
#include "install.h"

#include "gateways/postlink/codec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace postlink_test;

// Opening the pipe to write would wait for ever. The pass goes on without
// that log: it ends by itself, the event mail becomes its event file and
// leaves the mailbox, and the pipe stays as it was.
TEST(PostlinkOddLog, ALogThatIsAPipeIsLeftAsideAndTheMailBecomesItsEvent) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), 9);
    const fs::path log = inst.base() / "logs" / "emails.logs";
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    pop.deliver(kUser,
                "From: Phone <phone@remote.test>\r\nTo: <gateway@home.test>\r\nSubject: " + std::string(kSubject) +
                    "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <fifo@remote.test>\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
                    postlink::eventMailBody("Porch; Lamp on; \t"));

    const RunOutcome r = inst.run("postlink", {});
    ASSERT_TRUE(r.finished) << "hung";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(inst.events(), std::vector<std::string>{"Porch- Lamp on.run"}) << pop.log();
    EXPECT_EQ(pop.count(kUser), 0u);
    EXPECT_TRUE(fs::is_fifo(log));
}
