/*
 * Carries the alarm and warning masks of the input extenders between the files, the form and the
 * device. SensixShow() loads them into hidden combo boxes, one item per zone, while the check
 * boxes show one extender and one zone at a time. maskText() and showMask() convert between the
 * boxes and the mask texts that files and lists hold. Ticks reach the lists through
 * decodesensix(), which Button30Click() runs before saving. Button38Click() packs the lists of the
 * chosen extender into one frame, and Button40Click() sends a command for the selected zone.
 */
#include "common/fsx.h"
#include "domora/config/extenders.h"
#include "domora/config/presence.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/config/externtab.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace fs = common::fsx;

namespace domora {

// Input 1 is CheckBox32.
std::string warningBox(int k) { return "CheckBox" + std::to_string(31 + k); }
// Extenders 1 to 5 use ComboBox67 to 71 for alarms and 73 to 77 for warnings. Number 66 is the
// zone picker of this page and 72 the zone box of the external controller's tab, so the offsets
// cannot be moved freely.
std::string alarmList(int extender) { return "ComboBox" + std::to_string(66 + extender); }
std::string warningList(int extender) { return "ComboBox" + std::to_string(72 + extender); }

namespace {

fs::path aliasesDir(const fs::path& base) { return common::findCaseInsensitive(base, "devices aliases"); }
std::string alarmFile(int n) { return "Sensix " + std::to_string(n) + ".ext"; }
std::string warningFile(int n) { return "Sensix " + std::to_string(n) + "w.ext"; }
const char* const kZonesFile = "Sensix zones.ext";

} // namespace

ExtenderLists readExtenderLists(const fs::path& base) {
    const fs::path dir = aliasesDir(base);
    ExtenderLists l;
    std::vector<std::string> names{kZonesFile};
    for (int n = 1; n <= EXTENDERS; ++n) {
        names.push_back(alarmFile(n));
        names.push_back(warningFile(n));
    }
    bool all = true;
    // One that cannot be looked at is read, and its reading says why.
    for (const std::string& f : names)
        all = all && presence(common::findCaseInsensitive(dir, f)) != Presence::Absent;
    // One absent file puts the whole set on defaults, even if the others hold data: 28 zone names,
    // "0" to "25" and two "-", and for each extender as many texts of 32 zeros. Nothing is written
    // to disk here.
    if (!all) {
        for (int z = 0; z <= 25; ++z) l.zones.push_back(std::to_string(z));
        l.zones.push_back("-");
        l.zones.push_back("-");
        for (int n = 1; n <= EXTENDERS; ++n)
            l.alarms[static_cast<std::size_t>(n)] = l.warnings[static_cast<std::size_t>(n)] =
                std::vector<std::string>(l.zones.size(), std::string(32, '0'));
        return l;
    }
    auto read = [&dir](const std::string& f) {
        // An unreadable file becomes an empty list; extenderFrame() refuses such a mask list for
        // having too few zones.
        return common::readLines(common::findCaseInsensitive(dir, f)).value_or(std::vector<std::string>{});
    };
    l.zones = read(kZonesFile);
    for (int n = 1; n <= EXTENDERS; ++n) {
        l.alarms[static_cast<std::size_t>(n)] = read(alarmFile(n));
        l.warnings[static_cast<std::size_t>(n)] = read(warningFile(n));
    }
    return l;
}

// Stops at the first file that fails and returns its error. The files before it then hold the new
// lists and the later ones still the old.
std::string saveExtenderLists(const fs::path& base, const ExtenderLists& l) {
    const fs::path dir = aliasesDir(base);
    auto write = [&dir](const std::string& f, const std::vector<std::string>& lines) {
        return common::writeLines(common::findCaseInsensitive(dir, f), lines, common::Durability::Durable).error;
    };
    if (auto e = write(kZonesFile, l.zones); !e.empty()) return e;
    for (int n = 1; n <= EXTENDERS; ++n) {
        if (auto e = write(alarmFile(n), l.alarms[static_cast<std::size_t>(n)]); !e.empty()) return e;
        if (auto e = write(warningFile(n), l.warnings[static_cast<std::size_t>(n)]); !e.empty()) return e;
    }
    return {};
}

std::string maskText(const std::map<std::string, bool>& checks, bool warning) {
    // Three fixed zeros, then the inputs from the highest down, so input 1 is the last character.
    // A box missing from the map counts as not ticked.
    std::string t = "000";
    for (int k = EXTENDER_INPUTS; k >= 1; --k) {
        const auto it = checks.find(warning ? warningBox(k) : extenderBox(k));
        t += it != checks.end() && it->second ? '1' : '0';
    }
    return t;
}

void showMask(std::map<std::string, bool>& checks, const std::string& text, bool warning) {
    // A short warning text leaves its boxes as they are, whereas a short alarm text is filled up
    // with zeros at the end, so an empty one clears the alarm boxes.
    if (warning && text.size() < 32) return;
    std::string t = text;
    if (t.size() < 32) t.resize(32, '0');
    for (int k = 1; k <= EXTENDER_INPUTS; ++k) {
        // Input k sits k characters from the end, the reverse of maskText(): input 1 is read at
        // index 31. A character other than '0' or '1' leaves its box alone.
        const char c = t[static_cast<std::size_t>(32 - k)];
        if (c == '1' || c == '0') checks[warning ? warningBox(k) : extenderBox(k)] = c == '1';
    }
}

// The first character is the highest bit: "00000101" gives 5. A text of another length gives 0,
// which is how extenderFrame() fills the bytes a short mask does not cover.
std::uint8_t charfrombinstring(const std::string& eight) {
    if (eight.size() != 8) return 0;
    std::uint8_t b = 0;
    for (char c : eight) b = static_cast<std::uint8_t>((b << 1) | (c == '1' ? 1 : 0));
    return b;
}

std::optional<std::vector<std::uint8_t>> extenderFrame(int h, int l, int extender,
                                                       const std::vector<std::string>& alarms,
                                                       const std::vector<std::string>& warnings, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (extender < 1 || extender > EXTENDERS) return fail("extender " + std::to_string(extender) + " is not 1 to 5");
    // Longer lists are fine, such as the 28 default entries; the zones past MASK_ZONES are not
    // sent.
    if (alarms.size() < MASK_ZONES || warnings.size() < MASK_ZONES)
        return fail("the masks of extender " + std::to_string(extender) + " have fewer than 25 zones");
    // Five header bytes, then ten bytes a zone: four of the alarm mask, a 255, four of the warning
    // mask, a 255. Zone z starts at 5 + 10 * z, so 25 zones fill bytes 5 to 254 and the last three
    // keep the 255 set here.
    std::vector<std::uint8_t> f(258, 255);
    f[0] = 254;
    f[1] = static_cast<std::uint8_t>(h);
    f[2] = static_cast<std::uint8_t>(l);
    f[3] = 251;
    // Extender 1 is 'a', extender 5 is 'e'.
    f[4] = static_cast<std::uint8_t>('a' + extender - 1);
    auto put = [&f](std::size_t at, const std::string& mask) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Lowest byte first: the last eight characters.
            const std::size_t from = 24 - 8 * i;
            f[at + i] = charfrombinstring(from < mask.size() ? mask.substr(from, 8) : std::string());
        }
        f[at + 4] = 255;
    };
    for (std::size_t z = 0; z < MASK_ZONES; ++z) {
        put(5 + 10 * z, alarms[z]);
        put(10 + 10 * z, warnings[z]);
    }
    return f;
}

