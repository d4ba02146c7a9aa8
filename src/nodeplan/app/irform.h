#pragma once
// The infrared form "InfraRed" (`TInfraRed`): the standard remote buttons,
// the user functions with their events, the control signals and the macros
// of one device, captured through the controller or typed. The lists and
// their files, the image codes and the analysis live in nodeplan/ir.
#include "nodeplan/ir/lists.h"
#include "nodeplan/ir/unit.h"
#include "nodeplan/start/state.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan {

class TInfraRed : public QWidget {
    Q_OBJECT
public:
    // `deviceName` gives the main window's device name; `image` is the main
    // window's device image.
    TInfraRed(State& state, ir::InfraredUnit& unit, image::DeviceImage& image, std::function<QString()> deviceName,
              QWidget* parent = nullptr);

    // Standard buttons.
    QListWidget* ListBox3;
    QLineEdit* ButtonName;
    QLineEdit* ButtonCode;
    QPushButton* Button33;
    QPushButton* Button35;
    QPushButton* Button34;
    // User functions.
    QComboBox* IRUserCode;
    QLineEdit* UserName;
    QLineEdit* UserCode;
    QLabel* Event;
    QPushButton* Button31;
    QPushButton* Button1;
    QPushButton* Button32;
    // Control signals.
    QListWidget* ListBox2;
    QLineEdit* SignalName;
    QLineEdit* SignalCode;
    QPushButton* Button26;
    QPushButton* Button29;
    QPushButton* Button27;
    QCheckBox* CheckBox61;
    // Macros.
    QListWidget* ListBox4;
    QComboBox* ComboBox4;
    QComboBox* ComboBox5;
    QComboBox* ComboBox6;
    QComboBox* ComboBox7;
    QPushButton* Button6;
    QPushButton* Button7;
    // Below.
    QPlainTextEdit* Memo1;
    QPushButton* Button43;
    QPushButton* Button28;

    // The lists as the controls hold them.
    ir::IrLists lists() const;
    // Writes the codes into the image and the control signals' event list.
    void irtoimage();
    void saveircodes();
    // A capture frame from the link.
    void ired(const QByteArray& frame);

    // Starts the capture session (the app's link in mode 6).
    std::function<void()> startCapture;
    // Clicking the event label: opens the Event Creator for it.
    std::function<void(QLabel*)> openEventCreator;

    void ListBox3Click();
    void Button35Click();
    void Button34Click();
    void IRUserCodeChange();
    void Button1Click();
    void Button32Click();
    void EventClick();
    void ListBox2Click();
    void Button29Click();
    void Button27Click();
    void ListBox4Click();
    void ComboBox4Change();
    void Button6Click();
    void Button7Click();
    void Button43Click();
    void Button28Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void capture(ir::CaptureButton by, const char* prompt);
    void say(const std::string& line);
    std::string name() const;
    void replaceItem(QListWidget* list, const QString& text);
    void fillSignalChoices();

    State& state_;
    ir::InfraredUnit& unit_;
    image::DeviceImage& image_;
    std::function<QString()> deviceName_;
    bool rebuilding_ = false;
};

} // namespace nodeplan
