#include "platform/tray.h"

#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

TEST(Tray, WithoutSystemTrayStaysHiddenAndKeepsItsMenu) {
    support::qtApp();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    platform::Tray tray(QIcon(pixmap), QStringLiteral("Monitor for Domora"));
    ASSERT_NE(tray.menu(), nullptr);
    tray.menu()->addAction(QStringLiteral("About"));
    tray.menu()->addAction(QStringLiteral("Shut Down"));
    tray.show();
    EXPECT_EQ(tray.isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
    tray.showMessage(QStringLiteral("textrelay"), QStringLiteral("SMS sent"));
    tray.hide();
    EXPECT_FALSE(tray.isVisible());
    EXPECT_EQ(tray.menu()->actions().size(), 2);
}