// The braces make a string of exactly five characters. Zone 0 is sent as 'a', zone 25 as 'z'.
std::string zoneCommand(int zone) { return std::string{'\xFC', static_cast<char>('a' + zone), '\xFF', '\xFF', '\xFF'}; }

// --- the form -------------------------------------------------------------------

void TZonar::buildExtenderWidgets(QWidget* page) {
    auto* gl = qobject_cast<QGridLayout*>(page->layout());
    if (!gl) return;
    for (int k = 1; k <= EXTENDER_INPUTS; ++k) {
        // The alarm boxes are looked up on the page by name and just registered, while the warning
        // boxes are created here.
        if (auto* named = page->findChild<QCheckBox*>(QString::fromStdString(extenderBox(k))))
            checks_[extenderBox(k)] = named;
        auto* c = new QCheckBox(page);
        c->setObjectName(QString::fromStdString(warningBox(k)));
        checks_[warningBox(k)] = c;
        // Ten boxes to a column, every second column from 6 on: input 1 is at row 1, column 6, and
        // input 11 at row 1, column 8.
        gl->addWidget(c, 1 + (k - 1) % 10, (k - 1) / 10 * 2 + 6);
    }
    gl->addWidget(addCombo(page, "ComboBox66", false), 12, 0, 1, 2);
    // These combo boxes stay hidden; they serve as storage, item z holding the mask of zone z.
    for (int n = 1; n <= EXTENDERS; ++n) {
        addCombo(page, alarmList(n), false)->setVisible(false);
        addCombo(page, warningList(n), false)->setVisible(false);
    }
    // activated is emitted for a choice by the user, not for an index set by code, so refreshing
    // the form does not run this handler again.
    connect(combo("ComboBox66"), &QComboBox::activated, this, [this] {
        collect();
        ComboBox66Change();
    });
    const std::pair<const char*, const char*> buttons[] = {
        {"Button30", "Update Local"},         {"Button38", "Program Extenders"},   {"Button40", "Activate Zone"},
        {"Button36", "Select All Alarms"},    {"Button37", "Deselect All Alarms"}, {"Button41", "Select All Warnings"},
        {"Button42", "Deselect All Warnings"}};
    int r = 13;
    for (const auto& [name, text] : buttons) {
        auto* b = new QPushButton(text, page);
        b->setObjectName(name);
        gl->addWidget(b, r++, 0, 1, 2);
    }
    // Finds the button by its object name, so the loop above has to run first. Each handler runs
    // inside guarded() and after collect().
    auto on = [this, page](const char* name, auto handler) {
        connect(page->findChild<QPushButton*>(name), &QPushButton::clicked, this, [this, handler] {
            guarded("Input extenders: ", [this, handler] {
                collect();
                handler();
            });
        });
    };
    on("Button30", [this] { Button30Click(); });
    on("Button38", [this] { Button38Click(); });
    on("Button40", [this] { Button40Click(); });
    on("Button36", [this] { selectAll(false, true); });
    on("Button37", [this] { selectAll(false, false); });
    on("Button41", [this] { selectAll(true, true); });
    on("Button42", [this] { selectAll(true, false); });
    // Opening the page reads the files anew, so masks not saved with Button30 are replaced by the
    // stored ones.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) {
        if (PageControl1->widget(i) && PageControl1->widget(i)->objectName() == "Sensix") {
            collect();
            SensixShow();
        }
    });
}

