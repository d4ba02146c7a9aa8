// nodeplandrive: works nodeplan's real windows for the demo, where nobody
// sits at a display. It runs the program's own code (the same App that
// nodeplan and its copy sendrail build), clicks and types into the controls
// a user would use, and prints one plain line per step on stdout.
//   nodeplandrive upload <code> <output> <new name> <event> <hour> <minute>
//     the main window for the device: "Advanced Configuration", a new name
//     for output <output> on the page that names the outputs, <event> added to the
//     scheduler at <hour>:<minute> through the Event Creator, then "Save and
//     Upload Settings"; waits for the upload to end
//   nodeplandrive edit <code> <output> <new name> <event> <hour> <minute>
//     the same edits without the upload
//   nodeplandrive save <code>
//     the main window for the device as it is, "Save and Upload Settings";
//     waits for the upload to end
//   nodeplandrive remove <code> <row>
//     the scheduler page for the device, row <row> chosen and "Remove Item"
//     from the page's menu, which saves the rows left
//   nodeplandrive send <code> <event>
//     sendrail's window (switch /EventsOnly) for the device: <event> chosen,
//     "Run Now", and the status bar's answer
// Runs in the installation's bin/ folder, as the programs do.
#include "common/basedir.h"
#include "common/calendarrows.h"
#include "nodeplan/app/app.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/pages/scheduler.h"
#include "nodeplan/start/build.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString& why) {
    say(QStringLiteral("failed: ") + why);
    return 1;
}

// Runs the event loop until `done` holds; false after `limitMs`.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// As a user picks an item: the box's own "activated" follows.
bool choose(QComboBox* box, const QString& text) {
    const int at = box->findText(text, Qt::MatchFixedString);
    if (at < 0) return false;
    box->setCurrentIndex(at);
    emit box->activated(at);
    return true;
}

// nodeplan started on this installation with `args`, keeping the messages
// it shows.
struct Session {
    explicit Session(const QStringList& args)
        : app(common::currentBaseDirectory(), args, nodeplan::thisBuild(), [this](const QString& m) { messages << m; }) {
        app.start();
    }
    QStringList messages;
    nodeplan::App app;
};

// Presses "Save and Upload Settings", the real button, and waits for the
// upload to end. Whether it ended, or nothing when it did not end in time;
// the messages nodeplan showed are said either way.
std::optional<bool> saveAndUpload(nodeplan::App& app, const QStringList& messages) {
    bool finished = false;
    QObject::connect(&app.uploader(), &nodeplan::link::Uploader::uploadFinished, [&] { finished = true; });
    say(QStringLiteral("pressing \"Save and Upload Settings\""));
    app.form().SaveSettings->click();
    if (!waitUntil([&] { return finished || !messages.isEmpty(); }, 90000)) {
        fail(QStringLiteral("the upload did not end"));
        return std::nullopt;
    }
    for (const QString& m : messages) say(QStringLiteral("message: ") + m);
    return finished;
}

int upload(const QStringList& a, bool press) {
    if (a.size() != 7) return fail(a[0] + QStringLiteral(" <code> <output> <new name> <event> <hour> <minute>"));
    Session session({QStringLiteral("/a:") + a[1]});
    auto& [messages, app] = session;
    auto& f = app.form();
    f.activate();
    // "Advanced Configuration" unlocks the name edits. After start-up the box
    // of this controller kind shows ticked while the edits stay locked, so
    // the tick is taken off and set again, as a user would.
    if (f.ModificationEnabled->isChecked()) f.ModificationEnabled->click();
    f.ModificationEnabled->click();

    // The output names: a click on the output's name, the new name typed.
    const int output = a[2].toInt();
    if (output < 1 || output > static_cast<int>(f.outputs->Roller.size()))
        return fail(QStringLiteral("no such output"));
    QLabel* label = f.outputs->Roller[static_cast<std::size_t>(output - 1)];
    const QString before = label->text();
    // The page that holds the output names differs between controller kinds.
    QString page;
    for (int i = 0; i < f.PageControl1->count(); ++i)
        if (f.PageControl1->widget(i)->isAncestorOf(label)) {
            f.PageControl1->setCurrentIndex(i);
            page = f.PageControl1->tabText(i);
        }
    QTest::mouseClick(label, Qt::LeftButton);
    if (!f.outputs->RollerNameChange->isEnabled()) return fail(QStringLiteral("the output name cannot be edited"));
    f.outputs->RollerNameChange->setText(a[3]);
    say(QStringLiteral("output %1 renamed from \"%2\" to \"%3\" on the page \"%4\"")
            .arg(output)
            .arg(before, label->text(), page));

    // The scheduler page: its first row, filled by the Event Creator's
    // "Add To Scheduler" with the event at the hour and minute.
    f.PageControl1->setCurrentWidget(f.Scheduler);
    f.scheduler->loadschedulerrows();
    f.scheduler->evtab->setCurrentCell(1, common::cal_Event_Name);
    auto& evc = app.eventCreator();
    evc.show();
    // The device chosen again: its event lists with the output's new name.
    choose(evc.DeviceName, evc.DeviceName->itemText(0));
    if (!choose(evc.EventToRun, a[4])) {
        QStringList have;
        for (int i = 0; i < evc.EventToRun->count() && i < 8; ++i) have << evc.EventToRun->itemText(i);
        return fail(QStringLiteral("no event \"%1\" in the Event Creator (%2: %3)")
                        .arg(a[4])
                        .arg(evc.DeviceName->currentText(), have.join(", ")));
    }
    evc.schedule->hour->setCurrentIndex(a[5].toInt());
    evc.schedule->min->setCurrentIndex(a[6].toInt());
    evc.AddToScheduler->click();
    const QString row = f.scheduler->cell(1, common::cal_Event_Name);
    if (row != a[4]) return fail(QStringLiteral("the scheduler row holds \"%1\"").arg(row));
    say(QStringLiteral("scheduler row 1: \"%1\" every day at %2 (%3)")
            .arg(row, f.scheduler->cell(1, common::cal_Time), f.scheduler->cell(1, common::cal_Direct_Event)));

    if (!press) return 0;
    const auto finished = saveAndUpload(app, messages);
    if (!finished) return 1;
    for (const QString& l : f.Memo1->toPlainText().split(QLatin1Char('\n')))
        if (l.contains(QLatin1String("pload"))) say(QStringLiteral("log: ") + l.trimmed());
    return *finished ? 0 : 1;
}

