#include "platform/tray.h"

#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

QIcon blueIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    return QIcon(pixmap);
}

// The buttons the stand-in window shows, in their order.
QList<QPushButton*> shownButtons(const platform::Tray& tray) {
    QList<QPushButton*> shown;
    for (QPushButton* b : tray.menuWindow()->findChildren<QPushButton*>())
        if (b->isVisibleTo(tray.menuWindow())) shown << b;
    std::sort(shown.begin(), shown.end(), [](QPushButton* a, QPushButton* b) { return a->y() < b->y(); });
    return shown;
}

QStringList texts(const QList<QPushButton*>& buttons) {
    QStringList t;
    for (QPushButton* b : buttons) t << b->text();
    return t;
}

// Runs the application's event loop as a program's main() does, with `step`
// run inside it; true when the loop ended by a quit (the program would end).
bool loopEndsAfter(const std::function<void()>& step) {
    QTimer::singleShot(0, qApp, step);
    // Only a guard against a hanging test: the program would not have ended.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    return QApplication::exec() == 0;
}

} // namespace

TEST(Tray, WithoutSystemTrayStaysHiddenAndKeepsItsMenu) {
    support::qtApp();
    platform::Tray tray(blueIcon(), QStringLiteral("Monitor for Domora"));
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

// Without a system tray (offscreen has none) the menu stands in a window of
// its own whose buttons run the entries and follow the menu's changes.
TEST(Tray, WithoutSystemTrayTheMenuIsAWindowWhoseButtonsRunTheEntries) {
    support::qtApp();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    platform::Tray tray(blueIcon(), QStringLiteral("TCP Control for Domora"));
    QStringList ran;
    QMenu& menu = *tray.menu();
    for (const char* name : {"Configuration", "Hidden", "Run Events", "About"})
        menu.addAction(QString::fromLatin1(name), [&ran, name] { ran << QString::fromLatin1(name); });
    menu.actions()[1]->setVisible(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("E&xit"), [&ran] { ran << QStringLiteral("Exit"); });
    EXPECT_EQ(tray.menuWindow(), nullptr);
    tray.show();
    ASSERT_NE(tray.menuWindow(), nullptr);
    EXPECT_TRUE(tray.menuWindow()->isVisible());
    EXPECT_EQ(tray.menuWindow()->windowTitle(), QStringLiteral("TCP Control for Domora"));
    auto buttons = shownButtons(tray);
    ASSERT_EQ(texts(buttons), QStringList({"Configuration", "Run Events", "About", "E&xit"}));
    buttons[1]->click();
    buttons[2]->click();
    EXPECT_EQ(ran, QStringList({"Run Events", "About"}));

    // A later entry, a renamed and a disabled one, and a disabled menu.
    menu.insertAction(menu.actions()[0], new QAction(QStringLiteral("View Results"), &menu));
    menu.actions()[1]->setText(QStringLiteral("Settings"));
    menu.actions()[3]->setEnabled(false);
    QCoreApplication::processEvents();
    buttons = shownButtons(tray);
    EXPECT_EQ(texts(buttons), QStringList({"View Results", "Settings", "Run Events", "About", "E&xit"}));
    EXPECT_FALSE(buttons[2]->isEnabled());
    EXPECT_TRUE(buttons[3]->isEnabled());
    menu.setEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tray.menuWindow()->isEnabled());
    menu.setEnabled(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tray.menuWindow()->isEnabled());

    tray.hide();
    EXPECT_FALSE(tray.menuWindow()->isVisible());
}

// Closing the stand-in window, or the program's last window, ends the program
// through its exit entry, as choosing the entry would.
TEST(Tray, WithoutSystemTrayClosingEndsTheProgramAsItsExitEntryDoes) {
    support::qtApp();
    enum class Closed { TrayWindow, LastOtherWindow };
    struct Case {
        const char* exitText; // nullptr: the menu has no exit entry
        Closed closed;
    };
    const Case cases[] = {{"Exit", Closed::TrayWindow},
                          {"Shut down", Closed::TrayWindow},
                          {"Shut Down", Closed::LastOtherWindow},
                          {nullptr, Closed::TrayWindow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exitText ? c.exitText : "no exit entry") +
                     (c.closed == Closed::TrayWindow ? ", tray window" : ", last window"));
        platform::Tray tray(blueIcon(), QStringLiteral("eMail Gateway for Domora"));
        QStringList ran;
        tray.menu()->addAction(QStringLiteral("About"), [&ran] { ran << QStringLiteral("About"); });
        if (c.exitText)
            tray.menu()->addAction(QString::fromLatin1(c.exitText), [&ran] {
                ran << QStringLiteral("exit");
                QCoreApplication::quit();
            });
        QWidget results;
        results.setWindowTitle(QStringLiteral("Results"));
        results.show();
        tray.show();
        if (c.closed == Closed::LastOtherWindow) tray.hide();

        const bool ended = loopEndsAfter([&] {
            if (c.closed == Closed::TrayWindow) {
                tray.menuWindow()->close();
            } else {
                results.close();
            }
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(ran, c.exitText ? QStringList{QStringLiteral("exit")} : QStringList{});
    }
}

// A menu the program keeps disabled (domora until "Run") ignores the close
// box, as the icon ignores clicks; closing another window leaves it open.
TEST(Tray, WithoutSystemTrayADisabledMenuAndOtherWindowsKeepTheProgram) {
    support::qtApp();
    platform::Tray tray(blueIcon(), QStringLiteral("Domora Manager"));
    int exits = 0;
    tray.menu()->addAction(QStringLiteral("Shut down"), [&exits] { ++exits; });
    tray.menu()->setEnabled(false);
    QWidget start;
    start.show();
    tray.show();
    bool trayWindowBack = false;
    const bool ended = loopEndsAfter([&] {
        tray.menuWindow()->close();
        QTimer::singleShot(0, qApp, [&] {
            QTimer::singleShot(0, qApp, [&] {
                trayWindowBack = tray.menuWindow()->isVisible();
                start.close();
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
            });
        });
    });
    EXPECT_FALSE(ended);
    EXPECT_TRUE(trayWindowBack);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(tray.menuWindow()->isVisible());
}
