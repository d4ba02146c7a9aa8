/*
 * Turns status datagrams into a painted panel and button clicks into events for the chosen device.
 * A datagram is decoded into the shared state s_ and arms a single-shot timer; when it fires,
 * refresh copies the state to button colours, label texts and the title. startupPass loads
 * settings and tables, picks a device and lays out its captions, and a tab click runs it again for
 * another device. Once the device is picked, at most one of selectedBus and selectedEth is 0 or
 * more, and refresh and sendpanelevent choose their branch by that.
 */
#include "common/fsx.h"
#include "zonedeck/form.h"

#include "common/codepage.h"
#include "common/keymaterial.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/tcplink.h"
#include "platform/screenfit.h"
#include "platform/system.h"
#include "zonedeck/decode.h"

#include <QMessageBox>
#include <QPainter>
#include <QNetworkDatagram>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace zonedeck {
namespace fs = common::fsx;

namespace {
constexpr unsigned kOn = 0xFFFFFF, kOff = 0x808080, kPressed = 0xC0C0C0;
constexpr int kColumns = 5, kButtonW = 180, kButtonH = 30, kGapX = 3, kGapY = 5;
constexpr int kLabelColumns = 3, kLabelW = 270, kLabelH = 20, kLabelExtra = 70;
// The panel's size unless /x: and /y: give one: with its title bar it fits
// a 1280 x 800 screen.
constexpr int kWidth = 1024, kHeight = platform::kSmallScreenClient.height();

// The state holds its texts as code page 1250 bytes while Qt holds Unicode, so text passes through
// q() on its way to a widget and through cp() on its way to a lookup.
QString q(const std::string& s) { return common::fromCp1250(s); }
std::string cp(const QString& s) { return common::toCp1250(s); }

// Turns a Windows colour into the #rrggbb of a style sheet: 0x00FFFF has FF in the red and green
// bytes and 00 in the blue one, and gives #ffff00, yellow.
QString rgb(unsigned windowsColor) {
    // Windows colour values keep red in the low byte.
    return QString("#%1%2%3")
        .arg(windowsColor & 0xFF, 2, 16, QChar('0'))
        .arg((windowsColor >> 8) & 0xFF, 2, 16, QChar('0'))
        .arg((windowsColor >> 16) & 0xFF, 2, 16, QChar('0'));
}

// Two characters or more without an '@' make a visible item. A single character other than '@'
// shows nothing but leaves a gap in the grid; an empty caption, or a hidden one with '@', takes no
// place, so the next item moves up.
bool shown(const std::string& caption) { return caption.size() >= 2 && caption.find('@') == std::string::npos; }
bool keepsPlace(const std::string& caption) { return caption.size() == 1 && caption != "@"; }
} // namespace

// An unchanged colour is skipped, which spares refresh a new style sheet for each button. The test
// for an empty style sheet lets the first call through: color_ starts out equal to kOff, and the
// button would otherwise stay unpainted. A sunken button stays sunken.
void PanelButton::setColor(unsigned c) {
    if (c == color_ && !styleSheet().isEmpty()) return;
    color_ = c;
    setRaised(frameShadow() != QFrame::Sunken);
}

void PanelButton::setRaised(bool raised) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(raised ? QFrame::Raised : QFrame::Sunken);
    setStyleSheet("background-color: " + rgb(color_) + ";");
}