int save(const QStringList& a) {
    if (a.size() != 2) return fail(QStringLiteral("save <code>"));
    Session session({QStringLiteral("/a:") + a[1]});
    auto& [messages, app] = session;
    app.form().activate();
    const auto finished = saveAndUpload(app, messages);
    if (!finished) return 1;
    say(*finished ? QStringLiteral("upload ended") : QStringLiteral("no upload"));
    return *finished ? 0 : 1;
}

int remove(const QStringList& a) {
    if (a.size() != 3) return fail(QStringLiteral("remove <code> <row>"));
    Session session({QStringLiteral("/a:") + a[1]});
    auto& [messages, app] = session;
    auto& f = app.form();
    f.activate();
    f.PageControl1->setCurrentWidget(f.Scheduler);
    f.scheduler->loadschedulerrows();
    const int row = a[2].toInt();
    if (row < 1 || f.scheduler->cell(row, common::cal_Event_Name).isEmpty())
        return fail(QStringLiteral("no scheduler row %1").arg(a[2]));
    f.scheduler->evtab->setCurrentCell(row, common::cal_Event_Name);
    say(QStringLiteral("removing scheduler row %1 \"%2\"").arg(row).arg(f.scheduler->cell(row, common::cal_Event_Name)));
    f.scheduler->RemoveItem1->trigger();
    for (const QString& m : messages) say(QStringLiteral("message: ") + m);
    say(QStringLiteral("scheduler saved"));
    return messages.isEmpty() ? 0 : 1;
}

int send(const QStringList& a) {
    if (a.size() != 3) return fail(QStringLiteral("send <code> <event>"));
    Session session({QStringLiteral("/EventsOnly"), QStringLiteral("/a:") + a[1]});
    auto& [messages, app] = session;
    auto& evc = app.eventCreator();
    if (!waitUntil([&] { return evc.isVisible(); }, 10000)) return fail(QStringLiteral("no Event Creator window"));
    choose(evc.DeviceName, evc.DeviceName->itemText(0));
    if (!choose(evc.EventToRun, a[2])) return fail(QStringLiteral("no event \"%1\" in the Event Creator").arg(a[2]));
    say(QStringLiteral("\"%1\" chosen in the window \"%2\"; pressing \"Run Now\"").arg(a[2], evc.windowTitle()));
    evc.RunNow->click();
    QString answer;
    waitUntil(
        [&] {
            answer = evc.panels[0]->text();
            return answer.startsWith(QLatin1String("Event Sent")) || answer.startsWith(QLatin1String("Error"));
        },
        30000);
    for (const QString& m : messages) say(QStringLiteral("message: ") + m);
    say(QStringLiteral("status bar: ") + answer);
    return answer.startsWith(QLatin1String("Event Sent")) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    qt.setQuitOnLastWindowClosed(false);
    QStringList a = qt.arguments();
    a.removeFirst();
    if (!a.isEmpty() && (a[0] == QLatin1String("upload") || a[0] == QLatin1String("edit")))
        return upload(a, a[0] == QLatin1String("upload"));
    if (!a.isEmpty() && a[0] == QLatin1String("save")) return save(a);
    if (!a.isEmpty() && a[0] == QLatin1String("remove")) return remove(a);
    if (!a.isEmpty() && a[0] == QLatin1String("send")) return send(a);
    return fail(QStringLiteral("nodeplandrive upload|edit|save|remove|send ..."));
}
