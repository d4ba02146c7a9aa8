// The advanced-configuration lock, the capacity step of the device kinds and
// the "Logging Device" and "SNTP IP" handlers of the main window.
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/form.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"
#include "platform/process.h"

#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>
#include <unistd.h>

namespace nodeplan {

namespace fs = std::filesystem;

namespace {

// Hides a widget without touching its text, for combo boxes and for captions that are set
// separately.
void hideMarked(QWidget* w, bool hidden) { w->setVisible(!hidden); }

// The mark goes into the widget's own text, so a save that takes its names from these labels, as
// saverolleroutputs does, writes the "@" into the device's files as well.
template <typename T>
void markText(T* w, bool hidden) {
    if (hidden) w->setText(QStringLiteral("@") + w->text());
    w->setVisible(!hidden);
}

} // namespace

// Brings the window in line with the advanced() state. It sets both directions on each call, so it
// can run again at any time, and it must run after the device kind is known because the hub option
// and the LK kind change what is unlocked.
void TForm1::ModificationEnabledClick() {
    const bool open = advanced();
    const bool hub = state_.options.isHub();
    TransparentEth1->setVisible(open);
    TransparentEthernet2->setVisible(open);
    setPageShown(Network, open);
    setWindowTitle(captionPrefix() + (open ? QStringLiteral("Domora for Ethernet: Advanced configuration is ENABLED")
                                           : QString::fromLatin1(kLockedText)));
    // The two sets of kind buttons exclude each other: a hub can only have RadioButton5 enabled,
    // and other devices only the first four, so unlocking never offers a kind of the other family.
    RadioButton5->setEnabled(open && hub);
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) r->setEnabled(open && !hub);
    for (QLineEdit* e : {inputs->ChZone, inputs->ChSensorName, adc->ChangeADCProgramName,
                         outputs->ChangeSecurtiyProgramName, outputs->RollerNameChange}) {
        // Both flags have to change together. lockEdits starts the name edits as disabled and
        // read-only, and clearing just one of them would leave the field unusable.
        e->setEnabled(open);
        e->setReadOnly(!open);
    }
    // The list type is spelled out because the elements are pointers to different widget classes,
    // from which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{
             devName, outputs->ActiveAdditionalOutChange, adc->ChAdcName, NormalOuts, Somfy, DirectMotors,
             AdditionalRollers, DelayOnChangeDirection, RollersMovementTime, RollersActivationTime})
        w->setEnabled(open);
    for (QComboBox* c : adc->ADCO) c->setEnabled(open);
    const bool lk = checkedKind() == DeviceKind::LK;
    if (open) {
        if (hub) setPageShown(SmsGsm, true);
        // The hashing code stays locked even in advanced mode.
        HashingCode->setReadOnly(true);
        HashingCode->setEnabled(false);
        // This method never shows EmailGprs: unlocking hides it for each kind, locking only for
        // LK.
        setPageShown(EmailGprs, false);
        if (lk) {
            setPageShown(SmsGsm, true);
            Domora1DevsCount->setEnabled(true);
            Domora1DevsCountLabel->setEnabled(true);
        } else {
            PageControl1->setTabText(PageControl1->indexOf(SecurityZones), QStringLiteral("Inputs Settings"));
        }
        setPageShown(SecurityZones, true);
    } else {
        setPageShown(SmsGsm, false);
        setPageShown(SecurityZones, false);
        if (lk) {
            Domora1DevsCount->setEnabled(false);
            Domora1DevsCountLabel->setEnabled(false);
            setPageShown(EmailGprs, false);
        }
    }
}

void TForm1::RadioButton5Click() {
    if (!advanced()) return;
    devicekind();
    applydevicecapacity();
}