TForm1::TForm1(Options options, QWidget* parent) : QWidget(parent), o_(std::move(options)) {
    setObjectName("TForm1");
    setWindowTitle("Domora Room Control Panel");
    resize(kWidth, kHeight);
    move(530, 116);
    platform::keepOnScreen(this);
    QFont f("MS Sans Serif");
    f.setPixelSize(11);
    setFont(f);

    Panel1_ = new QFrame(this);
    Panel1_->setObjectName("Panel1");
    Panel1_->setGeometry(0, 0, 969, 41);
    DeviceList_ = new QTabBar(Panel1_);
    DeviceList_->setObjectName("DeviceList");
    DeviceList_->setGeometry(0, 0, 969, 30);
    // Connected before there are tabs, so code that fills the bar or moves its mark has to block
    // the signals, or startupPass would run inside itself.
    connect(DeviceList_, &QTabBar::currentChanged, this, &TForm1::deviceListChange);

    auto makeButtons = [&](std::array<PanelButton*, 24>& group, const char* name, Button kind) {
        for (int i = 0; i < 24; ++i) {
            auto* b = new PanelButton(this);
            b->setObjectName(QString("%1%2").arg(name).arg(i + 1));
            b->setAlignment(Qt::AlignCenter);
            QFont bf = b->font();
            bf.setPointSize(10);
            b->setFont(bf);
            b->setColor(kOff);
            b->hide();
            // Indexes run from 0 here, but buttonClick and the object names count from 1.
            connect(b, &PanelButton::clicked, this, [this, kind, i] { buttonClick(kind, i + 1); });
            group[i] = b;
        }
    };
    makeButtons(outputs_, "output", Button::Output);
    makeButtons(programs_, "Program", Button::Program);
    makeButtons(adcPrograms_, "ADCProgram", Button::AdcProgram);
    for (int i = 0; i < 25; ++i) {
        auto* l = new QLabel(this);
        l->setObjectName(QString("Label%1").arg(i + 1));
        l->hide();
        labels_[i] = l;
    }
    Memo1_ = new QPlainTextEdit(this);
    Memo1_->setObjectName("Memo1");
    Memo1_->setReadOnly(true);
    Memo1_->setMaximumBlockCount(1000); // one line per event sent: keep memory bounded over months
    Memo1_->hide();

    NMUDP1_.setObjectName("NMUDP1");
    binary_.setObjectName("binary");

    std::string error;
    auto material =
        common::loadKeyMaterial(o_.root, o_.programFolder.empty() ? common::runningProgramFolder() : o_.programFolder);
    // Without a filler the panel still opens: the reason goes to the memo and startupPass leaves
    // the password unpadded. Memo1_ has to exist by now, since message() drops text without it.
    filler_ = common::tcplink::loadPasswordFiller(material, &error);
    if (!filler_) message("Key material: " + q(error));

    // The password is read from s_ when a challenge arrives, not now; startupPass loads it only at
    // the end of this constructor.
    sender_ = new EventSender(
        [this](const common::tcplink::Challenge& c) { return common::tcplink::passwordResponse(c, s_.password); },
        this);
    sender_->setTimeoutMs(o_.sendTimeoutMs);
    connect(sender_, &EventSender::status, this, &TForm1::addcaptionstatus);
    connect(sender_, &EventSender::logLine, Memo1_, &QPlainTextEdit::appendPlainText);

    repaint_.setSingleShot(true);
    connect(&repaint_, &QTimer::timeout, this, &TForm1::refresh);

    bindSocket(binary_, o_.binaryPort);
    bindSocket(NMUDP1_, o_.textPort);
    // All waiting datagrams are read in one go, because Qt does not signal again while earlier
    // ones lie unread. The limit of 2048 is above kFrameMax, so the cut to 1023 bytes is left to
    // takeBinary.
    connect(&binary_, &QUdpSocket::readyRead, this, [this] {
        while (binary_.hasPendingDatagrams()) takeBinaryDatagram(binary_.receiveDatagram(2048).data());
    });
    connect(&NMUDP1_, &QUdpSocket::readyRead, this, [this] {
        while (NMUDP1_.hasPendingDatagrams()) takeTextDatagram(NMUDP1_.receiveDatagram(65536).data());
    });
    connect(&binary_, &QUdpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { setWindowTitle("UDP: " + binary_.errorString()); });

    // Comes last because it uses the filler and the widgets made above. Its result is not needed:
    // after a failure firstPass_ stays true, and a tab click runs the whole first pass again.
    startupPass();
}

// The socket is made by hand because the sharing options must be set before bind. Once
// setSocketDescriptor succeeds, the QUdpSocket owns the descriptor; on a failure before that it is
// closed here and the port stays unserved, with a line in the memo.
void TForm1::bindSocket(QUdpSocket& sock, quint16 port) {
    // domora listens on the same ports on this host: both must be able to bind.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        message(QString("UDP port %1: cannot create a socket").arg(port));
        return;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // toIPv4Address gives host byte order, hence htonl; the default AnyIPv4 becomes 0, which means
    // all interfaces.
    a.sin_addr.s_addr = htonl(o_.listenAddress.toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !sock.setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadOnly)) {
        ::close(fd);
        message(QString("UDP port %1: cannot listen").arg(port));
    }
}

