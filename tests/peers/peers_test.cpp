#include "peers/servers.h"

#include <gtest/gtest.h>

// Both servers come up on free loopback ports; a delivered message lands
// in the mailbox. The gateway tests rely on exactly this.
TEST(Peers, MailServersStartOnFreePorts) {
    peers::TempDir dir;
    const std::filesystem::path& base = dir.path();
    peers::Pop3Server pop(base, {{"events", "pw1"}});
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(base, pop.maildir("events"));
    ASSERT_TRUE(smtp.start()) << smtp.output();
    EXPECT_NE(pop.port(), smtp.port());
    pop.deliver("events", "From: a@b\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(pop.count("events"), 1u);
}
