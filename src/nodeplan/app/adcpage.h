#pragma once
// The "Analog to Digital Converters" tab: names and sensor types of the 16
// analogue inputs, their level lists, the 24 ADC programs and the events of
// the levels.
#include "nodeplan/app/pagekit.h"
#include "nodeplan/pages/adc.h"

#include <array>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nodeplan {

class AdcPage : public DevicePage {
    Q_OBJECT
public:
    explicit AdcPage(TForm1& form);
    void showFiles() override;

    std::array<QGroupBox*, 16> ADC{};
    std::array<QComboBox*, 16> ADCO{};
    std::array<QComboBox*, 16> AdcL{}, AdcH{}; // AdcL1..AdcL8, ADCL9..ADCL16
    std::array<QLabel*, 16> adclev{}, adchev{};
    QLineEdit* ChAdcName;
    QListWidget* ADCPrograms;
    QLineEdit* ChangeADCProgramName;
    QPushButton* Button3;

    void loadadcsensortypes();
    void createadcdefaults();
    void loadadcnames();
    // The error, empty when the names were written (or had not to be).
    std::string saveadcnames();
    void loadadcconfig();
    void saveadcconfig();
    void loadadcprogram();
    void saveadcprogram();
    void loadadcevents();
    std::string saveadcevents();
    // An edit of the level events written (or refused: DevicePage::save).
    void saveAdcEvents();
    // `TForm1.ADCO1Change` for input n (1..16).
    void ADCOChange(int n);
    void ADCProgramsClick();
    void Button3Click();

    // What the encoders read.
    std::vector<std::string> programNames() const;
    std::vector<std::string> underHints() const;
    std::vector<std::string> overHints() const;
    // The Event Creator's "Accept" for a level label.
    void acceptEvent(QLabel* label, const std::string& device, const std::string& event, const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillLevels(int n);
    QGroupBox* renaming_ = nullptr;
};

} // namespace nodeplan
