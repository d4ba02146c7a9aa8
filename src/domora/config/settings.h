#pragma once
// The bus device settings files and the value lists of the configuration
// form, as plain code over ZonarModel: the device file "<h>-<l>.dev" and its
// companions, "btconfig.cfg", "heater.dev", the phone-client export, and
// the files the form reads at its creation ("temperatures.cfg", "fosc.cfg",
// the heating captions and sensor names).
#include "common/diskname.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/textfile.h"
#include "domora/config/model.h"
#include "domora/core/registry.h"

namespace domora {

// --- value lists --------------------------------------------------------------
// "from".."to" as decimal texts.
std::vector<std::string> numberList(int from, int to);
// Entry v (0..1023) = round(v * 1000 / 1023) / 10: percent of full scale.
std::vector<std::string> percentList();
// "0", "0.5" .. "100".
std::vector<std::string> lightList();
// Steps of 0.0625 degrees from -50 to 127, rounded to two decimals.
std::vector<std::string> temperatureList();
// A temperature input's scale, entry index = raw value, with the record's
// calibration `rcal`: "-40.5" below the sensor's valid range, "150" when
// saturated.
std::vector<std::string> temperatureScale(int rcal, int vcc);

// The 24 devices an external controller drives, in file order.
struct DrivenDevice {
    const char* caption; // shipped caption of its label
    const char* label;   // its label on the external controller tab
    const char* box;     // its initial-state box
    const std::vector<std::string>* actions;
};
const std::array<DrivenDevice, 24>& drivenDevices();

// Creation step 13 and the boxes' fixed entries and initial texts.
void buildValueLists(ZonarModel& m);

// --- device list and device file ----------------------------------------------
// reload(name): the device list from "devices aliases/*.dev" (kinds "Zonar"
// and "Outrix" only); `name` empty selects the first device. With `file`
// ("<h>-<l>.dev") the entry of that file is selected when it is listed:
// two devices may carry one name; `file` is matched against the listed
// bytes first (a case twin is another device), then as text. A device file
// that is not clean text stays listed; what is wrong with such files, and
// with whatever else carries a device file's name (a folder, a pipe, an
// empty or unreadable file), goes to `problems`, with the listed bytes.
struct ListProblem {
    std::string disk; // the entry's listed bytes
    std::string line;
};
void reload(ZonarModel& m, const std::filesystem::path& base, const std::string& name, const std::string& file = {},
            std::vector<ListProblem>* problems = nullptr);
// The device file the address boxes name, "<DAddrH>-<DAddrL>.dev".
std::string addressedFile(ZonarModel& m);

// The registry's record of a device (for its temperature calibration).
using RecordLookup = std::function<std::optional<an>(int h, int l)>;

// What happens between reading the device file and choosing the entries:
// the catalogue (rebuilt when missing, then read into the event pickers).
struct LoadSteps {
    std::function<void(ZonarModel&)> afterRead;
};

struct LoadResult {
    bool loaded = false;
    std::string message; // why nothing was loaded, or a warning; empty when none
};

// read_dev_settings: loads the device selected in DName. A file that cannot
// be read whole (missing, unreadable, not text, far too long) leaves the
// model as it was.
LoadResult read_dev_settings(ZonarModel& m, const std::filesystem::path& base, const RecordLookup& records,
                             const LoadSteps& steps = {});
// The device file's lines as the save writes them: 248 for a room
// controller, 272 for an external controller.
std::vector<std::string> deviceFileLines(const ZonarModel& m);
// Every box of lines 11-186 selects the entry equal to its text.
void selectfields(ZonarModel& m);
// Empties every event box and the catalogue lists.
void clearevents(ZonarModel& m);
// The event boxes the catalogue fills, in the order of the form.
std::vector<std::string> eventBoxes();

// --- companions ----------------------------------------------------------------
std::string companion(const ZonarModel& m, const char* ext); // "<h>-<l><ext>" of the loaded device
common::DiskPart companionPart(const ZonarModel& m, common::DiskPart::Fixed ext); // the same as a name on disk
void readadvconfig(ZonarModel& m, const std::filesystem::path& base);
std::string writeadvconfig(const ZonarModel& m, const std::filesystem::path& base);
// ComboBox65: the lines of "<h>-<l>.pgm" or "Program 0".."Program 24".
void readPrograms(ZonarModel& m, const std::filesystem::path& base);

// "btconfig.cfg": host name cut or padded with "a" to 3 characters;
// password cut to 7 and padded with `passPad` to at least 4.
std::string btHost(const std::string& text);
std::string btPassword(const std::string& text, char passPad);
// The deferred start step's read (padding with "a"): a missing file is
// created with the defaults; one that cannot be read is left as it is (the
// result says why). The boxes and values show the file's, else the defaults.
common::SettingsLines readBtConfig(ZonarModel& m, const std::filesystem::path& base, const std::string& defHost,
                                   const std::string& defPass);

// "heater.dev": per heating-form box the index of its text, "40" when not an entry.
std::vector<std::string> heaterDevLines(const std::vector<Box>& heatingBoxes);

// "dMobile/AlarmSensors.txt" (120 lines) and "dMobile/devs/<name>.dev",
// copied to "Mobile/devs/" unless there. alnames[e][1..39] of extenders 1..3.
// A name no file can carry is an error, or, with `nameRefused`, sets it
// and leaves out the device's own file.
std::string CreateMobile2CFG(const ZonarModel& m, const std::filesystem::path& base,
                             const std::array<std::array<std::string, 41>, 6>& alnames,
                             bool* nameRefused = nullptr);

// Everything "Save Settings and Update" writes before the upload, in its
// order. Returns the first error ("" when all were written).
struct SaveSteps {
    std::function<std::string()> mobile;             // CreateMobile2CFG
    std::function<std::vector<Box>()> heatingBoxes;  // the heating form's boxes, for "heater.dev"
    std::function<void(ZonarModel&)> recreateevents; // savealiases, when names were changed
    // External controller: "Save Profile", then the profile file.
    std::function<std::string(ZonarModel&)> profiles;
    std::function<std::string()> ircodes; // the standard-button file (saveircodes)
    // Selects program 0 and shows it before the device file is written.
    std::function<void(ZonarModel&)> program0;
};
std::string saveDeviceFiles(ZonarModel& m, const std::filesystem::path& base, const SaveSteps& steps);
// savealiases: the caption of each named control as the one line of
// "devices aliases/<h>-<l>/<control>.txt".
std::string savealiases(ZonarModel& m, const std::filesystem::path& base,
                        const std::function<void(ZonarModel&)>& recreateevents);

// --- files read at the form's creation --------------------------------------
// lang/<LCID>.het (50 captions, heati[1..50]) and lang/heat-adc.<LCID> (16
// names): read when present, else written from what the arrays hold (the
// built-in texts); one that cannot be read is left as it is and the arrays
// keep the built-in texts. Returns the error lines.
std::vector<std::string> loadHeatingTexts(const std::filesystem::path& base, int lcid,
                                          std::array<std::string, 51>& heati,
                                          std::array<std::string, 16>& heatadcnames);
// "fosc.cfg": the frequency, created with 40 when missing; a value below 1,
// or a file that cannot be read (left as it is), gives 40, said in *note.
int readFosc(const std::filesystem::path& base, std::string* note);
// The view templates: for each view name a folder "views_www/<name>", and
// "all graphics/<name>/<name>.asc" copied there and to "views/<name>/",
// neither copy replacing a file. A view whose folder or template cannot be
// named so is left out; the lines say each such view and each copy that
// failed.
std::vector<std::string> copyViewTemplates(const std::filesystem::path& base, const std::vector<std::string>& widoki);
// The tab captions of lang/<LCID>.znt, when present (up to 7).
std::vector<std::string> tabCaptions(const std::filesystem::path& base, int lcid);

// get_index_: the position of the box's text among its entries, compared
// without regard to case; 0 when it is not one of them.
int get_index_(const Box& box);

// The six-digit address text: 7, 15 gives "007015".
std::string devadrcombained(int h, int l);

} // namespace domora