void TZonar::SensixShow() {
    const ExtenderLists l = readExtenderLists(g_.path);
    model.box("ComboBox66").items = l.zones;
    for (int n = 1; n <= EXTENDERS; ++n) {
        model.box(alarmList(n)).items = l.alarms[static_cast<std::size_t>(n)];
        model.box(warningList(n)).items = l.warnings[static_cast<std::size_t>(n)];
    }
    model.box("ComboBox66").setIndex(0);
    if (chosenExtender() != 1) {
        if (auto* rb = findChild<QRadioButton*>("RadioButton1")) rb->setChecked(true);
        showModel();
        RadioButton1Click(1);
    } else {
        ComboBox66Change();
    }
    showModel();
    // The external controller's zone box names the same zones.
    QComboBox* zones = externTab->ComboBox72;
    {
        // Keeps clearing and refilling from triggering the slots connected to this box.
        QSignalBlocker block(zones);
        zones->clear();
        for (const std::string& z : l.zones) zones->addItem(common::fromCp1250(z));
        // Preselects the second zone; with one entry or none, nothing is selected.
        zones->setCurrentIndex(zones->count() > 1 ? 1 : -1);
    }
}

// The lists of all extenders move to the zone, not just those of the chosen one. With no extender
// chosen they still move, but the check boxes keep their state.
void TZonar::showExtenderMasks() {
    const int zone = model.box("ComboBox66").index;
    for (int n = 1; n <= EXTENDERS; ++n) {
        model.box(alarmList(n)).setIndex(zone);
        model.box(warningList(n)).setIndex(zone);
    }
    const int x = chosenExtender();
    if (x < 1) return;
    showMask(model.checks, model.box(alarmList(x)).text, false);
    showMask(model.checks, model.box(warningList(x)).text, true);
}

