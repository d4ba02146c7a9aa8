#pragma once
// The "Outrix" tab of the external controller: learning radio remotes,
// their access words per key combination, the external events, "Update"
// (the RF code table to the device) and "Update All" (the access tables).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <QObject>

#include "domora/config/rflists.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace domora {

class TZonar;

class ExternTab : public QObject {
    Q_OBJECT
public:
    ExternTab(TZonar& form, QWidget* page);

    bool update_keeloq = false, keeloqlearn = false, keeloqadd = false, keeloqdel = false;
    int DelayTimerT = 10;

    QListWidget *ListBox6, *ListBox7;
    std::vector<std::string> ComboBox39; // the per-remote records, one per remote
    QLineEdit *Edit6, *Edit7, *Edit8, *EvName;
    QComboBox* ComboBox72;
    std::array<QComboBox*, kAccessFields> combos{};
    std::array<QLabel*, kAccessFields> labels{}; // the combos' captions: the external device labels
    QPushButton *Button8, *Button10, *Button9, *Button11, *Button12, *Button13, *Button14, *Button15, *Button16,
        *Button17, *Button18, *Button19, *Button20, *Button21;

    // The external controller was loaded: its remote list and records.
    void loadDevice();
    // The last steps of loading it, once the form shows its values: its
    // device labels on this tab, "Deselect All", and the first external
    // event shown.
    void deviceShown();
    void learnrf(std::span<const std::uint8_t> frame, int offset);
    void read_eeprom(std::span<const std::uint8_t> frame, int offset);

    std::uint64_t get_acces() const;
    void read_acces(int zone, std::uint64_t word);

    void Button8Click();  // Learn RF
    void Button10Click(); // Add
    void Button9Click();  // Remove
    void Button11Click(); // Remove All
    void Button12Click(); // Update
    void Button13Click(); // Update All
    void Button14Click(); // Deselect All
    void Button15Click(); // All On/Open
    void Button18Click(); // All Off/Close
    void Button16Click(); // Save All
    void Button17Click(); // Change Current
    void Button19Click(); // Add event
    void Button20Click(); // Remove event
    void Button21Click(); // Update Events
    void DelayTimerTimer();
    void ListBox6Click();
    void ListBox7Click();
    void ExEventsChange();

private:
    std::vector<std::string> remotes() const;
    std::string file(const char* ext) const;
    // Writes rf/h-l<ext>; false with a results line when it cannot.
    bool saved(const char* ext, const std::vector<std::string>& lines);
    void setAll(int item);
    void runAdd();
    void runDelete();

    TZonar& z_;
};

} // namespace domora
