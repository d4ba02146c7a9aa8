#pragma once
// The "Remote Control" tab: the four code lists, learning a code by two
// captures, "Update Codes" and "Update Remote Timings", and the intake of
// the device's capture frames (ired). Lives inside TZonar's "IR" page.
#include <cstdint>
#include <span>
#include <string>

#include <QObject>

#include "domora/config/irlists.h"
#include "domora/ir/capture.h"
#include "domora/ir/timing.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace domora {

class TZonar;

class IrTab : public QObject {
    Q_OBJECT
public:
    IrTab(TZonar& form, QWidget* page);

    // Capture state shared with the capture intake.
    int irctr = 0;
    std::string irresultat;
    bool irmodeenabled = false;
    bool irwarn = false;
    int IRMODEZONAR = ir::kUnknown;
    QPushButton* IRButtonNR = nullptr;
    ir::TimingSet timings{};

    QListWidget *ListBox3, *ListBox2, *ListBox4;
    QComboBox *IRUserCode, *ComboBox4, *ComboBox5, *ComboBox6, *ComboBox7;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
    QPushButton *Button26, *Button27, *Button28, *Button29, *Button31, *Button32, *Button33, *Button34, *Button35,
        *Button6, *Button7, *Button43;
    QPlainTextEdit* Memo1;
    QCheckBox* LearnCode;

    IrLists lists() const;
    void show(const IrLists& l);

    // updateirtimeings: loads a set (a copy of "init" when new); the image
    // is built from `timings` when it is uploaded.
    void updateirtimeings(const std::string& set);
    // A device was loaded: its list files replace the lists.
    void loadDevice(const std::string& device);
    // ired: a capture frame ('r') at `offset` of `frame`.
    void ired(std::span<const std::uint8_t> frame, int offset);

    void captureClick(QPushButton* b); // Button26Click, Button31Click, Button33Click
    void Button28Click();              // Update Codes
    void Button43Click();              // Update Remote Timings
    void Button29Click();
    void Button27Click();
    void Button35Click();
    void Button34Click();
    void Button32Click();
    void Button6Click();
    void Button7Click();
    void ListBox2Click();
    void ListBox3Click();
    void ListBox4Click();
    void IRUserCodeChange();
    void ComboBox1Change();
    void ComboBox4Change();

private:
    void memo(const std::string& line);
    void replaceSelected(QListWidget* list, const std::string& text);
    std::string base() const;
    std::string device() const;

    TZonar& z_;
    bool quiet_ = false; // lists are being filled: no change handlers
};

} // namespace domora
