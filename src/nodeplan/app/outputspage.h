#pragma once
// The rollers/programs tab and the "Additional Outputs" tab: names of the
// outputs, rollers and additional outputs with their event lists, the roller
// drive timing, and the 24 programs.
#include "nodeplan/app/pagekit.h"

#include <array>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nodeplan {

class OutputsPage : public DevicePage {
    Q_OBJECT
public:
    explicit OutputsPage(TForm1& form);
    void showFiles() override;

    std::array<QLabel*, 56> Roller{};
    std::array<QComboBox*, 56> RollerState{};
    QLabel* RollerNameLabel;
    QLineEdit* RollerNameChange;
    QListWidget* SecuPrograms;
    QLineEdit* ChangeSecurtiyProgramName;
    QComboBox* AssignSecurityZone;
    QPushButton* UpdateSecurityProgram;
    std::array<QComboBox*, 3> LightLevel{};
    std::array<QLabel*, 160> ExOut{};
    QLineEdit* ActiveAdditionalOutChange;
    // Additional outputs: names and events of 1..count-1 are written.
    int additionalOutputCount = 80;

    void initoutputlists();
    void loadoutputnames();
    void loadprogramlist();
    std::string saveoutputlists();
    std::string saverolleroutputs();
    std::string saveadditionaloutputs();
    // The device's state lists made where missing, and the names of the
    // output states read; the first error, empty when all is there.
    std::string stateNames(std::vector<std::string>& names);
    void loadadditionaloutputs();
    void loadadvrollers();
    std::string saveadvrollers();
    // The roller settings' edit written (or refused: DevicePage::save).
    void saveRollerSettings();
    void loadprogram();
    // What the chosen security program's widgets say, as its file holds it.
    std::array<int, 60> programPositions() const;
    void SecuProgramsClick();
    void SomfyClick();
    void DirectMotorsClick();
    void NormalOutsClick();
    void RollersMovementTimeChange();
    void RollersActivationTimeChange();
    void setZoneNames(const std::vector<std::string>& names);
    std::vector<std::string> programNames() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool fewOutputs() const;
    QLabel* renaming_ = nullptr;
    QLabel* renamingExtra_ = nullptr;
};

} // namespace nodeplan
