#pragma once
// The panel window: device tabs, 24 output, 24 program and 24 analogue
// program buttons, 25 value labels; fed by the two UDP status sockets,
// sending events through EventSender.
#include "zonedeck/model.h"
#include "zonedeck/panel.h"
#include "zonedeck/sender.h"

#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabBar>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zonedeck {

// A panel used as a button.
class PanelButton : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setColor(unsigned windowsColor);
    unsigned color() const { return color_; }
    void setRaised(bool raised);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent*) override { emit clicked(); }

private:
    unsigned color_ = 0x808080;
};

struct Options {
    std::filesystem::path root; // installation root, ending with "/"
    QStringList args;           // the command line without the program
    // The same as bytes, as the system gave them: a path given there (/p:)
    // is used as it is. Left empty, args' UTF-8 stands in.
    std::vector<std::string> argBytes;
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    quint16 binaryPort = 6789;
    quint16 textPort = 6788;
    std::filesystem::path programFolder; // where the shipped keymaterial.cfg lies
    int localeId = 1033;
    std::string computerName;
    int sendTimeoutMs = 5000;
    int pressedMs = 200;
    int repaintMs = 50; // repaints and reports are coalesced
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(Options options, QWidget* parent = nullptr);

    State& state() { return s_; }
    quint16 binaryPort() const { return binary_.localPort(); }
    quint16 textPort() const { return NMUDP1_.localPort(); }
    PanelButton* output(int n) const { return outputs_[n - 1]; }
    PanelButton* program(int n) const { return programs_[n - 1]; }
    PanelButton* adcProgram(int n) const { return adcPrograms_[n - 1]; }
    QLabel* label(int n) const { return labels_[n - 1]; }
    QTabBar* deviceList() const { return DeviceList_; }
    QPlainTextEdit* memo() const { return Memo1_; }
    EventSender& sender() { return *sender_; }
    // Datagrams taken in and panel repaints done, for the benchmark.
    quint64 datagramsTaken() const { return taken_; }
    quint64 repaints() const { return repaints_; }
    // Handles one binary or text datagram as the sockets do.
    void takeBinaryDatagram(const QByteArray& data);
    void takeTextDatagram(const QByteArray& data);

    void buttonClick(Button kind, int n);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool startupPass();
    void deviceListChange(int index);
    void layoutPanel(int tabOffset);
    void refresh();
    void scheduleRefresh();
    void addcaptionstatus(const QString& text);
    void sendpanelevent(const PanelEvent& ev, const QString& caption);
    void message(const QString& text);
    void bindSocket(QUdpSocket& sock, quint16 port);
    void flushMessages();
    void showInFront(QWidget* box);
    void selectTab(const QString& name);

    Options o_;
    State s_;
    bool firstPass_ = true;
    int rowTop_ = 10;
    QString selectedTab_;
    QString currentDevice_;
    QString captionBase_;
    QString captionStatus_;
    std::optional<char> filler_;
    bool passwordPadded_ = false;
    bool reportsPending_ = false;
    quint64 taken_ = 0;
    quint64 repaints_ = 0;

    QFrame* Panel1_ = nullptr;
    QTabBar* DeviceList_ = nullptr;
    std::array<PanelButton*, 24> outputs_{};
    std::array<PanelButton*, 24> programs_{};
    std::array<PanelButton*, 24> adcPrograms_{};
    std::array<QLabel*, 25> labels_{};
    QPlainTextEdit* Memo1_ = nullptr;
    QUdpSocket NMUDP1_;
    QUdpSocket binary_;
    EventSender* sender_ = nullptr;
    QTimer repaint_;
};

} // namespace zonedeck
