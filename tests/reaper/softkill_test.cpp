/*
 * Checks the soft kill of a program by window title, and the table of window handles it works
 * with. The table is first tested alone with made-up handles, with no program running. The other
 * tests call softkill with a table and a callback: one with a title no window has, the rest
 * against real helper processes that resist to different degrees. The result tells which step
 * ended the program, and the callback records the steps on the way.
 */
#include "platform/softkill.h"

#include "fixture.h"

#include "platform/process.h"

#include <QStringList>
#include "support/testpaths.h"

namespace {

using platform::HandledWindows;
using platform::WindowHandle;

// Each n gives a distinct handle, and none equals the default one, which the table refuses.
WindowHandle handle(int n) { return WindowHandle{1000 + n, 42, static_cast<std::uint32_t>(n)}; }

TEST(HandledWindowsTest, TableStaysBoundedAndKeepsTheNewestHandles) {
    HandledWindows t;
    EXPECT_FALSE(t.indexofhandler(handle(1)));
    EXPECT_TRUE(t.addhandleindex(handle(1)));
    EXPECT_FALSE(t.addhandleindex(handle(1))) << "a handled window is reported as handled";
    EXPECT_FALSE(t.addhandleindex(WindowHandle{})) << "an invalid handle is never stored";

    // Handle 1 is already in, so 150 distinct handles go in altogether. The newest 100, 51 to 150,
    // must survive while 1 is gone, so the capacity has to lie between 100 and 149.
    for (int n = 2; n <= 150; ++n) EXPECT_TRUE(t.addhandleindex(handle(n))) << n;
    EXPECT_EQ(t.size(), HandledWindows::HANDLERS_COUNT);
    for (int n = 51; n <= 150; ++n) EXPECT_TRUE(t.indexofhandler(handle(n))) << n;
    EXPECT_FALSE(t.indexofhandler(handle(1))) << "the oldest handles gave way";

    t.clearhandlers();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_FALSE(t.indexofhandler(handle(150)));
}

class SoftkillTest : public reapertest::Installation {};

TEST_F(SoftkillTest, MissingWindowClearsTheTable) {
    HandledWindows t;
    // Put in beforehand, so that the size of 0 below shows a clearing and not a table that was
    // empty all along.
    t.addhandleindex(handle(1));
    int messages = 0;
    EXPECT_EQ(platform::softkill(QStringLiteral("Nothing Like This"), t, [&](auto, const QString&) { ++messages; }),
              platform::SoftkillResult::NoWindow);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(messages, 0);
}

// Each helper goes at the step meant for it, with the messages of the steps
// it went through.
TEST_F(SoftkillTest, EachStepEndsTheProgramMeantForIt) {
    struct Case {
        const char* mode;
        platform::SoftkillResult result;
        std::vector<platform::SoftkillMessage> messages;
    };
    using M = platform::SoftkillMessage;
    const std::vector<Case> cases = {
        {"normal", platform::SoftkillResult::Closed, {M::Trying}},
        {"ignoreclose", platform::SoftkillResult::Quit, {M::Trying, M::NotClosed}},
        {"ignorequit", platform::SoftkillResult::Killed, {M::Trying, M::NotClosed, M::NotQuit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString title = QStringLiteral("Softkill %1").arg(QLatin1String(c.mode));
        const auto started =
            platform::startProgram(QString::fromStdString(testpaths::testProgram("reaperhelper")),
                                   {QLatin1String(c.mode), title, QString::fromStdString(record().string())});
        ASSERT_TRUE(started.ok()) << started.error.toStdString();
        // A successful start does not mean the window is registered yet; without this wait
        // softkill could find no window.
        ASSERT_TRUE(reapertest::waitFor([&] { return platform::windowExists(title); }));

        HandledWindows t;
        std::vector<M> seen;
        QStringList texts;
        const auto r = platform::softkill(
            title, t,
            [&](M m, const QString& w) {
                seen.push_back(m);
                texts << platform::softkillText(m, QLatin1Char('"') + w + QLatin1Char('"'));
            });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(seen, c.messages);
        EXPECT_FALSE(platform::windowExists(title));
        EXPECT_EQ(t.size(), 0u) << "the table is cleared once no window has the title";
        // value(0) gives an empty string if no message came, so the check fails instead of reading
        // out of range.
        EXPECT_EQ(texts.value(0).toStdString(), "Trying to Close application: \"" + title.toStdString() + "\"");
    }
}

} // namespace