// The pages hold widgets for the largest layout, and this step hides those above the chosen kind's
// capacity. With 35 outputs, rollers 36 to 56 and additional outputs 36 to 160 disappear; with 80,
// all 56 rollers stay and additional outputs 81 to 160 go.
void TForm1::applydevicecapacity() {
    const auto kind = checkedKind();
    const bool large = kind == DeviceKind::ESQ || kind == DeviceKind::LK;
    const int ins = large ? 48 : 12, outs = large ? 80 : 35, adcs = large ? 16 : 10;
    InputsPage& in = *inputs;
    in.showheadings(ins, kind == DeviceKind::LK);
    if (kind == DeviceKind::LK)
        for (int n = 1; n <= 96; ++n) {
            const bool hidden = n > ins;
            for (QCheckBox* b : {in.e[n - 1], in.w[n - 1], in.m[n - 1]}) markText(b, hidden);
            QCheckBox* a = in.a[n - 1];
            // The text is set outright here, to the mark or to nothing, because this box shows no
            // caption beside its narrow tick.
            a->setText(hidden ? QStringLiteral("@") : QString());
            a->setMaximumWidth(15);
            hideMarked(a, hidden);
        }
    for (int n = 1; n <= 96; ++n) {
        const bool hidden = n > ins;
        markText(in.SensorName[n - 1], hidden);
        markText(in.inv[n - 1], hidden);
        markText(in.ie[n - 1], hidden);
    }
    for (int n = 1; n <= 56; ++n) {
        hideMarked(outputs->RollerState[n - 1], n > outs);
        markText(outputs->Roller[n - 1], n > outs);
    }
    for (int n = 1; n <= 160; ++n) markText(outputs->ExOut[n - 1], n > outs);
    if (kind == DeviceKind::EZN) {
        for (int n = 12; n <= 16; ++n) {
            QGroupBox* g = adc->ADC[n - 1];
            g->setTitle(QStringLiteral("@") + g->title());
            g->hide();
        }
        adc->ADC[0]->setTitle(QStringLiteral("A/D Converter 1 (Eth Led 1)"));
        adc->ADC[1]->setTitle(QStringLiteral("A/D Converter 2 (Eth Led 2)"));
        adc->ADC[3]->setTitle(QStringLiteral("Vref Optional"));
        adc->ADC[8]->setTitle(QStringLiteral("Temperature"));
        adc->ADC[9]->setTitle(QStringLiteral("Light"));
        ModificationEnabled->setChecked(true);
        adc->ADCO[8]->setCurrentIndex(5);
        // ADCOChange takes the number counted from one, so array slot 8 goes with 9 and slot 9
        // with 10.
        adc->ADCOChange(9);
        adc->ADCO[9]->setCurrentIndex(4);
        adc->ADCOChange(10);
        ModificationEnabled->setChecked(false);
    } else {
        // Brings back the boxes that an earlier EZN choice has hidden.
        for (QGroupBox* g : adc->ADC) g->show();
    }
    inputCount = ins;
    outputCount = outs;
    adcCount = adcs;
    // The outputs page keeps its own copy of the count, which limits the names
    // saveadditionaloutputs writes.
    outputs->additionalOutputCount = outs;
}

// Returns true only when the program was started. adrh and adrl supply the last two parts of the
// device's address.
bool TForm1::Button2Click() {
    // The logging program gets the address as one argument, never a shell line.
    const fs::path bin = state_.base / "bin";
    const fs::path program = bin / "wiretrace";
    // The decoded path is for the messages only; the command is given the path itself.
    const QString shown = QFile::decodeName(QByteArray::fromStdString(program.native()));
    const QString ip = QStringLiteral("192.168.%1.%2").arg(state_.options.adrh).arg(state_.options.adrl);
    if (::access(program.c_str(), X_OK) != 0) {
        message(QStringLiteral("Cannot start the logging program: ") + shown + QStringLiteral(" is missing"));
        return false;
    }
    if (!platform::startProgram(platform::Command{program, platform::argBytes({ip}), bin}).ok()) {
        message(QStringLiteral("Cannot start the logging program: ") + shown);
        return false;
    }
    return true;
}

// The address field can be edited only while the box is ticked, and both flags follow it together.
void TForm1::IPSNTPClick() {
    const bool own = IPSNTP->isChecked();
    SNTPip->setReadOnly(!own);
    SNTPip->setEnabled(own);
}

} // namespace nodeplan
