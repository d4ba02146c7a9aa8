#pragma once
// TZonar, "Zonar Configuration": domora's device configuration form. It is
// created at start right after the results window and the main form and
// lives for the whole run, hidden until the main form's menu shows it. Its
// values live in a ZonarModel; the widgets show it and write edits back.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <QWidget>

#include "common/keymaterial.h"
#include "common/uploadmarker.h"
#include "domora/bus/bushooks.h"
#include "domora/bus/comm.h"
#include "domora/config/catalogue.h"
#include "domora/config/maintenance.h"
#include "domora/config/model.h"
#include "domora/config/profiles.h"
#include "domora/config/settings.h"
#include "domora/config/upload.h"
#include "domora/config/uploader.h"
#include "domora/core/hook.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace domora {

struct Globals;
class Registry;

// What the form needs from the rest of domora.
struct ZonarHooks {
    // run_command of the command link: pauses polling, sends, re-arms it.
    Hook<bool(int h, int l, const std::string& command)> runCommand{"device commands"};
    // The heating captions, sensor names and TEMP rows live in the decoder.
    std::array<std::string, 51>* heati = nullptr;
    std::array<std::string, 16>* heatadcnames = nullptr;
    std::mutex* decoderLock = nullptr; // held while those are loaded
    // Reads "temperatures.cfg" into the decoder's TEMP rows.
    Hook<void()> loadTemperatures{"temperature sources"};
    Hook<std::vector<Box>()> heatingBoxes{"heating form values"};
    // Block programming: the comm thread's upload state and writers, and the
    // polling loop the uploads hold off.
    Hook<void(const std::function<void(FlashState&)>&)> withFlash{"block programming"};
    Hook<bool(std::span<const std::uint8_t> cmd, bool insertAddress)> write_bin_rs232{"block programming"};
    Hook<bool(std::span<const std::uint8_t> cmd)> write_bin_rs232_TCP{"block programming"};
    Hook<bool()> tcpGatewayEnabled{"hub link"};
    // How many commands to (h, l) the device has confirmed by its echo.
    Hook<std::uint64_t(int h, int l)> confirmations{"device commands"};
    Hook<void(TimerMode mode, int ms)> autoQuery{"polling loop"};
    // The heating form's boxes by name, for the heating controller's image.
    Hook<std::map<std::string, Box>()> heatingCombos{"heating form values"};
    // Each program of the heating form's list, selected and shown in turn.
    Hook<std::vector<HeatingProgram>()> heatingPrograms{"heating programs"};
};

class TOKBottomDlg;
struct ImageUpload;
class IrTab;
class ExternTab;

// The firmware file of the device at (h, l) with that processor.
std::string firmwareFileName(int h, int l, const std::string& processor);
class CalendarTab;

// The named box of extender input k (1..29).
std::string extenderBox(int k);

class TZonar : public QWidget {
    Q_OBJECT
public:
    TZonar(Globals& g, Registry& registry, ZonarHooks hooks);
    ~TZonar() override;

    ZonarModel model;
    int FOSC = 40, DIV_IR_TIM = 4, MUL_IR_TIM = 3;
    bool fstime = true;
    std::string devadrcombained;
    std::string currentobject, currentobj2;
    TOKBottomDlg* changeName = nullptr; // the change-name dialog, once created
    UploadTables upload;
    CalendarTab* calendar = nullptr; // the "Calendar" tab's grid

    QTabWidget* PageControl1;
    QStatusBar* StatusBar1;
    // Timers; those of later work are started and stopped by it.
    QTimer *SendCfg, *TimeOut, *AfterRestart, *updatefirmware, *DelayTimer, *EepromRead, *smsemailtimer, *settimea,
        *disablbluetooth;

