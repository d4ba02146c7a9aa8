// reaper on a desktop without a system tray (offscreen has none): its menu
// stands in a window of its own, and closing that window ends reaper as
// "Shut Down" does.
#include "fixture.h"
#include "support/windows.h"

#include "reaper/app.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

using support::button;
using support::visibleWindowTitled;

class ReaperWithoutTray : public reapertest::Installation {};

TEST_F(ReaperWithoutTray, TheMenuWindowReachesAboutAndClosingItEndsReaper) {
    reaper::App app(base_, {}, reaper::Timing{});
    QWidget* menu = visibleWindowTitled(QStringLiteral("Monitor for Domora"));
    ASSERT_NE(menu, nullptr) << "no stand-in for the tray icon";
    ASSERT_NE(button(menu, QStringLiteral("Shut Down")), nullptr);
    QPushButton* about = button(menu, QStringLiteral("About"));
    ASSERT_NE(about, nullptr);
    about->click();
    QWidget* aboutBox = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("about::TAboutBox")) aboutBox = w;
    EXPECT_NE(aboutBox, nullptr) << "About opened no window";
    if (aboutBox) aboutBox->close();

    // As main() runs it: the loop ends when reaper would end.
    EXPECT_EQ(support::execClosing(menu), 0);
}

} // namespace
