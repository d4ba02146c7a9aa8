// Every top-level window the demo invites a user to open, on the demo's own
// installation, on a 1280 x 800 screen: it opens wholly on the screen with
// its frame (a title bar above it), and no column caption, event name or key
// is cut short. The offscreen screen is given that size before Qt starts.
#include "common/calendargrid.h"
#include "sim.h"
#include "domora/app/app.h"
#include "domora/config/calendar.h"
#include "domora/config/rename_dialog.h"
#include "domora/config/zonar_form.h"
#include "domora/service/heater_form.h"
#include "domora/status/status.h"
#include "nodeplan/app/app.h"
#include "nodeplan/app/form.h"
#include "nodeplan/app/irform.h"
#include "nodeplan/pages/scheduler.h"
#include "platform/tray.h"
#include "sideset/form.h"
#include "support/env.h"
#include "support/qt_app.h"
#include "support/screenfit.h"
#include "support/tempdir.h"
#include "support/testpaths.h"
#include "zonedeck/form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const QRect kScreen(0, 0, 1280, 800);
// What a window manager adds: a title bar above the client area and a thin
// border around it.
constexpr int kTitleBar = 30, kBorder = 4;

std::string text(const QString& s) { return s.toStdString(); }

// The window with its frame lies on the screen.
void expectOnScreen(QWidget* w) {
    w->show();
    QApplication::processEvents();
    const QRect frame(w->pos(), w->size() + QSize(2 * kBorder, kTitleBar + kBorder));
    EXPECT_TRUE(kScreen.contains(frame)) << text(w->windowTitle()) << ": frame at " << frame.x() << "," << frame.y()
                                         << " size " << frame.width() << "x" << frame.height();
}

// The title bar shows the whole title, which Qt follows with the display
// name the program gives itself: the window is wider than that text in bold
// with room for its icon and buttons, or as wide as the screen lets it be.
void expectTitleWhole(QWidget* w, const QString& displayName) {
    QApplication::processEvents();
    QFont bold = w->font();
    bold.setBold(true);
    const QString shown = displayName.isEmpty() ? w->windowTitle() : w->windowTitle() + " \u2014 " + displayName;
    const int title = QFontMetrics(bold).horizontalAdvance(shown);
    EXPECT_TRUE(w->width() > title + 60 || w->width() + 2 * kBorder >= kScreen.width() - 20)
        << "the title \"" << text(shown) << "\" (" << title << " px) would be cut in a window " << w->width()
        << " px wide";
}

// Each shown column of a calendar grid is as wide as its caption in row 0.
void expectCaptionsWhole(QTableWidget* grid, const char* which) {
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (grid->isColumnHidden(c)) continue;
        const QString caption = common::calendarGridCell(grid, 0, c);
        EXPECT_GE(grid->columnWidth(c), grid->fontMetrics().horizontalAdvance(caption) + margin)
            << which << " column " << c << " \"" << text(caption) << "\" is cut";
    }
}

// The text a combo box shows fits its edit field.
void expectComboTextWhole(QComboBox* box) {
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.editable = box->isEditable();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->currentText()))
        << text(box->objectName()) << " cuts \"" << text(box->currentText()) << "\"";
}

class WindowFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The screen of the smallest desktop the programs support.
        static support::TempDir screen{"window-fit-screen"};
        const fs::path config = screen.path() / "screen.json";
        std::ofstream(config) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 800,
                                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        support::qtApp();
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kScreen);
        // The demo's installation, laid out as scripts/demo lays it out.
        base_ = dir_.path() / "base";
        const fs::path src(testpaths::sourceDir());
        fs::copy(src / "demo", base_, fs::copy_options::recursive);
        fs::create_directories(base_ / "bin");
        fs::copy_file(src / "data/keymaterial.cfg", base_ / "keymaterial.cfg");
        for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"}) fs::copy_file(src / "data" / f, base_ / f);
        oldCwd_ = fs::current_path();
        fs::current_path(base_ / "bin");
    }
    void TearDown() override { fs::current_path(oldCwd_); }

    support::TempDir dir_{"window-fit"};
    support::EnvGuard runtime_{"DOMORA_RUNTIME_DIR"};
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    fs::path base_;
    fs::path oldCwd_;
};