    void doinitialstuff();
    void DNameChange();
    // DNameChange without saying: "" when the selected device is shown (or
    // none is selected), else which device could not be loaded and why.
    std::string showSelected();
    // Says once per name that files and folders named after it are not made.
    void nameRefused(const std::string& name);
    // Says a line once a run for each key (what it is about).
    void sayOnce(const std::string& key, const std::string& line);
    SayOnce onceSayer() {
        return [this](const std::string& key, const std::string& line) { sayOnce(key, line); };
    }
    // reload, saying each problem of the device files once a run.
    void reloadList(const std::string& name, const std::string& file = {});
    // The list entry of the device shown: the entry of the file its values
    // came from (or were last saved to), else the one of its address; -1
    // when the list has neither. Steps that re-select the device after their
    // own work select this entry, never a name: two devices may carry one.
    int shownEntry() const;
    // Selects the device whose name equals `name` without regard to case, as
    // the user would, and loads it: Shown only when that device is loaded
    // and shown; NotLoaded (the form staying on what it showed) says why.
    DeviceSelection selectDevice(const std::string& name);
    void Button1Click();               // Save Settings and Update
    void Button2Click();               // Set BT Module
    void Button3Click();               // Reset
    void Button4Click(bool confirmed); // Remove Device (confirmed: no question)
    // The question Remove asks: it names the device whose file it removes.
    std::string removeQuestion();
    // A device chosen in the list, as the user does, and loaded.
    void pickDevice();
    void CheckBox2Click();
    // The analogue limit readout of box `name` ("AdcL2"...).
    void adcLimitChange(const std::string& name);
    // The event box of analogue input 1: its event encoded and discarded.
    void AdcLEv1Change();
    // The renaming entry point for a control by component name.
    void GetDevName(const std::string& component);
    // test_naming_rule: name when a file of that name can be created in the
    // base directory, else def with "error naming rule".
    std::string test_naming_rule(const std::string& name, const std::string& def);
    void stopTimers();
    // The extender choice (1..5): its input names onto the named boxes.
    void RadioButton1Click(int n);
    // The checked extender radio button, 0 when none.
    int chosenExtender() const;
    // "Sensix <n>.nam": the 29 input names, then the stored names 30..39.
    std::string writeExtenderNames(int n);
    // "Generate layers": shows the form, loads each room controller in
    // turn and writes "layers-gen.txt"; returns the error or "".
    std::string generateLayers();
    // "/mobile": shows the form and writes the mobile export of every
    // device of its list in turn.
    void mobileExports();

    // Upload starters (upload.cpp): each hands the blocks built from `upload`
    // (the tabs fill it first) to the upload owner, which sends them.
    void SendCfgTimer();
    void TimeOutTimer();
    void Program_Zonar_matrix(); // the configuration image
    void program_ir();           // the 14 IR tables
    void program_eeprom();       // the 5 EEPROM banks
    void Programm_flash_zone();  // buff as flash zone zone_name
    void Button22Click();        // Upgrade Firmware
    // A firmware file (three length bytes, then the scrambled image) into
    // upload.buff, descrambled; at most `available` image bytes. Returns why
    // it was refused, "" when loaded.
    std::string loadFirmwareFile(const std::filesystem::path& file, int available = 128511);
    // Clears the flash of (h, l) and uploads upload.buff as its firmware;
    // false (with a results line) while another upload runs.
    bool startFirmware(int h, int l);
    // A job for the selected device, and handing it to the owner.
    UploadJob jobFor(const std::string& what);
    bool startUpload(UploadJob job);
    Uploader& uploads() { return *uploader_; }
    // "upload.run" holds the running upload (what, device, address) until it
    // ends; found at start, it means domora stopped during the upload. It is
    // taken at the form's creation, before any upload of this run can write
    // it, and reported by the deferred start step.
    void markUpload(const UploadJob* job);
    void takeCutUpload();
    void reportCutUpload();
    // The configuration form's actions that maintenance requests run.
    MaintenanceActions maintenanceActions();
    // An upload runs: the clock sequence after a restart waits for its end.
    bool uploading();
    // Output and analogue profiles (profiles.cpp): builds secu1 .. secu5.
    void write_eeprom();
    void Button24Click(); // Update Profiles
    // EEPROM bank answers: the profile read-back while `disablekeeloqdet` is
    // set (profiles.cpp), else the RF remote reader (remotes.cpp).
    bool disablekeeloqdet = false;
    bool Read_EepromProfiles(std::span<const std::uint8_t> buffer, int offset, int bank);
    void read_eeprom(std::span<const std::uint8_t> buffer, int offset);
    // A bank answer (bank 0..4) as the dispatcher hands it over.
    void eepromAnswer(std::span<const std::uint8_t> buffer, int offset, int bank);
    Profiles profiles{};
    Program0Kept program0Kept; // an external controller's boxes as its file holds them
    ProfileReadBack readBack;
    void Button23Click(); // Save Profile
    void ComboBox65Change();
    void Button25Click(); // Download Profiles
    void EepromReadTimer();
    // The profile file of the address boxes; the error or "".
    std::string SaveProfiles(ZonarModel& m);
    // Access cards (cards.cpp).
    void AccessControlShow();
    void ListBox8Click();
    void Button45Click(); // Add
    void Button47Click(); // Remove
    void Button46Click(); // Update
    void Button49Click(); // Create Card
    void Button48Click(); // Init Card Reader
    // Input extenders (extenders.cpp).
    void SensixShow();
    void ComboBox66Change();
    void decodesensix();
    void Button30Click();                  // Update Local
    void Button38Click();                  // Program Extenders
    void Button40Click();                  // Activate Zone
    void selectAll(bool warning, bool on); // Select / Deselect All Alarms / Warnings

