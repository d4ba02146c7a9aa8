// A request that comes while the serial line is hung up: the queue in
// virtual time over the real comm thread on a pty, the bus simulator on its
// other end. The request waits out the outage however long it lasts (sends
// that never reached the wire do not count toward its bound) and runs on
// the bus exactly once when the line is back.
#include "support/namecases.h"
#include "domora/queue/eventqueue.h"
#include "domora/queue/eventfile.h"

#include "common/names.h"
#include "common/textfile.h"
#include "domora/bus/bus_fakes.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/queue/looptimer.h"
#include "fixtures/installation.h"
#include "platform/system.h"
#include "sim.h"
#include "support/pty.h"
#include "support/qt_core.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>

namespace fs = std::filesystem;
using namespace domora;
using namespace std::chrono_literals;
using domora::testing::LineCapture;

namespace {

// The simulated controller 55,3 on a pty, reached through a link whose
// name stays while the line goes and comes back.
class BusLine {
public:
    explicit BusLine(fs::path link) : link_(std::move(link)) {}
    ~BusLine() { hangUp(); }
    bool up() {
        pty_ = std::make_unique<support::Pty>();
        if (pty_->open() != 0) return false;
        ::fcntl(pty_->master(), F_SETFL, ::fcntl(pty_->master(), F_GETFL) | O_NONBLOCK);
        sim_ = std::make_unique<bussim::Simulator>(*bussim::parseConfig("zonar 55 3\n", nullptr));
        sim_->start(pty_->master());
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(pty_->name(), link_, ec);
        return !ec;
    }
    // The far end goes: the port's holder sees the hang-up, and the name
    // leads nowhere until the line is back.
    void hangUp() {
        if (sim_) sim_->stop();
        if (pty_) pty_->close();
        std::error_code ec;
        fs::remove(link_, ec);
    }
    // Event frames to 55,3 this simulator received.
    int events() const {
        int n = 0;
        for (const auto& f : sim_->framesFromPc())
            n += f.size() > 5 && f[1] == 55 && f[2] == 3 && f[3] == 'e' && f[4] == 'E' && f[5] == 'V';
        return n;
    }

private:
    fs::path link_;
    std::unique_ptr<support::Pty> pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

} // namespace

TEST(QueueOverAHungUpLine, ARequestWrittenDuringTheOutageRunsOnceWhenTheLineIsBack) {
    support::TempDir temp{"domora_hangup"};
    const fs::path link = temp.path() / "com";
    Globals g;
    g.path = fixture::copyInstallation(temp.path() / "base");
    const fs::path emails = fs::path(g.path) / "emails";
    fs::create_directories(emails);
    SystemClock::time_point t = SystemClock::now();
    Registry r;
    ASSERT_EQ(fixture::loadRegistry(r, g, [&] { return t; }), "");
    support::qtCore();
    LineCapture lines;

    BusLine line(link);
    ASSERT_TRUE(line.up());
    BusHooks hooks;
    hooks.timer = [](BusTimer, TimerMode, int) {};
    Comm comm(g, hooks);
    comm.setLineWatch(100ms, 3600s);
    ASSERT_TRUE(comm.start(link.string(), 115200));
    CmdLink cmd(g, hooks, comm);
    LoopTimer loop;
    loop.setInterval(100);
    UpdateSwitches switches;
    const QueueBounds bounds; // five sends, five seconds apart
    EventQueue q(g, r, cmd, loop, switches, LoopHooks{}, [&] { return t; }, bounds);

    line.hangUp();
    ASSERT_TRUE(lines.waitFor("the line has hung up", 10s));
    const fs::path request = emails / "k.run";
    ASSERT_TRUE(common::writeLines(request, {"Kitchen; Kitchen lights on"}, common::Durability::Durable));
    platform::setLastWriteTime(request, t - 10s);
    // An outage many times longer than five sends take.
    for (int i = 0; i < 40; ++i) {
        t += bounds.resendAfter;
        q.AutoQueryTimer();
    }
    EXPECT_NE(common::readFile(request)->find(eventfile::kMarker), std::string::npos)
        << "the named request became its direct event";
    EXPECT_EQ(support::listedTexts(emails, "*.run").size(), 1u);
    EXPECT_FALSE(fs::exists(emails / "failed")) << "nothing failed for want of a line";
    EXPECT_FALSE(lines.has("not executed"));

    ASSERT_TRUE(line.up());
    ASSERT_TRUE(lines.waitFor("is open again", 10s));
    // One resend interval on, then ticks in the same instant: a send that the
    // simulator has not taken in yet is not sent again meanwhile.
    t += bounds.resendAfter;
    for (int i = 0; i < 400 && line.events() == 0; ++i) {
        q.AutoQueryTimer();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(line.events(), 1) << "it ran when the line came back";
    // The device confirms it; later ticks send nothing more.
    EXPECT_EQ(q.executed(55, 3), "Kitchen - Kitchen lights on");
    for (int i = 0; i < 10; ++i) {
        t += bounds.resendAfter;
        q.AutoQueryTimer();
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(line.events(), 1);
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_FALSE(fs::exists(emails / "failed"));
    EXPECT_TRUE(comm.stop());
}
