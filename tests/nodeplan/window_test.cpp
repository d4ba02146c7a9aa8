// nodeplan's main window on a small screen, and on a desktop without a
// system tray (offscreen has none).
#include "nodeplan/app/app.h"

#include "fixture.h"
#include "support/screenfit.h"
#include "support/windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

namespace {

class NodeplanWindow : public nodeplantest::Installation {
protected:
    std::unique_ptr<nodeplan::App> start(const QStringList& args) {
        return std::make_unique<nodeplan::App>(base_, args, nodeplan::BuildTraits::current(), [](const QString&) {});
    }
};

using support::button;
using support::visibleWindowTitled;

// With Advanced Configuration the General page is widest: its last button,
// "Zone Panel", and its last option, "Option 6", are still within reach.
TEST_F(NodeplanWindow, MainWindowFitsASmallScreenWithAdvancedConfiguration) {
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("/a:000010")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        auto app = start(args);
        nodeplan::TForm1& form = app->form();
        form.ModificationEnabled->setChecked(true);
        ASSERT_NE(form.Button8, nullptr);
        const std::vector<QWidget*> controls{form.Button2, form.Button8, form.CheckBox6, form.SaveSettings,
                                             form.ModificationEnabled};
        for (const std::string& fault : support::smallScreenFaults(&form, controls)) ADD_FAILURE() << fault;
        form.hide();
    }
}

// Without a tray the menu is a window of its own: its entries open the
// Event Creator and the About box, closing the main window leaves it, and
// closing it ends nodeplan as "Exit" does.
TEST_F(NodeplanWindow, WithoutTrayTheMenuWindowRunsItsEntriesAndClosingItEndsNodeplan) {
    auto app = start({});
    app->start();
    QWidget* menu = visibleWindowTitled(QStringLiteral("TCP Control for Domora"));
    ASSERT_NE(menu, nullptr) << "no stand-in for the tray icon";
    for (const char* entry : {"Configuration", "Run Events", "About", "Exit"})
        EXPECT_NE(button(menu, QString::fromLatin1(entry)), nullptr) << entry;
    button(menu, QStringLiteral("Run Events"))->click();
    EXPECT_TRUE(app->eventCreator().isVisible());
    app->eventCreator().hide();
    app->form().close();
    button(menu, QStringLiteral("Configuration"))->click();
    EXPECT_TRUE(app->form().isVisible());
    app->form().close();
    QApplication::processEvents();
    ASSERT_TRUE(menu->isVisible()) << "closing the main window took the menu with it";

    // As main() runs it: the loop ends when nodeplan would end.
    EXPECT_EQ(support::execClosing(menu), 0);
}

} // namespace