void TForm1::paintEvent(QPaintEvent*) {
    // The form has no colour of its own (clNone), which paints black: the
    // white, yellow and aqua value labels are made for that. Only the form's
    // own surface: its message boxes keep their usual colours.
    QPainter(this).fillRect(rect(), Qt::black);
}

void TForm1::message(const QString& text) { Memo1_ ? Memo1_->appendPlainText(text) : void(); }

// Shows all collected messages in one box and also writes each to the memo. The box does not
// block, so startupPass goes on while it is open, and it deletes itself when closed.
void TForm1::flushMessages() {
    if (s_.messages.empty()) return;
    QString all;
    for (const auto& m : s_.messages) {
        message(q(m));
        all += q(m) + "\n";
    }
    s_.messages.clear();
    auto* box =
        new QMessageBox(QMessageBox::Warning, "Domora Room Control Panel", all.trimmed(), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    showInFront(box);
}

void TForm1::showInFront(QWidget* box) {
    // The first pass runs before the window is shown: a box shown then would
    // end up behind it (and behind whatever window the user looks at).
    QTimer::singleShot(0, box, [box] {
        box->show();
        box->raise();
        box->activateWindow();
    });
}

// The first pass loads everything and reads the command line; later passes only change the device.
// Both then load that device's panel and lay it out. False means a load failed; firstPass_ is
// cleared only on success, so a failed first pass is repeated in full.
bool TForm1::startupPass() {
    int tabOffset = 0;
    if (firstPass_) {
        s_.computerName = o_.computerName.empty() ? platform::computerName() : o_.computerName;
        if (s_.computerName.size() > 15) s_.computerName.resize(15);
        s_.root = o_.root;
        s_.fileRoot = s_.root;
        if (!loadlinksettings(s_)) {
            flushMessages();
            return false;
        }
        if (filler_ && !passwordPadded_) {
            s_.password = common::tcplink::padPassword(s_.password, *filler_);
            passwordPadded_ = true;
        }
        std::error_code ec;
        // The error code is not looked at: failing to make the folder does not stop the start.
        fs::create_directories(s_.root / "logs" / "status", ec);
        loadbusdevices(s_);
        loadheatsensornames(s_);
        loadethdevices(s_);

        // isVisibleTo asks whether the bar would show once the window does, so it is true even
        // before show(). The offset is then 40 pixels; later passes leave it at 0.
        tabOffset = DeviceList_->isVisibleTo(this) ? 30 + 10 : 0;
        Panel1_->setFixedWidth(width());
        DeviceList_->setFixedWidth(Panel1_->width());
        QSignalBlocker block(DeviceList_);
        while (DeviceList_->count() > 0) DeviceList_->removeTab(0);
        // A name containing TEMPLATE_ ends the listing of its table, even if devices follow; empty
        // names are just skipped.
        auto addTabs = [&](const auto& table) {
            for (const auto& d : table) {
                if (d.devname.find("TEMPLATE_") != std::string::npos) break;
                if (!d.devname.empty()) DeviceList_->addTab(q(d.devname));
            }
        };
        addTabs(s_.eth);
        addTabs(s_.bus);

        bool chosen = false;
        int w = width(), h = height();
        for (qsizetype i = 0; i < o_.args.size(); ++i) {
            const QString& arg = o_.args[i];
            QString low = arg.toLower();
            // The switch is looked for in the lower-case copy but cut from the argument as typed,
            // so /R:Hall gives Hall with its capital kept.
            auto value = [&](const char* sw) {
                int at = low.indexOf(sw);
                QString v = arg;
                return v.remove(at, 3);
            };
            // Found anywhere in the argument, not only at its start. The help is queued as a
            // message and the panel starts as usual.
            if (low.contains("/?")) {
                s_.messages.push_back(
                    "Available Params: \r\n/x:panel width\r\n/y:panel height\r\n/r:device name"
                    "\r\n/p:path to remote files\r\n/a:device address");
            }
            if (low.startsWith("/x:"))
                w = common::chk_int(cp(value("/x:")));
            else if (low.startsWith("/y:"))
                h = common::chk_int(cp(value("/y:")));
            else if (low.startsWith("/r:")) {
                std::string v = cp(value("/r:"));
                s_.selectedBus = findbusbyname(s_, v);
                s_.selectedEth = findethbyname(s_, v);
                // Set even if the lookup finds nothing, so a mistyped name does not silently open
                // the device of the first tab.
                chosen = true;
            } else if (low.startsWith("/a:")) {
                // The lookup is given the address with a closing dot: /a:1.20 is searched as
                // "1.20.".
                std::string v = cp(value("/a:")) + ".";
                s_.selectedBus = findbusbyaddress(s_, v);
                s_.selectedEth = findethbyaddress(s_, v);
                chosen = true;
            } else if (low.startsWith("/p:")) {
                // A path is bytes, never code page text.
                std::string v = std::size_t(i) < o_.argBytes.size() ? o_.argBytes[std::size_t(i)]
                                                                    : arg.toUtf8().toStdString();
                v.erase(0, 3);
                std::replace(v.begin(), v.end(), '\\', '/');
                s_.fileRoot = common::systemPath(v);
            }
        }
        if (!selectedTab_.isEmpty())
            selectTab(selectedTab_);
        else if (!chosen)
            selectTab(DeviceList_->count() > 0 ? DeviceList_->tabText(0) : QString());
        // A size below 100 falls back to the default for that side alone: /x:80 gives a width of
        // 1024 and leaves the height as it was asked for.
        resize(w < 100 ? kWidth : w, h < 100 ? kHeight : h);
        platform::keepOnScreen(this);
    } else {
        selectTab(selectedTab_);
    }
    // A name both tables hold: the Ethernet device (its tab comes first).
    if (s_.selectedBus >= 0 && s_.selectedEth >= 0) s_.selectedBus = -1;

    currentDevice_.clear();
    if (s_.selectedBus >= 0) {
        currentDevice_ = q(s_.bus[s_.selectedBus].devname);
        // layoutPanel touches these buttons only for an Ethernet device, so those of the device
        // shown before must be hidden here.
        for (auto* b : adcPrograms_) b->hide();
        Panel1_->show();
    }
    if (s_.selectedEth >= 0) {
        const auto& e = s_.eth[s_.selectedEth];
        currentDevice_ = q(e.devname);
        // The 16 analogue names become the first label templates; the rest are emptied, or labels
        // of a bus device shown before would remain.
        for (int i = 0; i < 31; ++i) s_.labelTemplates[i] = i < 16 ? e.adcsnames[i] : std::string();
    }
    if (!currentDevice_.isEmpty()) addcaptionstatus("");
    bool ok = loadbuspanel(s_, s_.selectedBus) && loadethpanel(s_, s_.selectedEth);
    if (!ok) {
        flushMessages();
        return false;
    }
    layoutPanel(tabOffset);
    if (!firstPass_) {
        refresh();
    } else if (!currentDevice_.isEmpty()) {
        // Marks the tab of a device chosen by a switch, whose name may differ in case. Unblocked,
        // the change of tab would start another pass.
        QSignalBlocker block(DeviceList_);
        for (int i = 0; i < DeviceList_->count(); ++i)
            if (common::caseInsensitiveEquals(cp(DeviceList_->tabText(i)), cp(currentDevice_))) {
                DeviceList_->setCurrentIndex(i);
                break;
            }
    }
    firstPass_ = false;
    loadstatuscaptions(s_, o_.localeId);
    flushMessages();
    return true;
}

void TForm1::selectTab(const QString& name) {
    // A plain start shows the device of the first tab, so the tab marked and
    // the panel agree. A first pass run again by a tab click (the one before
    // failed) shows the tab clicked, not again the device that failed.
    s_.selectedBus = name.isEmpty() ? -1 : findbusbyname(s_, cp(name));
    s_.selectedEth = name.isEmpty() ? -1 : findethbyname(s_, cp(name));
}

void TForm1::deviceListChange(int index) {
    try {
        // Stored before the pass, which reads it to find the device. Exceptions end in the memo,
        // as they must not leave a slot called by Qt.
        selectedTab_ = DeviceList_->tabText(index);
        startupPass();
    } catch (const std::exception& e) {
        message(QString("Device change: ") + e.what());
    }
}

void TForm1::layoutPanel(int tabOffset) {
    // Centres five columns of 183 pixels: at a width of 1024, (1024 - 915) / 2 gives a left edge
    // of 54.
    int L = (width() - kColumns * (kButtonW + kGapX)) / 2;
    // rowTop_ keeps the height of the tab bar between passes: the first raises it from 10 to 50,
    // and later ones add 0.
    rowTop_ += tabOffset;
    int T = tabOffset;
    // Places one group in rows of five and returns the row of the position reached at the last
    // caption. Seven shown captions followed by empty ones leave p at 7, so the result is row 1.
    auto group = [&](std::array<PanelButton*, 24>& buttons, const auto& captions, int top) {
        int p = 0, r = 0;
        for (int i = 0; i < 24; ++i) {
            int c = p % kColumns;
            r = p / kColumns;
            const std::string& cap = captions[i];
            auto* b = buttons[i];
            if (shown(cap)) {
                b->setGeometry((kButtonW + kGapX) * c + L, (kButtonH + kGapY) * r + top, kButtonW, kButtonH);
                b->setText(q(cap));
                b->setRaised(true);
                b->show();
                ++p;
            } else {
                b->hide();
                if (keepsPlace(cap)) ++p;
            }
        }
        return r;
    };
    int R = group(outputs_, s_.outputCaptions, rowTop_);
    // A row is 35 pixels high, button plus gap. On a later pass, with rowTop_ at 50 and outputs
    // down to row 1, the programs start at 35 * 2 + 50 + 30 = 150.
    int P = 35 * (R + 1) + rowTop_ + 30 + T;
    R = group(programs_, s_.programCaptions, P);
    int A = P + T;
    if (s_.selectedEth >= 0) {
        A = 35 * (R + 1) + P + 30 + T;
        R = group(adcPrograms_, s_.adcProgramCaptions, A);
    }
    int top = 35 * (R + 1) + A + 30 + T;
    int p = 0;
    for (int i = 0; i < 25; ++i) {
        const std::string& t = s_.labelTemplates[i];
        auto* l = labels_[i];
        int c = p % kLabelColumns, r = p / kLabelColumns;
        if (shown(t)) {
            l->setGeometry((kLabelW + kGapX + kLabelExtra) * c + L, (kLabelH + kGapY) * r + top, kLabelW, kLabelH);
            l->setText(q(t));
            // The unit in the template picks the colour, red in the low byte: yellow for [-%],
            // aqua for [%], white for [C], purple for the rest. refresh replaces the text later
            // but keeps this colour.
            unsigned color = t.find("[-%]") != std::string::npos  ? 0x00FFFF
                             : t.find("[%]") != std::string::npos ? 0xFFFF00
                             : t.find("[C]") != std::string::npos ? 0xFFFFFF
                                                                  : 0x800080;
            QFont lf = l->font();
            lf.setPointSize(12);
            l->setFont(lf);
            l->setStyleSheet("color: " + rgb(color) + ";");
            l->show();
            ++p;
        } else {
            l->hide();
            if (keepsPlace(t)) ++p;
        }
    }
}

void TForm1::refresh() {
    try {
        if (reportsPending_) {
            // Cleared before writing, so a failed report is not tried again until the next binary
            // frame asks for one. Reports are written even when no device is selected.
            reportsPending_ = false;
            std::vector<std::string> errors;
            writeReports(s_, errors);
            for (const auto& e : errors) message(q(e));
        }
        ++repaints_;
        std::array<std::string, 25> texts;
        if (s_.selectedBus >= 0) {
            const auto& d = s_.bus[s_.selectedBus];
            for (int n = 0; n < 24; ++n) outputs_[n]->setColor(d.outs[n] ? kOn : kOff);
            texts = buslabels(s_);
            captionBase_ = q(captionbase(d.devname, d.lasttime));
        } else if (s_.selectedEth >= 0) {
            const auto& e = s_.eth[s_.selectedEth];
            for (int n = 0; n < 24; ++n) outputs_[n]->setColor(e.xdouts[n] ? kOn : kOff);
            texts = ethlabels(s_);
            captionBase_ = q(captionbase(e.devname, e.lasttime));
        } else {
            return;
        }
        for (int n = 0; n < 25; ++n) labels_[n]->setText(q(texts[n]));
        addcaptionstatus("");
    } catch (const std::exception& e) {
        message(QString("Refresh: ") + e.what());
    }
}

void TForm1::scheduleRefresh() {
    // A running timer is not restarted, or steady traffic could put off the repaint for ever. With
    // datagrams every 10 ms, the repaint still comes about 50 ms after the first.
    if (!repaint_.isActive()) repaint_.start(o_.repaintMs);
}

void TForm1::takeBinaryDatagram(const QByteArray& data) {
    auto frame = takeBinary(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())));
    if (!frame) return;
    decodeBinary(s_, *frame, nowDays());
    ++taken_;
    // Only binary frames ask for reports; a text status just repaints.
    reportsPending_ = true;
    scheduleRefresh();
}

