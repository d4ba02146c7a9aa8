/*
 * Lets the user fill a grid of scheduled events through pop-up menus and keeps the rows on disk
 * for each device. A double click goes to update_col, which remembers the cell in rownr and colnr
 * and opens a menu; the choice arrives later in calendaritemClick or eventClick, which write to
 * the remembered row and set calendarchanged. Edits stay in the grid until update_except saves the
 * rows and loads them again through update_caption. TabSheet1Show has to run first: until then
 * disableeventtab and calendarvisible turn away the cell signals and the menu choices.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/config/calendar.h"

#include "common/calendargrid.h"
#include "common/calendarrows.h"
#include "common/codepage.h"
#include "common/hex.h"
#include "common/text.h"
#include "domora/bus/codec.h"
#include "domora/config/zonar_form.h"
#include "domora/core/messages.h"

#include <QAction>
#include <QDate>
#include <QGridLayout>
#include <QMenu>
#include <QTableWidget>

namespace domora {

namespace fs = common::fsx;
using namespace common;

namespace {

// Item 0 is "Cancel", so 63 items are left for captions. The longest list, the minutes, needs 62:
// "*", 0 to 59 and "*" again.
constexpr int kValueItems = 64;
// The "--" item and events 0 to 49 make up the first 51 entries, so event 50 is the first to carry
// the column mark.
constexpr int kEventsPerColumn = 51;
constexpr int kMaxEvents = 1000;

QString qs(const std::string& cp1250) { return fromCp1250(cp1250); }

// The columns of width 0 are not picked by the user: updatetime, updatedate and eventClick fill
// them from the other choices.
int widthOf(int col) {
    switch (col) {
    case cal_Idx: return 30;
    case cal_Time:
    case cal_Date:
    case cal_Signal_State:
    case cal_Signal_ID:
    case cal_Signal_Name:
    case cal_Device_Type:
    case cal_Options:
    case cal_Under:
    case cal_Over: return 0;
    case cal_Event_Name: return 300;
    case cal_Direct_Event: return 140;
    default: return 35;
    }
}

// Text already as long as `width` is left alone, so "7" becomes "07" while "**" and "****" pass
// unchanged.
QString pad(QString text, int width) {
    while (text.size() < width) text.prepend(QLatin1Char('0'));
    return text;
}

} // namespace

CalendarTab::CalendarTab(TZonar& form, QWidget* page, fs::path base)
    : QObject(page), form_(form), base_(std::move(base)) {
    evtab = newCalendarGrid(page);
    evtab->setContextMenuPolicy(Qt::CustomContextMenu);
    if (auto* grid = qobject_cast<QGridLayout*>(page->layout())) grid->addWidget(evtab, 0, 0);

    Calendar = new QMenu(evtab);
    Calendar->setObjectName(QStringLiteral("Calendar"));
    // The items are made and connected once; minpop only changes their captions and visibility for
    // each column.
    for (int i = 0; i < kValueItems; ++i) {
        QAction* a = Calendar->addAction(i == 0 ? QStringLiteral("Cancel") : QString());
        connect(a, &QAction::triggered, this, [this, a] { calendaritemClick(a); });
    }
    evlist = new QMenu(evtab);
    evlist->setObjectName(QStringLiteral("evlist"));
    calendaractions = new QMenu(evtab);
    calendaractions->setObjectName(QStringLiteral("calendaractions"));
    QAction* remove = calendaractions->addAction(QStringLiteral("Remove Item"));
    remove->setObjectName(QStringLiteral("RemoveItem1"));
    connect(remove, &QAction::triggered, this, [this] { RemoveItem1Click(); });
    QAction* update = calendaractions->addAction(QStringLiteral("Update Data"));
    update->setObjectName(QStringLiteral("UpdateData1"));
    connect(update, &QAction::triggered, this, [this] { UpdateData1Click(); });

    connect(evtab, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popup(calendaractions, evtab->viewport()->mapToGlobal(p)); });
    // While the tab is not shown, rownr and colnr keep their values, so changes to the current
    // cell cannot move the target of an edit.
    connect(evtab, &QTableWidget::currentCellChanged, this, [this](int row, int col) {
        if (disableeventtab) return;
        rownr = row;
        colnr = col;
    });
    connect(evtab, &QTableWidget::cellEntered, this, [this](int row, int col) {
        if (disableeventtab) return;
        // The centre of the cell under the mouse is kept because minpop opens its menu there.
        const QRect r = evtab->visualItemRect(evtab->item(row, col));
        posx = r.center().x();
        posy = r.center().y();
    });
    // Asking for a cell's value is what editing it would be.
    connect(evtab, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
        if (!disableeventtab) update_col(col, row);
    });
    addCalendarGridItems(evtab);
}

QString CalendarTab::cell(int row, int col) const { return calendarGridCell(evtab, row, col); }

void CalendarTab::setCell(int row, int col, const QString& text) { setCalendarGridCell(evtab, row, col, text); }

void CalendarTab::popup(QMenu* menu, QPoint at) { menu->popup(at); }

std::string CalendarTab::update_caption() {
    // domora only reads the captions: nodeplan writes the standard file.
    const auto captions = readCalendarCaptions(base_);
    // The captions come first because their number is passed to readCalendarRows. An error here or
    // in the rows returns before the grid is touched, so it keeps its old content.
    if (!captions) {
        std::error_code ec;
        // A failed check is not taken for a missing file: only a clean "does not exist" adds the
        // hint about nodeplan.
        const bool missing = !common::fsx::exists(calendarCaptionsFile(base_), ec) && !ec;
        return "Cannot read " + common::shownPath(calendarCaptionsFile(base_)) +
               (missing ? ": the file is missing (nodeplan writes it)" : "");
    }
    CalendarRows loaded;
    // With no device selected `loaded` stays empty, which shows a grid without events and is no
    // error.
    if (!form_.devadrcombained.empty()) loaded = readCalendarRows(base_, form_.devadrcombained, captions->size(), 256);
    if (!loaded.error.empty()) return loaded.error;
    showCalendarCaptions(evtab, *captions, widthOf);
    showCalendarRows(evtab, loaded.rows);
    return {};
}

std::string CalendarTab::update_except(int ind) {
    calendarchanged = false;
    // Captions and rows are both read from the grid before update_caption below replaces its
    // content.
    const std::vector<std::string> captions = calendarGridCaptions(evtab);
    const std::vector<CalendarRow> rows = calendarGridRows(evtab, ind);
    std::string error;
    if (form_.devadrcombained.empty())
        error = "no device selected";
    else if (IoResult w = writeCalendarRows(base_, form_.devadrcombained, rows, captions); !w)
        error = w.error;
    if (!error.empty()) admem("Error saving the calendar: " + error, LineColor::Red);
    // The reload also follows a failed save, so the grid then shows what the files hold. The save
    // error is the one returned; a load error counts only when saving went well.
    if (const std::string e = update_caption(); !e.empty() && error.empty()) error = e;
    calendarchanged = false;
    return error;
}

void CalendarTab::update_col(int acol, int arow) {
    // Stored before a menu opens, because the choice is written to this cell long after this call
    // has returned.
    colnr = acol;
    rownr = arow;
    // Row 0 takes no values; events start at row 1.
    if (!calendarvisible || arow < 1) return;
    switch (acol) {
    case cal_Event_Name:
    case cal_Direct_Event: eventlist(); break;
    case cal_Hour:
        minpop(QStringLiteral("*"), 0, 23);
        // popup() does not wait for a choice, so this works on the values the row has now. The
        // chosen value is worked in by calendaritemClick.
        updatetime();
        break;
    case cal_Minute:
        minpop(QStringLiteral("*"), 0, 59);
        updatetime();
        break;
    case cal_Year: {
        // Years are kept without the century: in 2030 the menu offers 30 to 50.
        const int y = QDate::currentDate().year() - 2000;
        minpop(QStringLiteral("*"), y, y + 20);
        updatedate();
        break;
    }
    case cal_Month:
        minpop(QStringLiteral("*"), 1, 12);
        updatedate();
        break;
    case cal_Day:
        minpop(QStringLiteral("*"), 1, 31);
        updatedate();
        break;
    case cal_DOW:
        minpop(QStringLiteral("*"), 1, 7);
        updatedate();
        break;
    default: break;
    }
}

// Offers `any`, the numbers from `from` to `too`, and `any` once more at the end. For the hours
// that is 26 captions in items 1 to 26; the remaining items are hidden. Caption k sits in item k +
// 1, since item 0 stays out of use.
void CalendarTab::minpop(const QString& any, int from, int too) {
    const auto items = Calendar->actions();
    items[0]->setVisible(false);
    QStringList captions{any};
    // The bound leaves room for the closing `any`, so the captions never outnumber the items.
    for (int v = from; v <= too && captions.size() < kValueItems - 2; ++v) captions << QString::number(v);
    captions << any;
    const QString current = cell(rownr, colnr);
    Calendar->setDefaultAction(nullptr);
    for (int i = 1; i < items.size(); ++i) {
        const bool shown = i - 1 < captions.size();
        items[i]->setVisible(shown);
        items[i]->setText(shown ? captions[i - 1] : QString());
        // The later match wins, so a cell holding "*" marks the last item as the default, not the
        // first.
        if (shown && captions[i - 1] == current) Calendar->setDefaultAction(items[i]);
    }
    popup(Calendar, form_.mapToGlobal(QPoint(posx, posy)));
}

void CalendarTab::calendaritemClick(QAction* item) {
    if (!calendarvisible) return;
    // Qt marks keyboard shortcuts with "&" in a caption; it must not get into the cell.
    setCell(rownr, colnr, item->text().remove(QLatin1Char('&')));
    calendarchanged = true;
    // Both texts are rebuilt whichever column was changed, so neither can lag behind its parts.
    updatetime();
    updatedate();
    evtab->viewport()->update();
}

// An empty part counts as "*": hour 7 with no minute gives "07:**".
void CalendarTab::updatetime() {
    auto part = [this](int col) {
        const QString v = cell(rownr, col);
        return pad(v.isEmpty() || v == QLatin1String("*") ? QStringLiteral("**") : v, 2);
    };
    setCell(rownr, cal_Time, part(cal_Hour) + QLatin1Char(':') + part(cal_Minute));
}

// Day 5, any month, year 30 and weekday 3 give "05-***-30 (03)". The placeholders are longer than
// 2 characters for all parts but the day, and pad() leaves them so.
void CalendarTab::updatedate() {
    auto part = [this](int col, const char* none) {
        const QString v = cell(rownr, col);
        return pad(v.isEmpty() || v == QLatin1String("*") ? QString::fromLatin1(none) : v, 2);
    };
    setCell(rownr, cal_Date,
            part(cal_Day, "**") + QLatin1Char('-') + part(cal_Month, "***") + QLatin1Char('-') +
                part(cal_Year, "****") + QStringLiteral(" (") + part(cal_DOW, "****") + QLatin1Char(')'));
}

void CalendarTab::eventlist() {
    // A filled menu is reused until TabSheet1Show clears it. With fewer than two events it has
    // under 3 items and is built anew on each call.
    if (evlist->actions().size() < 3) {
        evlist->clear();
        QAction* none = evlist->addAction(QStringLiteral("--"));
        none->setObjectName(QStringLiteral("EvtList"));
        connect(none, &QAction::triggered, this, [this, none] { eventClick(none); });
        const auto& names = form_.model.box("evntname").items;
        const int count = std::min<int>(static_cast<int>(names.size()), kMaxEvents);
        for (int i = 0; i < count; ++i) {
            QAction* a = evlist->addAction(qs(names[static_cast<std::size_t>(i)]));
            // eventClick reads the catalogue index back from this name, so the prefix must stay 7
            // characters long.
            a->setObjectName(QStringLiteral("EvtList%1").arg(i));
            // Qt lays the columns out itself; the break marks where one starts.
            a->setProperty("columnBreak", (i + 1) % kEventsPerColumn == 0);
            connect(a, &QAction::triggered, this, [this, a] { eventClick(a); });
        }
    }
    popup(evlist, QPoint(10, 10));
}

void CalendarTab::eventClick(QAction* item) {
    if (!calendarvisible) return;
    calendarchanged = true;
    evlist->setDefaultAction(item);
    const QString caption = item->text().remove(QLatin1Char('&')).trimmed();
    bool numbered = false;
    // "EvtList12" gives 12. The "--" item has nothing after the prefix, so `numbered` stays false
    // and the row is cleared below.
    const int index = item->objectName().mid(7).toInt(&numbered);
    const int r = rownr;
    if (cell(r, cal_Idx).isEmpty()) setCell(r, cal_Idx, QString::number(r));
    ZonarModel& m = form_.model;
    const auto& names = m.box("evntname").items;
    // The index is checked against the present catalogue, as the menu may have been built from an
    // earlier one. Captions of one or two characters clear the row like "--".
    if (caption.size() > 2 && numbered && index >= 0 && static_cast<std::size_t>(index) < names.size()) {
        const codec::EventLists lists{m.box("EvntID").items, m.box("EvntState").items, names};
        bus::Event5 bytes{};
        try {
            // Encoding comes before the event cells are written, so an event that cannot be
            // encoded leaves the row's previous event in place.
            bytes = codec::convert_eventcc(index, 1, std::span(&lists, 1));
        } catch (const std::exception& e) {
            admem(std::string("Error encoding event ") + names[static_cast<std::size_t>(index)] + ": " + e.what(),
                  LineColor::Red);
            return;
        }
        const int h = m.wasadrh, l = m.wasadrl;
        // The direct event is the device's address, the five encoded bytes and three bytes of FF,
        // all in hex. The same address and bytes also go in decimal to their own columns below.
        std::string direct = hex(h) + hex(l);
        for (std::uint8_t b : bytes) direct += hex(b);
        direct += "FFFFFF";
        const auto& signalNames = m.box("SignalName").items;
        setCell(r, cal_Event_Name, qs(names[static_cast<std::size_t>(index)]));
        setCell(r, cal_Direct_Event, qs(direct));
        setCell(r, cal_Signal_State, {});
        setCell(r, cal_Signal_ID, {});
        setCell(r, cal_Signal_Name,
                static_cast<std::size_t>(index) < signalNames.size() ? qs(signalNames[static_cast<std::size_t>(index)])
                                                                     : QString());
        setCell(r, cal_AdrH, QString::number(h));
        setCell(r, cal_AdrL, QString::number(l));
        // Relies on the five columns from cal_Event_ID on being next to each other in the enum.
        for (int k = 0; k < 5; ++k) setCell(r, cal_Event_ID + k, QString::number(bytes[static_cast<std::size_t>(k)]));
        setCell(r, cal_Arg5, QStringLiteral("255"));
        setCell(r, cal_Device_Type, m.outrix() ? QStringLiteral("Outrix") : QStringLiteral("Zonar"));
        setCell(r, cal_Options, QStringLiteral("0"));
        setCell(r, cal_Under, QStringLiteral("0"));
        setCell(r, cal_Over, QStringLiteral("100"));
    } else {
        for (int c : {int(cal_Event_Name), int(cal_Direct_Event)}) setCell(r, c, {});
        // Clears by enum range, so a column placed between cal_Signal_State and cal_Arg5 is
        // emptied too. The row number in cal_Idx stays.
        for (int c = cal_Signal_State; c <= cal_Arg5; ++c) setCell(r, c, {});
    }
}

// Removing is saving without the row: the files are rewritten at once, together with all other
// pending edits.
void CalendarTab::RemoveItem1Click() { update_except(rownr); }

void CalendarTab::UpdateData1Click() { update_except(266); }

void CalendarTab::TabSheet1Show() {
    disableeventtab = false;
    calendarvisible = true;
    evtab->setEnabled(true);
    // Forces eventlist to build the menu from the catalogue of the device now selected.
    evlist->clear();
    if (const std::string e = update_caption(); !e.empty()) admem("Error loading the calendar: " + e, LineColor::Red);
    admem("tabsheet show");
}

void CalendarTab::TabSheet1Hide(const char* words) {
    // A second hide finds calendarvisible false and neither logs nor saves again.
    if (!calendarvisible) return;
    admem(words);
    // Pending edits are saved while the tab still counts as visible; the flags drop only
    // afterwards.
    if (calendarchanged) update_except(266);
    disableeventtab = true;
    calendarvisible = false;
}

} // namespace domora
