/*
 * Builds the configuration window in code, registers its widgets by name and keeps the values of
 * one device in a ZonarModel. collect() copies the widgets into the model and showModel() copies
 * the model back, so a handler that needs what the user typed calls collect() before it reads the
 * model. showSelected() loads the chosen entry's file and sets the tabs to suit it; Button1Click()
 * writes the model back to files. Before a save or a removal, the list entry is compared with
 * shownEntry(), the entry that the loaded values belong to. Two of the timers drive the Uploader
 * created in the constructor.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/core/filename.h"
#include "domora/config/zonar_form.h"
#include "domora/config/presence.h"

#include "common/codepage.h"
#include "common/keymaterial.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/calendar.h"
#include "domora/config/catalogue.h"
#include "domora/config/externtab.h"
#include "domora/config/image.h"
#include "domora/config/irtab.h"
#include "domora/config/layers.h"
#include "domora/config/rename_dialog.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/core/registry.h"
#include "domora/status/convert.h"
#include "domora/status/views.h"
#include "lang/comp_rw.h"
#include "platform/system.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {
namespace {

// File text is code page 1250; widgets hold Unicode.
QString qs(const std::string& s) { return common::fromCp1250(s); }
std::string ss(const QString& s) { return common::toCp1250(s); }

// Runs `fn` with true when the watched widget gets the focus, false when it
// loses it.
class FocusWatch : public QObject {
public:
    // The watch does not install itself: the caller passes it to installEventFilter(). `parent`
    // owns it, and in this file that is the watched box, so both go together.
    FocusWatch(QObject* parent, std::function<void(bool)> fn) : QObject(parent), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) fn_(true);
        if (e->type() == QEvent::FocusOut) fn_(false);
        // The base filter returns false, so the widget still handles the focus event itself after
        // `fn_` has run.
        return QObject::eventFilter(o, e);
    }

private:
    // Called without a test for empty, so it must hold a callable.
    std::function<void(bool)> fn_;
};

// The timer comes back stopped, as a direct child of `owner`; stopTimers() finds the form's timers
// by that parentage.
QTimer* timer(QObject* owner, const char* name, int ms) {
    auto* t = new QTimer(owner);
    t->setObjectName(name);
    t->setInterval(ms);
    return t;
}

// `name` becomes the object name of the tab's scroll area and the key in pages_. `caption` is the
// starting text, which FormCreate() replaces with what tabCaptions() gives for the same position.
struct TabDef {
    const char* name;
    const char* caption;
};
// The order is the tab index. buildTabs() takes widget(2) for "Outs" and FormCreate() assigns
// captions by position, so a new or moved entry shifts both.
const TabDef kTabs[] = {
    {"General", "General"},
    {"ADC", "Analog Inputs"},
    {"Outs", "Outputs"},
    {"inp", "Inputs"},
    {"ints", "Fast Inputs"},
    {"Light", "Light"},
    {"Temperature", "Temperature"},
    {"IR", "Remote Control"},
    {"Extern", "Outrix"},
    {"ExternalO", "External Devices"},
    {"Sensix", "Input Extenders"},
    {"AccessControl", "Access Control"},
    {"TabSheet1", "Calendar"},
    {"TabSheet2", ""},
    {"TabSheet3", ""},
    {"TabSheet4", ""},
};

// The box and the calibration of each analogue limit handler; inputs 2 and
// 3 correct an invalid sensor value.
int calibrationOf(const std::string& box) { return box.back() - '1'; }
// Looks at the last character alone, which is enough because the analogue boxes are numbered 1 to
// 8: "AdcH3" gives true, "AdcL1" gives false.
bool corrects(const std::string& box) { return box.back() == '2' || box.back() == '3'; }

} // namespace

// The order of the steps matters: the timers must exist before the Uploader takes two of them,
// buildTabs() must fill pages_ before the calendar asks for its page, and FormCreate() comes after
// both because it loads a device into the finished widgets.
TZonar::TZonar(Globals& g, Registry& registry, ZonarHooks hooks)
    : QWidget(nullptr), g_(g), reg_(registry), hooks_(std::move(hooks)) {
    setObjectName("Zonar");
    setWindowTitle("Zonar Configuration");
    auto* lay = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    lay->addWidget(PageControl1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    // The names "Panel0" to "Panel2" are how adcLimitChange() finds these labels again for its
    // temperature, percent and volt readouts.
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QString("Panel%1").arg(i));
        panel->setMinimumWidth(200);
        StatusBar1->addWidget(panel);
    }
    lay->addWidget(StatusBar1);
    SendCfg = timer(this, "SendCfg", 100);
    TimeOut = timer(this, "TimeOut", 1000);
    AfterRestart = timer(this, "AfterRestart", 2000);
    updatefirmware = timer(this, "updatefirmware", 1000);
    DelayTimer = timer(this, "DelayTimer", 1000);
    EepromRead = timer(this, "EepromRead", 1000);
    // The first supervision tick comes 20 s after the priming, then every 10 s.
    smsemailtimer = timer(this, "smsemailtimer", 20000);
    settimea = timer(this, "settimea", 1000);
    disablbluetooth = timer(this, "disablbluetooth", 5000);
    // The two questions about the link are lambdas and not values, so the uploader sees the state
    // of the link at the moment it asks, also in the middle of a running upload.
    uploader_ = std::make_unique<Uploader>(
        SendCfg, TimeOut,
        UploaderHooks{.withFlash = hooks_.withFlash,
                      .send = hooks_.write_bin_rs232,
                      .sendViaGateway = hooks_.write_bin_rs232_TCP,
                      .autoQuery = hooks_.autoQuery,
                      .hubFraming = [this] { return g_.hubFraming; },
                      .transparentLink = [this] { return hooks_.tcpGatewayEnabled(); },
                      .running = [this](const UploadJob* job) { markUpload(job); }});
    connect(SendCfg, &QTimer::timeout, this,
            [this] { guarded("Error uploading to the device: ", [this] { SendCfgTimer(); }); });
    connect(TimeOut, &QTimer::timeout, this,
            [this] { guarded("Error uploading to the device: ", [this] { TimeOutTimer(); }); });
    // The tick stops its own timer, so it acts once for each start, 5 s after the start at the end
    // of the constructor.
    connect(disablbluetooth, &QTimer::timeout, this, [this] {
        if (g_.debugtimer) admem("disable blue");
        disablbluetooth->stop();
    });
    buildTabs();
    calendar = new CalendarTab(*this, tabPage("TabSheet1"), g_.path);
    // Connected after the tabs are in place: adding the first tab already emits currentChanged,
    // and this handler uses `calendar`, which is created just above. A change between two other
    // tabs also ends in TabSheet1Hide(), not just leaving the calendar.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        if (PageControl1->currentWidget() && PageControl1->currentWidget()->objectName() == "TabSheet1")
            calendar->TabSheet1Show();
        else
            calendar->TabSheet1Hide("tabsheet exit");
    });
    resize(900, 640);
    takeCutUpload();
    FormCreate();
    disablbluetooth->start();
}

// The timers are child objects, which the base class deletes after this class's own members are
// gone. Stopping them first keeps a tick from reaching a destroyed uploader_ or hook.
TZonar::~TZonar() { stopTimers(); }

void TZonar::stopTimers() {
    // Takes in the form's own timers alone. A timer whose parent is some other object inside the
    // form is not stopped here.
    for (QTimer* t : findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) t->stop();
}

// Registering the box in combos_ is what ties it to the model: showModel() and collect() walk that
// map and use the same name for model.box(). Names must therefore be unique, since a second box of
// the same name would replace the first in the map and leave it out of both copies.
QComboBox* TZonar::addCombo(QWidget* parent, const std::string& name, bool editable) {
    auto* c = new QComboBox(parent);
    c->setObjectName(qs(name));
    c->setEditable(editable);
    // Event names are long; limits and states are short.
    c->setMinimumContentsLength(editable ? 16 : 8);
    // The width follows the minimum length set above and not the longest entry, so refilling a box
    // for another device does not change the layout.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combos_[name] = c;
    return c;
}

// Null for a name that was not added. Handlers that get the name as a parameter test for it; the
// calls with fixed names rely on buildTabs() having made the box.
QComboBox* TZonar::combo(const std::string& name) const {
    auto it = combos_.find(name);
    return it == combos_.end() ? nullptr : it->second;
}

QWidget* TZonar::tabPage(const std::string& name) const {
    auto it = pages_.find(name);
    return it == pages_.end() ? nullptr : it->second;
}

// The maps are searched in a fixed order, captions first, so a name held by more than one of them
// gives the captioned widget. Null when none has it.
QWidget* TZonar::named(const std::string& name) const {
    if (auto it = captioned_.find(name); it != captioned_.end()) return it->second;
    if (auto it = checks_.find(name); it != checks_.end()) return it->second;
    return combo(name);
}

// Runs once, from the constructor. Each block builds one tab or a pair of like tabs and fills
// combos_, captioned_ and checks_ on the way. The texts given to the captioned widgets are just
// starting texts, because showModel() writes the model's captions over them.
void TZonar::buildTabs() {
    std::map<std::string, QWidget*> page;
    for (const TabDef& t : kTabs) {
        auto* scroll = new QScrollArea(PageControl1);
        scroll->setObjectName(t.name);
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget(scroll);
        scroll->setWidget(inner);
        PageControl1->addTab(scroll, t.caption);
        page[t.name] = inner;
    }
    // Stored before the widgets are made, so tabPage() already answers while IrTab, ExternTab and
    // the other builders work with this form.
    pages_ = page;
    auto grid = [](QWidget* w) {
        auto* g = new QGridLayout(w);
        g->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        return g;
    };
    // The object name is read at the click and handed to GetDevName(), which looks it up among the
    // model's captions. It must therefore be the same name the widget has in captioned_.
    auto rightClick = [this](QWidget* w) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w] { GetDevName(ss(w->objectName())); });
    };
    // A renameable label goes into captioned_, so its text travels through the model and a right
    // click offers it for renaming. A plain row label stays out of the map, and showModel() leaves
    // its text alone.
    auto label = [&](QWidget* parent, const std::string& name, const std::string& text, bool renameable) {
        auto* l = new QLabel(qs(text), parent);
        l->setObjectName(qs(name));
        if (renameable) {
            captioned_[name] = l;
            rightClick(l);
        }
        return l;
    };
    auto check = [&](QWidget* parent, const std::string& name, const std::string& text) {
        auto* c = new QCheckBox(qs(text), parent);
        c->setObjectName(qs(name));
        checks_[name] = c;
        return c;
    };

    // General
    {
        QGridLayout* gl = grid(page["General"]);
        QWidget* p = page["General"];
        const std::pair<const char*, const char*> rows[] = {{"DName", "Device"},
                                                            {"DType", "Type"},
                                                            {"DAddrH", "Address High"},
                                                            {"DAddrL", "Address Low"},
                                                            {"RSspeed", "RS485 Speed"},
                                                            {"ModFreq1", "Auto Restart [min]"},
                                                            {"RCType", "Remote Type"},
                                                            {"ModFreq2", "IR2 Frequency [kHz]"},
                                                            {"ModDuty2", "IR2 Duty [%]"},
                                                            {"LVD", "Low Voltage Detection"},
                                                            {"Edit9", "BT Host"},
                                                            {"Edit10", "BT Password"},
                                                            {"DevsCount", "First Generation Devices"},
                                                            {"ComboBox14", "Movement Input"},
                                                            {"ComboBox15", "Movement Input 2"},
                                                            {"ComboBox17", "Light Level"},
                                                            {"ComboBox18", "Time [s]"}};
        int r = 0;
        for (const auto& [name, text] : rows) {
            gl->addWidget(label(p, std::string("Label_") + name, text, false), r, 0);
            // The device list and the remote type are fixed choices; the other boxes of this tab
            // also take typed text that is no entry of theirs.
            const bool editable = std::string(name) != "DName" && std::string(name) != "RCType";
            gl->addWidget(addCombo(p, name, editable), r++, 1);
        }
        gl->addWidget(check(p, "ViaComm", "Via Communication Module"), r++, 1);
        gl->addWidget(check(p, "AutoStat", "Auto Status Send"), r++, 1);
        gl->addWidget(check(p, "CheckBox1", "Temperature"), r++, 1);
        gl->addWidget(check(p, "CheckBox2", "Outrix"), r++, 1);
        const std::pair<const char*, const char*> buttons[] = {{"Button1", "Save Settings and Update"},
                                                               {"Button2", "Set BT Module"},
                                                               {"Button3", "Reset"},
                                                               {"Button4", "Remove Device"},
                                                               {"Button5", "Create Thermion Config"}};
        int c = 2;
        for (const auto& [name, text] : buttons) {
            auto* b = new QPushButton(text, p);
            b->setObjectName(name);
            gl->addWidget(b, c++, 2);
        }
        auto* b = p->findChild<QPushButton*>("Button1");
        connect(b, &QPushButton::clicked, this,
                [this] { guarded("Save Settings and Update: ", [this] { Button1Click(); }); });
        connect(p->findChild<QPushButton*>("Button2"), &QPushButton::clicked, this, [this] { Button2Click(); });
        connect(p->findChild<QPushButton*>("Button3"), &QPushButton::clicked, this, [this] { Button3Click(); });
        connect(p->findChild<QPushButton*>("Button4"), &QPushButton::clicked, this, [this] { Button4Click(false); });
        p->findChild<QPushButton*>("Button5")->setEnabled(false);
        // activated comes from a choice by the user and not from setCurrentIndex(), so showModel()
        // can move the list without loading a device. collect() must run first: it carries the
        // chosen index into the model, where pickDevice() reads it.
        connect(combo("DName"), &QComboBox::activated, this, [this] {
            collect();
            pickDevice();
        });
        connect(checks_["CheckBox2"], &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
        QComboBox* password = combo("Edit10");
        password->lineEdit()->setEchoMode(QLineEdit::Password);
        // Entering the password box starts a new password in plain sight;
        // leaving it hides the characters again.
        password->installEventFilter(new FocusWatch(password, [password](bool in) {
            if (in) password->setEditText(QString());
            password->lineEdit()->setEchoMode(in ? QLineEdit::Normal : QLineEdit::Password);
        }));
    }
    // Analog Inputs
    {
        QGridLayout* gl = grid(page["ADC"]);
        for (int n = 1; n <= 8; ++n) {
            auto* gb = new QGroupBox(page["ADC"]);
            gb->setObjectName(qs(nm("ADC", n)));
            captioned_[nm("ADC", n)] = gb;
            rightClick(gb);
            auto* g2 = new QGridLayout(gb);
            const std::pair<const char*, const char*> rows[] = {{"AdcL", "Low"},
                                                                {"AdcH", "High"},
                                                                {"AdcLEv", "Event Under"},
                                                                {"AdcHEv", "Event Over"},
                                                                {"ADCOKEv", "Event In Range"}};
            int r = 0;
            for (const auto& [stem, text] : rows) {
                g2->addWidget(new QLabel(text, gb), r, 0);
                // Stems with "Ev" hold event names and are editable. The two limits are fixed
                // lists, because adcLimitChange() uses the index of the chosen entry as the value.
                const bool event = std::string(stem).find("Ev") != std::string::npos;
                QComboBox* c = addCombo(gb, nm(stem, n), event);
                // Room for a whole event name, such as "Wyłącz ogrzewanie podłogi".
                if (event) c->setMinimumContentsLength(30);
                g2->addWidget(c, r++, 1);
                if (std::string(stem) == "AdcL" || std::string(stem) == "AdcH") {
                    // The readout follows the box on change, click, enter and exit.
                    const std::string name = nm(stem, n);
                    connect(c, &QComboBox::currentIndexChanged, this, [this, name] { adcLimitChange(name); });
                    // activated also comes when the user picks the entry that is already selected,
                    // which currentIndexChanged does not report.
                    connect(c, &QComboBox::activated, this, [this, name] { adcLimitChange(name); });
                    c->installEventFilter(new FocusWatch(c, [this, name](bool) { adcLimitChange(name); }));
                }
                if (std::string(stem) == "AdcLEv" && n == 1) {
                    connect(c, &QComboBox::currentIndexChanged, this, [this] { AdcLEv1Change(); });
                    // Typing changes the text without selecting an entry, so currentIndexChanged
                    // alone would miss it.
                    connect(c, &QComboBox::editTextChanged, this, [this] { AdcLEv1Change(); });
                }
            }
            gl->addWidget(gb, (n - 1) / 2, (n - 1) % 2);
        }
    }
    // Outputs
    {
        QGridLayout* gl = grid(page["Outs"]);
        QWidget* p = page["Outs"];
        // Index 2 is the place of "Outs" in kTabs; the two must stay in step.
        rightClick(PageControl1->widget(2));
        for (int n = 1; n <= 35; ++n) {
            // Twelve rows to a pair of columns: output 14 lands in row 1, with its label in column
            // 2 and its box in column 3. Outputs 25 to 35 get a name but no box. The rows used are
            // 0 to 11, which leaves row 12 for the program choice below.
            gl->addWidget(label(p, nm("O", n), "Output " + std::to_string(n), true), (n - 1) % 12, ((n - 1) / 12) * 2);
            if (n <= 24) gl->addWidget(addCombo(p, nm("DevOut", n), false), (n - 1) % 12, ((n - 1) / 12) * 2 + 1);
        }
        gl->addWidget(new QLabel("Program", p), 12, 0);
        gl->addWidget(addCombo(p, "ComboBox65", false), 12, 1);
        buildProfileWidgets(p);
    }
    // Inputs and fast inputs
    for (const auto& [tab, group, stems] :
         {std::tuple{"inp", "DigitalIn", std::array<const char*, 3>{"InpWL", "InputLEv", "InputHEv"}},
          std::tuple{"ints", "IntInp", std::array<const char*, 3>{"intwl", "intlev", "inthev"}}}) {
        QGridLayout* gl = grid(page[tab]);
        for (int n = 1; n <= 8; ++n) {
            auto* gb = new QGroupBox(
                qs(std::string(std::string(group) == "DigitalIn" ? "Input " : "Fast Input ") + std::to_string(n)),
                page[tab]);
            gb->setObjectName(qs(nm(group, n)));
            captioned_[nm(group, n)] = gb;
            rightClick(gb);
            auto* g2 = new QGridLayout(gb);
            const char* texts[] = {"Level", "Event on 0", "Event on 1"};
            for (int k = 0; k < 3; ++k) {
                g2->addWidget(new QLabel(texts[k], gb), k, 0);
                // Row 0, the level, is a fixed list; the two event rows are editable. The box name
                // is the stem with the input's number, built by nm() as for the analogue inputs,
                // and it is the key for the model.
                g2->addWidget(addCombo(gb, nm(stems[static_cast<std::size_t>(k)], n), k > 0), k, 1);
            }
            gl->addWidget(gb, (n - 1) / 2, (n - 1) % 2);
        }
    }
    // Light and temperature regulators (kept hidden)
    for (const auto& [tab, group, stems] :
         {std::tuple{"Light", "LightContr",
                     std::array<const char*, 8>{"LightL", "LightH", "LightHist", "LightOkEv", "LightLEv", "LightHEv",
                                                "LightOp", "LightFu"}},
          std::tuple{"Temperature", "TempContr",
                     std::array<const char*, 8>{"TempL", "TempH", "Hist", "TempOkEv", "TempLEv", "TempHEv", "TempOp",
                                                "TempFu"}}}) {
        QGridLayout* gl = grid(page[tab]);
        for (int n = 1; n <= 4; ++n) {
            auto* gb = new QGroupBox(page[tab]);
            gb->setObjectName(qs(nm(group, n)));
            captioned_[nm(group, n)] = gb;
            rightClick(gb);
            auto* g2 = new QGridLayout(gb);
            for (int k = 0; k < 8; ++k) {
                QComboBox* c = addCombo(gb, nm(stems[static_cast<std::size_t>(k)], n));
                g2->addWidget(c, k, 0);
                // The last box of each regulator is hidden but stays in combos_, so its value
                // still passes through showModel() and collect() and is kept in the model.
                if (k == 7) c->setVisible(false);
            }
            gl->addWidget(gb, 0, n - 1);
        }
    }
    // External devices: the 24 driven devices with their initial states
    {
        QGridLayout* gl = grid(page["ExternalO"]);
        int r = 0;
        for (const DrivenDevice& d : drivenDevices()) {
            gl->addWidget(label(page["ExternalO"], d.label, d.caption, true), r % 12, (r / 12) * 2);
            gl->addWidget(addCombo(page["ExternalO"], d.box, false), r % 12, (r / 12) * 2 + 1);
            ++r;
        }
    }
    // Remote control: the IR event box
    {
        QGridLayout* gl = grid(page["IR"]);
        gl->addWidget(new QLabel("Event", page["IR"]), 0, 0);
        gl->addWidget(addCombo(page["IR"], "ComboBox1"), 0, 1);
        irTab = new IrTab(*this, page["IR"]);
    }
    // The external events list of the Outrix tab
    {
        QGridLayout* gl = grid(page["Extern"]);
        gl->addWidget(new QLabel("External Events", page["Extern"]), 0, 0);
        gl->addWidget(addCombo(page["Extern"], "exevents", false), 0, 1);
        externTab = new ExternTab(*this, page["Extern"]);
    }
    // Input extenders: the extender choice and the named input boxes (the
    // masks and zones come with the extender work).
    {
        QGridLayout* gl = grid(page["Sensix"]);
        QWidget* p = page["Sensix"];
        for (int n = 1; n <= 5; ++n) {
            // The radio buttons are in none of the name maps, so the choice is not part of the
            // model. chosenExtender() reads it straight from the widgets by these object names.
            auto* rb = new QRadioButton(QString::number(n), p);
            rb->setObjectName(QString("RadioButton%1").arg(n));
            gl->addWidget(rb, 0, n - 1);
            connect(rb, &QRadioButton::clicked, this, [this, n] { RadioButton1Click(n); });
        }
        for (int k = 1; k <= 29; ++k) {
            const std::string name = extenderBox(k);
            auto* c = new QCheckBox(QString("Input %1").arg(k), p);
            c->setObjectName(qs(name));
            // Put into captioned_ and not into checks_: the name of the input is exchanged with
            // the model, while the tick is not touched by showModel() or collect().
            captioned_[name] = c;
            rightClick(c);
            // Ten to a column, each two grid columns wide, below the radio buttons of row 0: input
            // 11 goes to row 1, column 2.
            gl->addWidget(c, 1 + (k - 1) % 10, (k - 1) / 10 * 2, 1, 2);
        }
    }
    // The pages that no block above has laid out get their grid here, before buildCardWidgets()
    // and later the CalendarTab receive theirs.
    for (const char* t : {"AccessControl", "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"}) grid(page[t]);
    buildCardWidgets(page["AccessControl"]);
    buildExtenderWidgets(page["Sensix"]);
}

// Compares with the object names from kTabs; a name that is not there changes nothing. A hidden
// tab keeps its index, so access by position still works.
void TZonar::setTabVisible(const char* name, bool visible) {
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->widget(i)->objectName() == name) PageControl1->setTabVisible(i, visible);
}

// The step works on the model it is given and not on the form's own, which lets generateLayers()
// load into a copy. The order inside counts: the programs are read before the catalogue that is
// made from them, and readevents() comes after the catalogue was written. A failed write is
// reported and the load goes on.
LoadSteps TZonar::loadSteps() {
    return LoadSteps{[this](ZonarModel& n) {
        if (!canNameFile(n.box("DName").text + ".txt")) nameRefused(n.box("DName").text);
        // The device's own program names make its catalogue.
        readPrograms(n, g_.path);
        if (const std::string e = recreateevents(n, g_.path, false, onceSayer()); !e.empty())
            admem("Error writing the event catalogue: " + e, LineColor::Red);
        readevents(n, g_.path);
        profilesLoaded(n);
    }};
}

// The returned function locks the registry for the search and gives back a copy, so the caller can
// use the record without holding the mutex. It must not be called with reg_.mutex already held.
// The first record with the address wins; no match gives nullopt.
RecordLookup TZonar::records() {
    return [this](int h, int l) -> std::optional<an> {
        std::lock_guard lock(reg_.mutex);
        for (const an& r : reg_.zn)
            if (r.adrh == h && r.adrl == l) return r;
        return std::nullopt;
    };
}

void TZonar::FormCreate() {
    const fs::path base = g_.path;
    keys_ = common::loadKeyMaterial(base);
    std::error_code ec;
    // The one language folder and the one folder of active states every
    // program shares, whatever their case on disk.
    fs::create_directories(common::findCaseInsensitive(base, "Lang"), ec);
    fs::create_directories(common::findCaseInsensitive(base, "logs/Active"), ec);
    const int lcid = platform::windowsLocaleId();
    std::unique_lock<std::mutex> decoding;
    // Held while the heating texts and temperatures are replaced, so code that takes the same
    // mutex does not meet them half loaded. The mutex is optional, and since it is a plain
    // std::mutex, loadTemperatures() must not lock it again.
    if (hooks_.decoderLock) decoding = std::unique_lock(*hooks_.decoderLock);
    if (hooks_.heati && hooks_.heatadcnames)
        for (const std::string& e : loadHeatingTexts(base, lcid, *hooks_.heati, *hooks_.heatadcnames))
            admem(e, LineColor::Red);
    hooks_.loadTemperatures();
    // Released as soon as the shared tables are filled, so the translation and file work below
    // does not hold up whoever waits for the lock.
    if (decoding) decoding.unlock();
    if (const lang::SaveResult saved = lang::translateOnce(this, "znf", g_.path, lang::Build::Plain); !saved.ok)
        admem(ss(saved.message), LineColor::Red);
    for (const std::string& line : copyViewTemplates(base, viewNames(base))) admem(line, LineColor::Red);
    const auto caps = tabCaptions(base, lcid);
    for (std::size_t i = 0; i < caps.size(); ++i) PageControl1->setTabText(static_cast<int>(i), qs(caps[i]));
    buildValueLists(model);
    reloadList("");
    model.box("DAddrH").setText("55");
    model.box("DAddrL").setText("55");
    // The form opens on the first device that loads; each one before it
    // that does not is said (once a run, whoever meets it first).
    LoadResult first;
    // Stops at the first entry that loads and leaves the list on it: if the first of three files
    // is faulty and the second is good, the index ends at 1 and the third is not tried.
    for (std::size_t i = 0; i < model.ListBox1Disk.size() && !first.loaded; ++i) {
        // The index in the model is what tells read_dev_settings() which entry to read, so it has
        // to be set before the call.
        model.box("DName").setIndex(static_cast<int>(i));
        first = read_dev_settings(model, base, records(), loadSteps());
        if (!first.loaded && firstFaultOf(model.ListBox1Disk[i]))
            admem("Device \"" + model.box("DName").text + "\" could not be loaded: " +
                      (first.message.empty() ? std::string("no device file") : first.message),
                  LineColor::Red);
    }
    if (first.loaded && !first.message.empty()) admem(first.message, LineColor::Black);
    // No entry names values that were not loaded.
    if (!first.loaded) model.box("DName").setIndex(-1);
    if (first.loaded) {
        readadvconfig(model, base);
        readPrograms(model, base);
    }
    // The button shows just when presence() answers Absent for this file. Every other answer hides
    // it.
    if (auto* b = findChild<QPushButton*>("Button5"))
        b->setVisible(presence(common::findCaseInsensitive(base, "devices aliases/1-1.dev")) == Presence::Absent);
    model.box("Edit10").setText(keys_.text("bt_password_box").value_or(""));
    showModel();
    // Remembers what the program itself put into the two Bluetooth boxes. readBluetoothSettings()
    // compares with this to tell the user's typing from the starting texts. It is read back from
    // the widgets so that both sides of that comparison went through the same text conversion.
    btTyped_ = {ss(combo("Edit9")->currentText()), ss(combo("Edit10")->currentText())};
}

// Showing a hidden form loads its device first. The loads that follow go into a copy of the model,
// but the load steps also run profilesLoaded() on the form, so `profiles` and `program0Kept` are
// saved here and put back at the end.
std::string TZonar::generateLayers() {
    show();
    // Each device is loaded into a copy of the form's model, as selecting it
    // would load it, but without refilling every box of the form: that made
    // the list cost a tenth of a second a device. The form keeps its device.
    collect();
    ZonarModel scratch = model;
    const auto kept = profiles;
    const auto keptProgram0 = program0Kept;
    const std::string error = domora::generateLayers(
        g_.path, g_.smalvisual,
        [&](const std::string& dev, const std::string& file, std::string& why) -> ZonarModel* {
            // By its file (listed bytes): another device may carry the same
            // name. A file the list does not hold yet is found by listing it
            // again.
            auto entry = [&] {
                const auto& files = scratch.ListBox1Disk;
                const auto at = std::find(files.begin(), files.end(), file);
                return at == files.end() ? -1 : static_cast<int>(at - files.begin());
            };
            // One fresh listing is made for a file that is not found; if it is still missing after
            // that, the device is reported and not searched for again.
            if (entry() < 0) reload(scratch, g_.path, "");
            const int at = entry();
            if (at < 0) {
                why = "Device \"" + dev + "\" could not be loaded: its file is not in the device list";
                return nullptr;
            }
            scratch.box("DName").setIndex(at);
            const LoadResult r = read_dev_settings(scratch, g_.path, records(), loadSteps());
            if (!r.loaded) {
                why = "Device \"" + dev + "\" could not be loaded: " +
                      (r.message.empty() ? std::string("no device file") : r.message);
                return nullptr;
            }
            if (!r.message.empty()) admem(r.message, LineColor::Black);
            // The same scratch model is returned for each device, so the caller must be done with
            // one before it asks for the next.
            return &scratch;
        });
    // Reached on success and on an error alike, because generateLayers() hands its error back as
    // text.
    profiles = kept;
    program0Kept = keptProgram0;
    return error;
}

// Compares names without regard to case and takes the first match, so of two devices with the same
// name the one earlier in the list is chosen. An unknown name returns the default DeviceSelection
// and leaves the selection as it was. If the load fails, showSelected() has already put the list
// back on the device shown.
DeviceSelection TZonar::selectDevice(const std::string& name) {
    collect();
    Box& dn = model.box("DName");
    for (std::size_t i = 0; i < dn.items.size(); ++i) {
        if (!common::caseInsensitiveEquals(dn.items[i], name)) continue;
        dn.setIndex(static_cast<int>(i));
        showModel();
        if (std::string why = showSelected(); !why.empty())
            return {DeviceSelection::State::NotLoaded, std::move(why)};
        return DeviceSelection(true);
    }
    return {};
}

// The numbers start at 3 because "CheckBox1" and "CheckBox2" belong to the General tab: input 1 is
// "checkbox3", input 2 is "CheckBox4", input 29 is "CheckBox31". The small letters in the first
// are part of the key, so the name must be taken from here and not built elsewhere.
std::string extenderBox(int k) { return k == 1 ? "checkbox3" : "CheckBox" + std::to_string(k + 2); }

void TZonar::RadioButton1Click(int n) {
    collect();
    const auto names =
        common::readLines(common::findCaseInsensitive(g_.path, "devices aliases/Sensix " + std::to_string(n) + ".nam"));
    for (int k = 1; k <= 29; ++k)
        model.caption(extenderBox(k)) =
            names ? common::lineAt(*names, static_cast<std::size_t>(k - 1)) : "Input " + std::to_string(k);
    showExtenderMasks();
    showModel();
}

// 0 means that no extender is chosen; it is not a valid number for the name file or the name
// table.
int TZonar::chosenExtender() const {
    for (int n = 1; n <= 5; ++n)
        if (auto* rb = findChild<QRadioButton*>(QString("RadioButton%1").arg(n)); rb && rb->isChecked()) return n;
    return 0;
}

// Writes 39 lines: the 29 input names from the model, then entries 30 to 39 of the registry's
// names for extender `n`. The captions come from the model, so a caller with fresh edits in the
// widgets must collect() first. Returns the writer's error text.
std::string TZonar::writeExtenderNames(int n) {
    static const char* const defaults[] = {"30",         "31",          "32", "Tamper", "Low Voltage Detected",
                                           "Alarm Horn", "Alarm Light", "37", "38",     "39"};
    std::vector<std::string> lines;
    for (int k = 1; k <= 29; ++k) lines.push_back(model.caption(extenderBox(k)));
    {
        // The lock covers the copying of the names alone and is released before the file is
        // written.
        std::lock_guard lock(reg_.mutex);
        // Entry 30 pairs with defaults[0], so entry 33 has "Tamper" as its default.
        for (int i = 30; i <= 39; ++i)
            lines.push_back(getstrnotempty(reg_.alnames[static_cast<std::size_t>(n)][static_cast<std::size_t>(i)],
                                           defaults[i - 30]));
    }
    return common::writeLines(
               common::findCaseInsensitive(g_.path, "devices aliases") / (common::DiskPart("Sensix ") + common::DiskPart::number(n) + common::DiskPart(".nam")),
               lines, common::Durability::Durable)
        .error;
}

// Steps the visible form through the whole list, loading one device after the other as
// DNameChange() does, so it ends on the last one that loaded. generateLayers() works on a copy
// instead and leaves the form where it was.
void TZonar::mobileExports() {
    show();
    const std::size_t n = model.box("DName").items.size();
    for (std::size_t i = 0; i < n; ++i) {
        collect();
        model.box("DName").setIndex(static_cast<int>(i));
        showModel();
        DNameChange();
        std::string e;
        {
            // CreateMobile2CFG() reads the shared names, so it runs under the registry's lock; the
            // message is written after the lock is gone.
            std::lock_guard lock(reg_.mutex);
            e = CreateMobile2CFG(model, g_.path, reg_.alnames);
        }
        if (!e.empty()) admem("Error writing mobile files: " + e, LineColor::Red);
    }
}

void TZonar::doinitialstuff() {
    reportCutUpload();
    for (const char* t : {"Light", "Temperature", "TabSheet2", "TabSheet3", "TabSheet4"}) setTabVisible(t, false);
    // Set afresh on each call, because the division by FOSC below changes it in place and a second
    // run would otherwise scale an already scaled value.
    DIV_IR_TIM = 4;
    MUL_IR_TIM = 3;
    std::string note;
    FOSC = readFosc(g_.path, &note);
    if (!note.empty()) admem(note, LineColor::Red);
    // The base value 4 belongs to an FOSC of 24: 4 * 24 / 24 stays 4, while an FOSC of 12 gives 96
    // / 12 = 8. Multiplying first keeps the quotient from being cut too early if these are whole
    // numbers.
    DIV_IR_TIM = DIV_IR_TIM * 24 / FOSC;
    // Done on the first run alone, and skipped if a save came earlier and has already read the
    // file.
    if (fstime && !btconfigRead_) readBluetoothSettings();
    fstime = false;
    setTabVisible("Temperature", false);
    if (!g_.vialinkora) {
        try {
            irTab->updateirtimeings("AllIR");
        } catch (const std::exception& e) {
            // A failure here is reported and does not stop the start of the program.
            admem(std::string("Error loading the IR timings: ") + common::errorText(e), LineColor::Red);
        }
    }
}

void TZonar::readBluetoothSettings() {
    // Set before the work is done; an unreadable file clears it again further down, so that the
    // next Button1Click() makes another attempt.
    btconfigRead_ = true;
    collect();
    const std::string typedHost = model.box("Edit9").text, typedPass = model.box("Edit10").text;
    const auto host = keys_.text("bt_default_host"), pass = keys_.text("bt_default_password");
    std::error_code ec;
    // The link itself is looked at, not its target, and just a plain "not found" counts as absent.
    // A dangling link or a folder that cannot be searched counts as a known file.
    const bool known =
        fs::symlink_status(common::findCaseInsensitive(g_.path, "btconfig.cfg"), ec).type() != fs::file_type::not_found;
    // The two defaults are required when there is no file yet. An existing file is read without
    // them.
    if (!known && (!host || !pass)) {
        // The defaults are settings of the installation, not of this code.
        admem("btconfig.cfg not written: bt_default_host or bt_default_password missing from " + keys_.origin() +
                  (keys_.error().empty() ? "" : ": " + keys_.error()),
              LineColor::Red);
    } else {
        const common::SettingsLines r = readBtConfig(model, g_.path, host.value_or(""), pass.value_or(""));
        if (!r.message.empty()) admem("btconfig.cfg: " + r.message, LineColor::Red);
        // Read again by the next save, which writes nothing while it cannot be read.
        if (r.source == common::SettingsSource::Unreadable) btconfigRead_ = false;
    }
    // What the user typed before the file was read is theirs to save; what
    // this read put in the boxes is no typing of theirs.
    const std::pair<std::string, std::string> shown{model.box("Edit9").text, model.box("Edit10").text};
    // Example: the program had put "A" in the box, the user typed "B" and the file says "C". "B"
    // differs from "A", so it goes back into the box, while btTyped_ becomes "C"; on a later read
    // "B" therefore still counts as typed.
    if (typedHost != btTyped_.first) model.box("Edit9").setText(typedHost);
    if (typedPass != btTyped_.second) model.box("Edit10").setText(typedPass);
    btTyped_ = shown;
    showModel();
}

void TZonar::ired(std::span<const std::uint8_t> frame, int offset) { irTab->ired(frame, offset); }

// Loads the selected device again, with its index first taken from the list by collect().
// generateLayers() and mobileExports() call show() before they use the model.
void TZonar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    collect();
    DNameChange();
    // The tab control sends no currentChanged when the form reappears with the calendar already in
    // front, so the calendar is told here.
    if (calendar && PageControl1->currentWidget() && PageControl1->currentWidget()->objectName() == "TabSheet1")
        calendar->TabSheet1Show();
}

void TZonar::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (calendar) calendar->TabSheet1Hide();
}

void TZonar::DNameChange() {
    if (const std::string why = showSelected(); !why.empty()) admem(why, LineColor::Red);
}

// The way in for a choice made by the user. Unlike DNameChange() it remembers an entry that failed
// to load, so that Button4Click() can still remove that file. The entry must be noted before
// showSelected(), which moves the list back to the device shown when the load fails.
void TZonar::pickDevice() {
    const Box& dn = model.box("DName");
    std::optional<FailedPick> picked;
    if (dn.index >= 0 && static_cast<std::size_t>(dn.index) < model.ListBox1Disk.size() &&
        static_cast<std::size_t>(dn.index) < dn.items.size())
        picked = FailedPick{model.ListBox1Disk[static_cast<std::size_t>(dn.index)],
                            dn.items[static_cast<std::size_t>(dn.index)]};
    const std::string why = showSelected();
    if (why.empty()) return;
    admem(why, LineColor::Red);
    // Set after the call, because showSelected() begins by clearing the earlier failed pick.
    failedPick_ = std::move(picked);
}

// Null when nothing failed, when the list has moved since, or when the file is no longer listed.
// The pointer leads into failedPick_, so it is void once that is reset.
const TZonar::FailedPick* TZonar::pendingFailedPick() {
    // Only while the list stands on the device shown: an entry moved since
    // names something else.
    if (!failedPick_ || model.box("DName").index != shownEntry()) return nullptr;
    const auto& files = model.ListBox1Disk;
    return std::find(files.begin(), files.end(), failedPick_->disk) == files.end() ? nullptr : &*failedPick_;
}

// Asks pendingFailedPick() just as Button4Click() does, so the question names the device that
// would really go.
std::string TZonar::removeQuestion() {
    const FailedPick* pick = pendingFailedPick();
    return "Remove device \"" + (pick ? pick->name : model.box("DName").text) + "\" from system ?";
}

// A listing problem is said the first time its file shows it; later reloads stay silent about the
// same file.
void TZonar::reloadList(const std::string& name, const std::string& file) {
    std::vector<ListProblem> problems;
    reload(model, g_.path, name, file, &problems);
    for (const ListProblem& p : problems)
        if (firstFaultOf(p.disk)) admem(p.line, LineColor::Red);
}

// True for the first caller with this file and false from then on. The set lives in the registry,
// so the startup load and each reload share it. It locks reg_.mutex itself and must not be called
// with that lock held.
bool TZonar::firstFaultOf(const std::string& disk) {
    std::lock_guard lock(reg_.mutex);
    return reg_.deviceFilesSaid.insert(disk).second;
}

// The key decides, not the text: a second, different line under the same key is not shown.
void TZonar::sayOnce(const std::string& key, const std::string& line) {
    if (saidOnce_.insert(key).second) admem(line, LineColor::Red);
}

void TZonar::nameRefused(const std::string& name) {
    if (!namesSaid_.insert(name).second) return;
    admem("Device name \"" + name +
              "\" cannot be a file or folder name: the files and folders named after it (its event folder, "
              "mobile export and remote codes) are not written",
          LineColor::Red);
}

// Loads the entry selected in the model and refreshes what depends on it; the result is empty on
// success and the reason otherwise. On a failure it returns early, with the list back on the
// device still shown and the tabs untouched. With no entry selected nothing is loaded, but the
// tabs and widgets are still refreshed.
std::string TZonar::showSelected() {
    failedPick_.reset();
    const fs::path base = g_.path;
    // The calendar's rows belong to the device they were made for.
    if (calendar && calendar->calendarchanged) calendar->update_except(266);
    const Box& dn = model.box("DName");
    if (dn.index >= 0) {
        // A name being typed belongs to the device it was asked for.
        if (changeName) changeName->hide();
        // A copy, because `dn` refers into the model that the load is about to change, and the
        // name is needed afterwards for the message and the folder.
        const std::string name = dn.text;
        const LoadResult r = read_dev_settings(model, base, records(), loadSteps());
        if (!r.loaded) {
            // A device that is not loaded leaves the form on the one it
            // shows, its list entry included: a save must not write these
            // values under the chosen entry's name or file.
            model.box("DName").setIndex(shownEntry());
            // Needed although no values changed: the widget still shows the entry that failed, and
            // this moves it back.
            showModel();
            return "Device \"" + name + "\" could not be loaded: " +
                   (r.message.empty() ? std::string("no device file") : r.message);
        }
        if (!r.message.empty()) admem(r.message, LineColor::Black);
        // Only where a folder is named after it must the name be one.
        std::error_code ec;
        if (canNameFile(common::getascival(name)))
            fs::create_directories(common::textPath(base / "AllEvents", common::getascival(name)), ec);
        else
            nameRefused(name);
    }
    setTabVisible("Light", false);
    setTabVisible("Temperature", false);
    model.box("ListBox8").items.clear(); // the access cards, shown by the access tab
    // A wasadrh above 0 is the sign used throughout this form that a device is loaded; 0 or less
    // means there is no address to build file names from.
    if (model.wasadrh > 0) {
        devadrcombained = domora::devadrcombained(model.wasadrh, model.wasadrl);
        std::error_code ec;
        if (const auto folder = common::DiskPart::of(devadrcombained))
            fs::create_directories(base / "db/events" / *folder, ec);
        if (calendar && calendar->calendarvisible) {
            if (const std::string e = calendar->update_caption(); !e.empty())
                admem("Error loading the calendar: " + e, LineColor::Red);
        }
        // The list was emptied above, so a device without this file shows no cards instead of
        // those of the device before it.
        if (const auto cards =
                common::readLines(common::findCaseInsensitive(base, "devices aliases") / companionPart(model, ".acc")))
            model.box("ListBox8").items = *cards;
        readadvconfig(model, base);
        readPrograms(model, base);
    }
    // This flag divides the tabs into two sets: outputs and remote control without it, and the
    // Outrix, external device and extender tabs with it. CheckBox2Click() switches the same five,
    // so a tab added to one place must be added to the other.
    const bool outrix = model.outrix();
    if (!outrix && model.box("DName").index >= 0) irTab->loadDevice(model.box("DName").text);
    if (outrix && model.wasadrh > 0) externTab->loadDevice();
    setTabVisible("Outs", !outrix);
    setTabVisible("IR", !outrix);
    setTabVisible("Extern", outrix);
    setTabVisible("ExternalO", outrix);
    setTabVisible("Sensix", outrix);
    showModel();
    // These run after showModel(), so they find the widgets already filled with this device's
    // values.
    if (outrix) {
        SensixShow();
        externTab->deviceShown();
    }
    return {};
}

// Finds the list entry that the loaded values came from, or -1 with no device loaded or none
// found. The tests go from strict to loose: the file's bytes, its exact text, its text without
// regard to case, and last the file name made from the address. If the list has "2-3.DEV" and the
// model says "2-3.dev" with no bytes known, the third test finds it.
int TZonar::shownEntry() const {
    if (model.wasadrh <= 0) return -1;
    const std::vector<std::string>& files = model.ListBox1;
    const std::string address = companion(model, ".dev");
    // The file's own entry first, by its bytes: a twin listed in other bytes
    // is another file.
    if (const auto& disks = model.ListBox1Disk; !model.fileDisk.empty()) {
        const auto at = std::find(disks.begin(), disks.end(), model.fileDisk);
        // The result is also used as an index into ListBox1, so a position beyond the end of that
        // list is not returned.
        if (at != disks.end() && std::size_t(at - disks.begin()) < files.size())
            return static_cast<int>(at - disks.begin());
    }
    // Then by its text: a case twin of it is another file.
    if (const auto at = std::find(files.begin(), files.end(), model.file); !model.file.empty() && at != files.end())
        return static_cast<int>(at - files.begin());
    // The loaded file's own name is tried through the whole list before the name made from the
    // address, so the address decides just when the file is not listed.
    for (const std::string* want : {&model.file, &address}) {
        if (want->empty()) continue;
        const auto at = std::find_if(files.begin(), files.end(),
                                     [&](const std::string& f) { return common::caseInsensitiveEquals(f, *want); });
        if (at != files.end()) return static_cast<int>(at - files.begin());
    }
    return -1;
}

// Changes which tabs are visible and nothing else: no device is loaded and no file written, so the
// tick reaches the files with the next save.
void TZonar::CheckBox2Click() {
    collect();
    const bool outrix = model.outrix();
    setTabVisible("Outs", !outrix);
    setTabVisible("Extern", outrix);
    setTabVisible("ExternalO", outrix);
    setTabVisible("IR", !outrix);
    setTabVisible("Sensix", outrix);
}

void TZonar::Button1Click() {
    // Until the deferred start step has read "btconfig.cfg" the Bluetooth
    // boxes hold their initial texts: a save then would write those over the
    // file and into the device. It reads the file first.
    if (!btconfigRead_) readBluetoothSettings();
    collect();
    if (model.wasadrh <= 0 || model.box("DName").index < 0) {
        admem("Save Settings and Update: no device is shown, nothing saved", LineColor::Red);
        return;
    }
    // The name and the list entry must be those of the values shown.
    if (model.box("DName").index != shownEntry()) {
        admem("Save Settings and Update: the list names " + model.box("DName").text + ", the form shows the device at " +
                  std::to_string(model.wasadrh) + "-" + std::to_string(model.wasadrl) + ": nothing saved",
              LineColor::Red);
        return;
    }
    // The save steps below hold references to this copy. They are used inside saveDeviceFiles()
    // and must not be kept beyond this function.
    const std::string name = model.box("DName").text;
    SaveSteps steps;
    // Where a file is named after the device, a name no file can carry
    // leaves that file out (said once); the device's own files go by address.
    steps.mobile = [this, &name] {
        // The refusal is carried out of the locked block in a flag, so the message is written
        // after the registry is free again.
        bool refused = false;
        std::string e;
        {
            std::lock_guard lock(reg_.mutex);
            e = CreateMobile2CFG(model, g_.path, reg_.alnames, &refused);
        }
        if (refused) nameRefused(name);
        return e;
    };
    // Without the hook the step stays empty, and saveDeviceFiles() gets no callable for it.
    if (hooks_.heatingBoxes) steps.heatingBoxes = [this] { return hooks_.heatingBoxes(); };
    steps.profiles = [this](ZonarModel& m) {
        saveShownProfile(m, profiles);
        return SaveProfiles(m);
    };
    steps.program0 = [this](ZonarModel& m) {
        Box& programs = m.box("ComboBox65");
        // A room controller's file is no program: its load shows none. An
        // external controller's shown program 0 was just saved as it shows.
        if (!m.outrix() || programs.index == 0) {
            programs.setIndex(0);
        } else {
            showProgram0(m, profiles, program0Kept);
        }
        if (m.outrix()) program0Kept = keptByProgram0(m, profiles[0]);
    };
    steps.recreateevents = [this](ZonarModel& m) {
        if (const std::string e = recreateevents(m, g_.path, true, onceSayer()); !e.empty())
            admem("Error writing the event catalogue: " + e, LineColor::Red);
    };
    // Exceptions become error text here, in the form the other steps use. A name that cannot be a
    // file returns no error, so the codes are left out and the save is not failed by it.
    steps.ircodes = [this, &name]() -> std::string {
        if (!canNameFile(name + ".txt")) {
            nameRefused(name);
            return {};
        }
        try {
            return saveircodes(g_.path, name, irTab->lists().standard);
        } catch (const std::exception& e) {
            return common::errorText(e);
        }
    };
    // On an error the function ends before Program_Zonar_matrix(), so that step never follows a
    // save that failed. The widgets are filled again because the steps may have changed the model
    // by then.
    if (const std::string e = saveDeviceFiles(model, g_.path, steps); !e.empty()) {
        admem("Error saving device settings: " + e, LineColor::Red);
        showModel();
        return;
    }
    // Restarted with a longer interval: the next supervision tick comes 60 s after the save,
    // however close the previous one was.
    smsemailtimer->stop();
    smsemailtimer->setInterval(60000);
    smsemailtimer->start();
    admem("Save configuration for device: " + name);
    Program_Zonar_matrix();
    // The list shows the device just saved, found by the file it was saved
    // to (its bytes): another device may carry the same name, or a file
    // name that differs only in case.
    reloadList(name, model.fileDisk);
    showModel();
}

// Each action calls the handler a button would call, so the same checks apply to both ways in. The
// functions capture this form and must not be called after it is gone.
MaintenanceActions TZonar::maintenanceActions() {
    return MaintenanceActions{
        .upgradeFirmware = [this] { Button22Click(); },
        .saveSettings = [this] { Button1Click(); },
        .updateProfiles = [this] { Button24Click(); },
        .updateIrCodes = [this] { irTab->Button28Click(); },
        .updateIrTimings = [this] { irTab->Button43Click(); },
        .updateRfCodes = [this] { externTab->Button12Click(); },
        .updateOutrixPrograms = [this] { externTab->Button13Click(); },
        .updateAccessRights = [this] { Button46Click(); },
        .initCardReader = [this] { Button48Click(); },
    };
}

// The address is the one loaded with the device, not the text in the address boxes, so an edit
// that is not saved yet does not send the command elsewhere. With no device loaded nothing
// happens.
void TZonar::Button2Click() {
    if (model.wasadrh > 0)
        hooks_.runCommand(model.wasadrh, model.wasadrl, std::string(1, '\xF9') + std::string(4, '\xFF'));
}

void TZonar::Button3Click() {
    if (model.wasadrh > 0) hooks_.runCommand(model.wasadrh, model.wasadrl, "eRESET");
}

// `confirmed` skips the question, for a caller that has already asked with removeQuestion(). A
// pending failed pick goes first and leaves the device shown alone; otherwise the device shown is
// removed, after the checks that the list and the loaded values agree.
void TZonar::Button4Click(bool confirmed) {
    collect();
    // A device that could not be loaded is removed by its own file; the
    // device shown stays.
    if (const FailedPick* pick = pendingFailedPick()) {
        if (!confirmed && QMessageBox::question(this, windowTitle(), qs(removeQuestion())) != QMessageBox::Yes)
            return;
        // Built before failedPick_ is reset, since `pick` points into it.
        const fs::path file = common::listedPath(common::findCaseInsensitive(g_.path, "devices aliases"), pick->disk);
        failedPick_.reset();
        std::error_code ec;
        // remove() returns false without an error when the file is already gone. That counts as
        // done, and the list is simply read again.
        if (!fs::remove(file, ec) && ec) admem("Error removing " + common::shownPath(file) + ": " + ec.message(), LineColor::Red);
        reloadList("", model.fileDisk);
        showModel();
        return;
    }
    const Box& dn = model.box("DName");
    if (dn.index < 0 || dn.index >= static_cast<int>(model.ListBox1.size())) return;
    // The device goes by the file its values were loaded from: address
    // boxes edited since then, or a file whose address lines name another
    // device's file, must not remove that other device. A list entry that
    // is not the device shown removes nothing.
    const std::string& shown = model.ListBox1[static_cast<std::size_t>(dn.index)];
    // Three conditions must hold together: a device is loaded, the list stands on its entry, and
    // the file it was loaded from has the entry's name. If one fails, neither the question is
    // asked nor a file touched.
    if (model.wasadrh <= 0 || shownEntry() != dn.index || !common::caseInsensitiveEquals(model.file, shown)) {
        admem("Remove Device: the device shown is at " + std::to_string(model.wasadrh) + "-" +
                  std::to_string(model.wasadrl) + ", the list names " + shown + ": nothing removed",
              LineColor::Red);
        return;
    }
    if (!confirmed && QMessageBox::question(this, windowTitle(), qs(removeQuestion())) != QMessageBox::Yes) return;
    const fs::path folder = common::findCaseInsensitive(g_.path, "devices aliases");
    // Index and path are taken before reloadList(), which rebuilds the lists that `dn` and `shown`
    // refer to.
    const std::size_t at = static_cast<std::size_t>(dn.index);
    // The listed bytes give the exact file. The search by text without regard to case serves just
    // for an entry that has no bytes recorded.
    const fs::path file = at < model.ListBox1Disk.size() ? common::listedPath(folder, model.ListBox1Disk[at])
                                                         : common::findCaseInsensitive(folder, shown);
    std::error_code ec;
    if (!fs::remove(file, ec) && ec) admem("Error removing " + common::shownPath(file) + ": " + ec.message(), LineColor::Red);
    reloadList("");
    // The removed device's values must not stay under another device's name:
    // a save would write them into that device's files. The form shows the
    // first device left, or none.
    if (model.box("DName").index >= 0) {
        DNameChange();
        return;
    }
    // The last device is gone, so the form starts from a fresh model with the fixed choices filled
    // in. The Bluetooth values and the device list do not belong to the removed device and are
    // carried over; everything else of it is dropped.
    ZonarModel none;
    buildValueLists(none);
    for (const char* kept : {"Edit9", "Edit10", "DName"}) none.box(kept) = model.box(kept);
    none.bthost = model.bthost;
    none.btpass = model.btpass;
    model = std::move(none);
    // Profiles are kept beside the model, so they must be cleared separately, or those of the
    // removed device would stay.
    profiles = ReadProfiles({});
    program0Kept = {};
    showModel();
}

void TZonar::adcLimitChange(const std::string& name) {
    // showModel() blocks the signals of the boxes, but the focus watches are event filters and are
    // not blocked; this flag covers them.
    if (showing_) return;
    QComboBox* c = combo(name);
    if (!c) return;
    // The index is the limit itself in converter steps: entry 0 stands for 0, entry 1023 for full
    // scale.
    int v = c->currentIndex();
    if (corrects(name) && v > 0) {
        // The fallback -50 lies outside the accepted range, so text that yields it fails the test
        // on the next line and is handled like a value out of range.
        const double t = common::check_float(ss(c->currentText()), -40, 150, -50);
        if (!(t > -40 && t < 150)) {
            // Looks for the first entry that reads as 0 to 2; -10 marks the others. The loop also
            // ends on the last entry without having tested it, which is why the value is checked
            // once more before the selection moves.
            int i = 0;
            while (i < c->count() - 1 && common::check_float(ss(c->itemText(i)), 0, 2, -10) < 0) ++i;
            // An entry 0 already in range leaves the selection where it is.
            if (i > 0 && common::check_float(ss(c->itemText(i)), 0, 2, -10) >= 0) {
                // Without the block, setCurrentIndex() would emit currentIndexChanged and enter
                // this function again.
                QSignalBlocker block(c);
                c->setCurrentIndex(i);
                v = i;
            }
        }
    }
    // Out of range or without a device, the panels keep their last readout.
    if (v < 0 || v > 1023 || model.box("DName").index < 0) return;
    // The shown device's record goes by its address: the registry's slots
    // also hold devices the list leaves out, and the list changes in a run.
    const std::optional<an> rec = records()(model.wasadrh, model.wasadrl);
    if (!rec) return;
    // The step count is passed as high and low byte: 700 becomes 2 and 188. The calibration is
    // chosen by the box number counted from 0, so "AdcH3" uses RCAL[2].
    const double t = gettemplm(static_cast<std::uint8_t>(v / 256), static_cast<std::uint8_t>(v % 256),
                               rec->RCAL[static_cast<std::size_t>(calibrationOf(name))], 10, rec->vcc);
    auto panel = [this](int i, const std::string& s) {
        if (auto* l = StatusBar1->findChild<QLabel*>(QString("Panel%1").arg(i))) l->setText(qs(s));
    };
    panel(0, "T=" + common::generalText(t));
    // Rounded to a tenth of a percent: 512 steps give 500.49, rounded to 500 and shown as 50.
    panel(1, common::generalText(common::delphiRound(v * 1000.0 / 1023) / 10.0) + "[%]");
    // Full scale is 5 V, rounded to a millivolt: 512 steps give 2502.4, rounded to 2502 and shown
    // as 2.502.
    panel(2, common::generalText(common::delphiRound(v * 5000.0 / 1023) / 1000.0) + "[V]");
}

void TZonar::AdcLEv1Change() {
    if (showing_) return;
    QComboBox* c = combo("AdcLEv1");
    if (!c) return;
    // The encoding is only tried: what it gives is discarded; a catalogue
    // entry that cannot be encoded is said now, not first at the upload.
    try {
        (void)image::catalogueConverter(model)(ss(c->currentText()));
    } catch (const std::exception& e) {
        admem("Event Under of " + model.caption("ADC1") + ": the event cannot be encoded: " + e.what(),
              LineColor::Red);
    }
}

// collect() brings the captions up to date, so the dialog opens with the text now in the form.
// `currentobj2` keeps the widget's name beside the caption, to say which one the new name is for.
void TZonar::GetDevName(const std::string& component) {
    collect();
    if (model.captions.count(component)) {
        currentobject = model.caption(component);
        currentobj2 = component;
    }
    if (changeName) changeName->open(currentobject);
}

// Returns `name` when it can be a file name and `def` otherwise, with a message. After the check
// of the text, the file system itself is asked by creating an empty file of that name and removing
// it at once.
std::string TZonar::test_naming_rule(const std::string& name, const std::string& def) {
    // The name becomes part of file and folder names: it must stay in its folder.
    if (common::isSafeName(name)) {
        const fs::path p = common::textPath(g_.path, name);
        // O_EXCL makes the call fail on an existing file, so the unlink below can remove nothing
        // but the file just created.
        const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(p.c_str());
            return name;
        }
        // A file that already exists proves the name usable. Other failures, such as a name that
        // is too long or a folder that cannot be written, lead to the refusal below.
        if (errno == EEXIST) return name;
    }
    admem("error naming rule: \"" + name + "\" cannot be a file name", LineColor::Red);
    return def;
}

// Writes the whole model into the registered widgets, so edits that were not collected before are
// overwritten. Signals are blocked for each box, check and list, so that filling them does not run
// the handlers for user changes.
void TZonar::showModel() {
    showing_ = true;
    for (auto& [name, c] : combos_) {
        const Box& b = model.box(name);
        QSignalBlocker block(c);
        // A stored value that is no entry shows as the placeholder. It is set
        // before the entries: emptying it while nothing is selected would make
        // the box choose its entry 0, the previous device's text leaking in.
        if (!c->isEditable()) c->setPlaceholderText(b.index < 0 ? qs(b.text) : QString());
        c->clear();
        QStringList items;
        for (const std::string& s : b.items) items << qs(s);
        c->addItems(items);
        c->setCurrentIndex(b.index);
        // Must come after setCurrentIndex(), which puts the entry's own text into the edit line;
        // the stored text may differ from it or be no entry at all.
        if (c->isEditable()) c->setEditText(qs(b.text));
    }
    for (auto& [name, w] : captioned_) {
        const QString t = qs(model.caption(name));
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(t);
        else if (auto* gb = qobject_cast<QGroupBox*>(w))
            gb->setTitle(t);
        else if (auto* cb = qobject_cast<QCheckBox*>(w))
            cb->setText(t);
    }
    for (auto& [name, c] : checks_) {
        QSignalBlocker block(c);
        c->setChecked(model.check(name));
    }
    for (auto& [name, l] : lists_) {
        const Box& b = model.box(name);
        QSignalBlocker block(l);
        l->clear();
        for (const std::string& s : b.items) l->addItem(qs(s));
        l->setCurrentRow(b.index);
    }
    showing_ = false;
}

// The counterpart of showModel(). Selections, texts, captions and ticks are read back, but not the
// entries of the boxes: those belong to the model and are changed there.
void TZonar::collect() {
    for (auto& [name, c] : combos_) {
        Box& b = model.box(name);
        // Without a selection a fixed list still holds the stored value.
        if (!c->isEditable() && c->currentIndex() < 0) {
            // `text` is left alone: a stored "abc" that is no entry is shown as the placeholder,
            // comes back here with index -1 and is still "abc" for the next save.
            b.index = -1;
            continue;
        }
        // In an editable box, typed text does not move the index, so the two can name different
        // things; `text` is what the user sees.
        b.index = c->currentIndex();
        b.text = ss(c->currentText());
    }
    for (auto& [name, w] : captioned_) {
        if (auto* l = qobject_cast<QLabel*>(w))
            model.caption(name) = ss(l->text());
        else if (auto* gb = qobject_cast<QGroupBox*>(w))
            model.caption(name) = ss(gb->title());
        else if (auto* cb = qobject_cast<QCheckBox*>(w))
            model.caption(name) = ss(cb->text());
    }
    for (auto& [name, c] : checks_) model.check(name) = c->isChecked();
    // Just the selected row is read; the rows themselves came from the model.
    for (auto& [name, l] : lists_) model.box(name).index = l->currentRow();
}

} // namespace domora