void TForm1::takeTextDatagram(const QByteArray& data) {
    if (!parsetextstatus(s_, std::string_view(data.constData(), static_cast<std::size_t>(data.size())), nowDays())) {
        // A status for an unknown device is no error; a damaged value is.
        return;
    }
    ++taken_;
    scheduleRefresh();
}

void TForm1::addcaptionstatus(const QString& text) {
    // Notes pile up, joined by " ; ", until sendpanelevent clears them for a new event. An empty
    // text adds nothing and only rebuilds the title, which refresh uses after changing
    // captionBase_.
    if (!text.isEmpty()) captionStatus_ = captionStatus_.isEmpty() ? text : captionStatus_ + " ; " + text;
    setWindowTitle(captionBase_ + "    " + captionStatus_);
}

void TForm1::buttonClick(Button kind, int n) {
    try {
        PanelButton* b = kind == Button::Output    ? outputs_[n - 1]
                         : kind == Button::Program ? programs_[n - 1]
                                                   : adcPrograms_[n - 1];
        // Not every button yields an event; the pressed look below is shown either way.
        if (auto ev = clickevent(s_, kind, n)) sendpanelevent(*ev, b->text());
        unsigned saved = b->color();
        b->setRaised(false);
        b->setColor(kPressed);
        // Draws the pressed look at once instead of waiting for the event loop.
        b->repaint();
        QTimer::singleShot(o_.pressedMs, b, [b, saved] {
            b->setColor(saved);
            b->setRaised(true);
        });
    } catch (const std::exception& e) {
        message(QString("Click: ") + e.what());
    }
}