// domora's heating form and its configuration form: Kitchen's Polish event
// names in the Analog Inputs boxes and the calendar's column captions whole.
TEST_F(WindowFit, DomoraForms) {
    ::setenv("DOMORA_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
    domora::App app({"/offline"}, base_.string() + "/");
    app.createForms();
    ASSERT_TRUE(app.heater && app.zonar);
    expectOnScreen(app.heater.get());
    // The heating form shows every column whole, without a scroll bar.
    auto* heaterArea = app.heater->findChild<QScrollArea*>();
    ASSERT_NE(heaterArea, nullptr);
    const auto expectNoScrolling = [&](const char* when) {
        QApplication::processEvents();
        EXPECT_EQ(heaterArea->horizontalScrollBar()->maximum(), 0)
            << when << " the heating form, " << app.heater->width() << " px wide, scrolls sideways";
        EXPECT_EQ(heaterArea->verticalScrollBar()->maximum(), 0)
            << when << " the heating form, " << app.heater->height() << " px high, scrolls";
    };
    expectNoScrolling("opened,");
    // So do they once the heating controller's status has put its values
    // into the group titles: every state bit set, the longest titles it
    // writes. The event list and its buttons stay inside the window, and a
    // title cut to its box shows whole in the box's tooltip.
    domora::THeater& h = *app.heater;
    bussim::Device heating;
    heating.h = 1, heating.l = 1, heating.kind = bussim::Kind::Heating, heating.statusLength = 122;
    for (std::size_t v = 0; v < heating.analog.size(); ++v) heating.analog[v] = static_cast<std::uint16_t>(531 + 37 * v);
    heating.heating = {0xFF, 0xFF, 0xFF, 0xDE, 0xF3};
    app.decoder->set_zn(bussim::statusBuffer(heating, 0), 0, false);
    for (int i = 0; i < 100 && !h.GroupBox5->fullTitle().contains(QLatin1String("Rekuperator")); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString air = h.GroupBox5->fullTitle(), boiler = h.GroupBox2->fullTitle();
    ASSERT_TRUE(air.startsWith(QLatin1String("System Nawiewu: (")) && air.contains(QLatin1String("Aux GWC Went")))
        << text(air);
    ASSERT_TRUE(boiler.contains(QLatin1String("!!Alarm!!")) && boiler.contains(QLatin1String("Podajnik ZEW")))
        << text(boiler);
    expectNoScrolling("with the longest status,");
    expectOnScreen(&h);
    for (QWidget* w : std::initializer_list<QWidget*>{h.Label11, h.Edit1, h.ListBox1, h.ComboBox24, h.Button1, h.Button2,
                                                      h.Button3, h.Button4, h.Button5}) {
        const QRect at(w->mapTo(&h, QPoint(0, 0)), w->size());
        EXPECT_TRUE(w->isVisible() && h.rect().contains(at))
            << text(w->objectName()) << " at " << at.x() << "," << at.y() << " size " << at.width() << "x"
            << at.height() << " lies outside the heating form, " << h.width() << "x" << h.height();
    }
    int cut = 0;
    for (domora::HeatingGroupBox* box : {h.GroupBox1, h.GroupBox2, h.GroupBox3, h.GroupBox4, h.GroupBox5}) {
        if (box->title() == box->fullTitle()) {
            EXPECT_TRUE(box->toolTip().isEmpty()) << text(box->objectName());
            continue;
        }
        ++cut;
        EXPECT_TRUE(box->title().endsWith(QChar(0x2026))) << text(box->title());
        EXPECT_EQ(box->toolTip(), box->fullTitle()) << text(box->objectName());
        EXPECT_LE(box->fontMetrics().horizontalAdvance(box->title()), box->width())
            << text(box->objectName()) << " draws its title past its edge";
    }
    EXPECT_GT(cut, 0) << "no title of the longest status was cut: " << text(air);
    h.hide();

    domora::TZonar& z = *app.zonar;
    ASSERT_TRUE(z.selectDevice("kitchen"));
    expectOnScreen(&z);
    QTabWidget* tabs = z.PageControl1;
    int named = 0;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        if (tabs->tabText(i) == QLatin1String("Analog Inputs")) {
            for (QGroupBox* box : tabs->widget(i)->findChildren<QGroupBox*>())
                for (QComboBox* c : box->findChildren<QComboBox*>())
                    if (c->isEditable() && !c->currentText().isEmpty()) {
                        ++named;
                        expectComboTextWhole(c);
                    }
        }
        if (tabs->widget(i)->objectName() == QLatin1String("TabSheet1")) {
            ASSERT_NE(z.calendar, nullptr);
            expectCaptionsWhole(z.calendar->evtab, "calendar");
        }
    }
    EXPECT_GT(named, 4) << "Kitchen's converters show no events";

    // domora's main names the application so.
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    domora::TOKBottomDlg rename(z, base_.string() + "/");
    rename.open("Światło dzienne");
    expectOnScreen(&rename);
    expectTitleWhole(&rename, QStringLiteral("Domora Manager"));
    QApplication::setApplicationDisplayName(QString());
    app.finish();
}

// nodeplan on the demo's Ethernet controller: the main window with and
// without "Advanced Configuration", the scheduler's captions, the infrared
// window, and the stand-in for the tray icon, titled in full and on top.
TEST_F(WindowFit, NodeplanWindows) {
    nodeplan::App app(base_, {"/a:000010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
    nodeplan::TForm1& form = app.form();
    // Ticked in the window as it opens, the wider pages show without scrolling.
    form.show();
    form.ModificationEnabled->setChecked(true);
    QApplication::processEvents();
    EXPECT_EQ(form.findChild<QScrollArea*>()->horizontalScrollBar()->maximum(), 0)
        << "with Advanced Configuration the General page is wider than the window, " << form.width() << " px";
    for (const bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "with Advanced Configuration" : "without Advanced Configuration");
        form.ModificationEnabled->setChecked(advanced);
        form.PageControl1->setCurrentWidget(form.General);
        expectOnScreen(&form);
        expectTitleWhole(&form, QString());
        std::vector<QWidget*> controls;
        for (QWidget* w : support::screenfit_detail::leaves(&form))
            if (form.General->isAncestorOf(w)) controls.push_back(w);
        EXPECT_GT(controls.size(), 10u);
        for (const std::string& fault : support::smallScreenFaults(&form, controls)) ADD_FAILURE() << fault;
    }
    form.PageControl1->setCurrentWidget(form.Scheduler);
    QApplication::processEvents();
    ASSERT_NE(form.scheduler, nullptr);
    expectCaptionsWhole(form.scheduler->evtab, "scheduler");
    expectOnScreen(&app.infraRed());

    app.start();
    QWidget* menu = app.tray().menuWindow();
    ASSERT_NE(menu, nullptr) << "no stand-in for the tray icon";
    expectOnScreen(menu);
    QFont bold = menu->font();
    bold.setBold(true);
    EXPECT_GT(menu->width(), QFontMetrics(bold).horizontalAdvance(menu->windowTitle()) + 60)
        << "the title \"" << text(menu->windowTitle()) << "\" would be cut";
    EXPECT_EQ(QApplication::activeWindow(), menu) << "the menu window opened under the others";
}

// zonedeck on Kitchen, sideset with its key shown whole.
TEST_F(WindowFit, ZonedeckAndSideset) {
    zonedeck::Options o;
    o.root = base_ / "";
    o.args = {QStringLiteral("/r:Kitchen")};
    o.listenAddress = QHostAddress::LocalHost;
    o.binaryPort = 0;
    o.textPort = 0;
    o.programFolder = testpaths::buildBin();
    zonedeck::TForm1 deck(o);
    expectOnScreen(&deck);

    sideset::TForm1 side(base_, {QStringLiteral("sideset"), QStringLiteral("/ChangeHashKey")}, [](const QString&) {});
    side.HashingCode->setText(QStringLiteral("0F1E2D3C4B5A69788796"));
    expectOnScreen(&side);
    const int frame = side.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, side.HashingCode);
    const QMargins margins = side.HashingCode->textMargins();
    // Two pixels of the edit's own margin on each side.
    EXPECT_GE(side.HashingCode->width() - 2 * frame - margins.left() - margins.right() - 4,
              side.HashingCode->fontMetrics().horizontalAdvance(side.HashingCode->text()))
        << "the Hash Table field cuts its key";
}

} // namespace