    // The Remote Control tab; ired is its capture intake.
    IrTab* irTab = nullptr;
    void ired(std::span<const std::uint8_t> frame, int offset);
    // The Outrix tab; learnrf takes a learnt radio code frame.
    ExternTab* externTab = nullptr;
    void learnrf(std::span<const std::uint8_t> frame, int offset);

    // The inner widget of a tab by its name ("IR", "TabSheet1", ...).
    QWidget* tabPage(const std::string& name) const;

    // Model to widgets, and widgets to model.
    void showModel();
    void collect();
    QComboBox* combo(const std::string& name) const;
    QWidget* named(const std::string& name) const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    friend class IrTab;
    friend class ExternTab;
    void FormCreate();
    // The Bluetooth part of the deferred start step: "btconfig.cfg" into
    // the boxes, once, by that step or by a save that comes before it. A
    // box no longer showing its initial text (btTyped_) keeps what was typed.
    void readBluetoothSettings();
    bool btconfigRead_ = false;
    std::set<std::string> namesSaid_; // names nameRefused said
    std::set<std::string> saidOnce_;  // keys sayOnce said
    // The list entry the user last picked, when it could not be loaded: the
    // form went back to the device it showed, and Remove removes that
    // entry's file (the listed bytes) while nothing else was shown since.
    struct FailedPick {
        std::string disk, name;
    };
    std::optional<FailedPick> failedPick_;
    const FailedPick* pendingFailedPick();
    // Whether the fault of this device file (its listed bytes) is yet to be
    // said this run; from now on it counts as said.
    bool firstFaultOf(const std::string& disk);
    std::pair<std::string, std::string> btTyped_;
    void buildTabs();
    void buildProfileWidgets(QWidget* page);
    void profilesLoaded(ZonarModel& m); // ReadProfiles of a device being loaded
    void requestBank();
    void endReadBack(bool ok, const std::string& line);
    void buildCardWidgets(QWidget* page);
    void cardCommand(const char* command);
    void buildExtenderWidgets(QWidget* page);
    void showExtenderMasks();
    QComboBox* addCombo(QWidget* parent, const std::string& name, bool editable = true);
    void setTabVisible(const char* name, bool visible);
    RecordLookup records();
    LoadSteps loadSteps();

    Globals& g_;
    Registry& reg_;
    ZonarHooks hooks_;
    std::map<std::string, QWidget*> pages_;
    std::map<std::string, QComboBox*> combos_;
    std::map<std::string, QWidget*> captioned_;
    std::map<std::string, QCheckBox*> checks_;
    std::map<std::string, QListWidget*> lists_;
    bool showing_ = false;
    common::KeyMaterial keys_;
    // Block programming (upload.cpp).
    std::function<void(bool, int, int)> imageEnd(const ImageUpload& kind, int total);
    void uploadLine(const std::string& what, int h, int l);
    std::unique_ptr<Uploader> uploader_;
    std::optional<common::UploadMarker> cutUpload_; // an upload the last run left cut
    std::array<std::uint8_t, 1261> programmem_{}; // the block being built
};

} // namespace domora