// An event for a bus device goes to the hub, which is told the device by the address in the
// record; an Ethernet device is reached at its own address. Both use the hub's port.
void TForm1::sendpanelevent(const PanelEvent& ev, const QString& caption) {
    int h, l;
    QString name, host;
    if (s_.selectedBus >= 0) {
        const auto& d = s_.bus[s_.selectedBus];
        h = d.adrh, l = d.adrl, name = q(d.devname), host = q(s_.hubHost);
    } else if (s_.selectedEth >= 0) {
        const auto& e = s_.eth[s_.selectedEth];
        h = e.adrh, l = e.adrl, name = q(e.devname);
        host =
            QString::fromStdString(platform::deviceAddress(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l)));
    } else {
        return;
    }
    // One event at a time: a click during a transfer is dropped, not queued. This comes before the
    // status is cleared, so the notes on the running transfer stay in the title.
    if (sender_->busy()) {
        addcaptionstatus("Busy: the previous event is still being sent");
        return;
    }
    captionStatus_.clear();
    addcaptionstatus(name + ": " + caption);
    // The fallback -1 lies outside the allowed range and so marks a port that cannot be used.
    int port = common::chkint(s_.hubPort, 1, 65535, -1);
    if (port < 0) {
        addcaptionstatus("Invalid Port: " + q(s_.hubPort));
        return;
    }
    common::tcplink::EventRecord rec{
        static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), ev.code, ev.arg1, ev.arg2, 255, 255, 255, 255, 255};
    sender_->send(host, static_cast<quint16>(port), rec);
}

} // namespace zonedeck
