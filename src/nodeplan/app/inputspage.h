#pragma once
// The "Security Zones" and "Inputs Events" tabs: input names, the zone
// masks of each zone, and the event and inversion of each input.
#include "nodeplan/app/pagekit.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/inputs.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nodeplan {

class InputsPage : public DevicePage {
    Q_OBJECT
public:
    explicit InputsPage(TForm1& form);
    void showFiles() override;

    std::array<QLabel*, 96> SensorName{};
    std::array<QCheckBox*, 96> e{}, m{}, w{}, a{};
    std::array<QLabel*, 96> ie{};
    std::array<QCheckBox*, 96> inv{};
    // Headings of the four columns of 24 inputs: "Inv" and "Event" over the
    // events, "E", "M", "W" and "A" over the zone grid.
    struct Headings {
        QLabel *inv, *event, *e, *m, *w, *a;
    };
    std::array<Headings, 4> headings{};
    // A column's headings show once the count reaches it; "E", "M" and "W"
    // belong to the hub only.
    void showheadings(int inputCount, bool hub);
    QLineEdit* ChSensorName;
    QListWidget* Zones;
    QLineEdit* ChZone;
    QPushButton* Button1;
    // `ZoneSecu`: one mask line per zone.
    std::vector<std::string> ZoneSecu;
    // The image's "SensorNames" text, built at each activation.
    std::string sensorNamesText;

    // A controller's inputs are switches, without zone columns.
    void controllerCaptions();
    // Activation steps of this page.
    void loadsensornames();
    void loadZones();
    // The error, empty when the names were written (or had not to be).
    std::string savesensornames();
    void syncinversioncaptions();
    void loadinputevents();
    std::string saveinputevents();
    // An edit of the input events written (or refused: DevicePage::save).
    void saveInputEvents();

    // The zone mask rows of the zone being edited: A, W, M, E.
    pages::ZoneMask rows;
    void collectzonegrid();
    void storezoneline();
    void parsezoneline();
    void showzonegrid();
    void Button1Click();
    void ZonesClick();
    void ChZoneChange();

    // What the encoders read.
    std::vector<std::string> eventHints() const;
    std::vector<bool> inversions() const;
    std::vector<std::string> zoneNames() const;

    // An event label was clicked: the form shows the Event Creator for it
    // (TForm1::openEventCreatorFor), then the events file is saved.
    void ie1Click(QLabel* label);
    // What the Event Creator does on "Accept" for an input label: caption
    // and hint from its choice, or "N/A" and no hint, then the file.
    void acceptEvent(QLabel* label, const std::string& device, const std::string& event, const std::string& text);

signals:
    void zoneNamesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* renaming_ = nullptr;
};

} // namespace nodeplan