void TZonar::ComboBox66Change() {
    showExtenderMasks();
    showModel();
}

// The way back from showExtenderMasks(): stores the ticks as the mask of the chosen extender and
// zone, and does nothing when either is not chosen. A list too short to have the zone is skipped,
// not extended.
void TZonar::decodesensix() {
    const int x = chosenExtender(), zone = model.box("ComboBox66").index;
    if (x < 1 || zone < 0) return;
    for (bool warning : {false, true}) {
        Box& b = model.box(warning ? warningList(x) : alarmList(x));
        if (zone >= static_cast<int>(b.items.size())) continue;
        b.items[static_cast<std::size_t>(zone)] = maskText(model.checks, warning);
        // Selects the row again after its item changed, because showExtenderMasks() reads the
        // box's text and not its items.
        b.setIndex(zone);
    }
}

void TZonar::Button30Click() {
    // Has to come first: the ticks on screen are not yet in the lists that are saved below. It
    // covers the one extender and zone shown.
    decodesensix();
    ExtenderLists l;
    l.zones = model.box("ComboBox66").items;
    for (int n = 1; n <= EXTENDERS; ++n) {
        l.alarms[static_cast<std::size_t>(n)] = model.box(alarmList(n)).items;
        l.warnings[static_cast<std::size_t>(n)] = model.box(warningList(n)).items;
    }
    if (const std::string e = saveExtenderLists(g_.path, l); !e.empty())
        admem("Error saving the input extender masks: " + e, LineColor::Red);
    showModel();
}

// Sends the masks as the hidden lists hold them. Ticks not yet stored by decodesensix() are not
// part of the frame, as this method does not call it.
void TZonar::Button38Click() {
    if (model.wasadrh <= 0) return;
    hooks_.autoQuery(TimerMode::Stop, 0);
    const int x = chosenExtender();
    std::string error;
    const auto frame = x < 1 ? std::nullopt
                             : extenderFrame(model.wasadrh, model.wasadrl, x, model.box(alarmList(x)).items,
                                             model.box(warningList(x)).items, &error);
    if (!frame) {
        admem("Program Extenders: " + (x < 1 ? std::string("no extender chosen") : error) + ", nothing sent",
              LineColor::Red);
        // Polling was stopped above and no upload follows on this path, so it is restarted here.
        hooks_.autoQuery(TimerMode::Start, 5100);
        return;
    }
    // A single frame the device takes as it comes: the owner sends it and
    // restarts polling after it.
    UploadJob job = jobFor("extender " + std::to_string(x) + " masks");
    job.blocks.push_back(*frame);
    job.acknowledged = false;
    job.pollingDuring = job.pollingAfter = job.pollingAfterFailure = 5100;
    startUpload(std::move(job));
}

void TZonar::Button40Click() {
    hooks_.autoQuery(TimerMode::Stop, 0);
    const int zone = model.box("ComboBox66").index;
    // Without a selected zone or a device address no command goes out.
    if (zone >= 0 && model.wasadrh > 0) hooks_.runCommand(model.wasadrh, model.wasadrl, zoneCommand(zone));
    hooks_.autoQuery(TimerMode::Stop, 3507);
}

// Changes the check boxes alone; the mask lists keep their old texts until decodesensix() runs.
void TZonar::selectAll(bool warning, bool on) {
    for (int k = 1; k <= EXTENDER_INPUTS; ++k) model.check(warning ? warningBox(k) : extenderBox(k)) = on;
    showModel();
}

} // namespace domora
