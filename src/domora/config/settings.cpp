/*
 * Keeps a device's settings form and its files on disk in step. layout() gives the fixed line
 * order of a device file, which read_dev_settings follows to fill the model and deviceFileLines
 * follows to write it back, so the two change together. reload() fills the device list, and the
 * entry chosen there decides which file is read. A load works on a copy of the model and replaces
 * the caller's only at its end. saveDeviceFiles writes the device file and its companions in a set
 * order and stops at the first error. The remaining functions build value lists and read or write
 * smaller files that surround a device, such as Bluetooth settings, heating texts, tab captions
 * and view templates.
 */
#include "common/fsx.h"
#include "domora/core/filename.h"
#include "domora/config/settings.h"
#include "domora/config/presence.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/hook.h"
#include "domora/status/convert.h"
#include "platform/system.h"

#include <algorithm>
#include <cstdio>

namespace fs = common::fsx;

namespace domora {
namespace {

// These three lists are reached through pointers in drivenDevices(). "N/A" stands first in each,
// which is why buildValueLists can choose index 0 as the neutral action of any driven device.
const std::vector<std::string> kDoors{"N/A", "Close", "Open", "Stop"};
const std::vector<std::string> kSwitch{"N/A", "Off", "On", "Temp On"};
const std::vector<std::string> kDimmer{"N/A", "Decrement", "Increment", "Stop"};

// A device file is a few kilobytes; anything far beyond is not one.
constexpr std::uintmax_t kMaxDeviceFile = 1 << 20;
// No form shows more of a caption than this; a longer one is cut when read,
// so the layer list and every form built from it stay small.
constexpr std::size_t kMaxCaption = 255;

// How a stored line maps to the model: Select and Text hold a box's text, Index holds a box's
// entry number, Caption a label's text, and Check the word ON or OFF. Select differs from Text at
// load, where the first ten lines also choose their list entry at once.
enum class Read { Select, Text, Index, Caption, Check };
struct Field {
    // Decides what the name refers to as well: a box for Select, Text and Index, a label for
    // Caption, a check box for Check.
    Read read;
    std::string name;
};

// Lines 1..244 of the device file in order.
std::vector<Field> layout(bool outrix) {
    // Positions in this vector are zero-based line indexes, and other code relies on them as plain
    // numbers: 0 to 3 are name, kind and address, 4 to 9 the general settings, 10 to 185 boxes,
    // 186 to 241 captions, 242 and 243 the check boxes. Adding or moving a field shifts all later
    // ones and breaks the reading of stored files.
    std::vector<Field> f{{Read::Select, "DName"},  {Read::Select, "DType"},    {Read::Select, "DAddrH"},
                         {Read::Select, "DAddrL"}, {Read::Text, "RSspeed"},    {Read::Select, "ModFreq1"},
                         {Read::Index, "RCType"},  {Read::Select, "ModFreq2"}, {Read::Select, "ModDuty2"},
                         {Read::Select, "LVD"}};
    // Forty lines, indexes 10 to 49, five for each input. A name containing "Ev" is an event box
    // and is read as text; the two limits are Select, so for input 1 "AdcL1" and "AdcH1" are
    // Select and "AdcLEv1" is Text.
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"AdcL", "AdcH", "AdcLEv", "AdcHEv", "ADCOKEv"})
            f.push_back({std::string(s).find("Ev") != std::string::npos ? Read::Text : Read::Select, nm(s, n)});
    // Indexes 50 to 73.
    for (int n = 1; n <= 24; ++n) f.push_back({Read::Text, nm("DevOut", n)});
    // Indexes 74 to 97, three lines for each digital input; the internal inputs below take 98 to
    // 121 in the same way.
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"InpWL", "InputLEv", "InputHEv"}) f.push_back({Read::Text, nm(s, n)});
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"intwl", "intlev", "inthev"}) f.push_back({Read::Text, nm(s, n)});
    // Indexes 122 to 153, eight lines for each light controller. The temperature controllers take
    // 154 to 185, so "TempFu4" is the last box line and the end of what selectfields goes through.
    for (int n = 1; n <= 4; ++n)
        for (const char* s :
             {"LightL", "LightH", "LightHist", "LightOkEv", "LightLEv", "LightHEv", "LightOp", "LightFu"})
            f.push_back({Read::Text, nm(s, n)});
    for (int n = 1; n <= 4; ++n)
        for (const char* s : {"TempL", "TempH", "Hist", "TempOkEv", "TempLEv", "TempHEv", "TempOp", "TempFu"})
            f.push_back({Read::Text, nm(s, n)});
    // Captions begin here at index 186.
    for (int n = 1; n <= 8; ++n) f.push_back({Read::Caption, nm("ADC", n)});
    // Indexes 194 to 217 have two meanings: the names of outputs 1 to 24, or for an external
    // controller the names of its 24 driven devices. The caller must therefore know the outrix
    // flag before it asks for the layout.
    for (int n = 1; n <= 24; ++n)
        f.push_back({Read::Caption, outrix ? drivenDevices()[static_cast<std::size_t>(n - 1)].label : nm("O", n)});
    for (int n = 1; n <= 8; ++n) f.push_back({Read::Caption, nm("DigitalIn", n)});
    for (int n = 1; n <= 8; ++n) f.push_back({Read::Caption, nm("IntInp", n)});
    for (int n = 1; n <= 4; ++n) f.push_back({Read::Caption, nm("LightContr", n)});
    for (int n = 1; n <= 4; ++n) f.push_back({Read::Caption, nm("TempContr", n)});
    // Index 242. The next one, 243, is the outrix flag itself, which read_dev_settings looks up
    // directly because it needs the flag to choose the layout.
    f.push_back({Read::Check, "CheckBox1"});
    f.push_back({Read::Check, "CheckBox2"});
    return f;
}

// Stored as entry numbers at the very end of the device file. The order must match the bounds
// table in read_dev_settings.
const char* const kLastFour[] = {"ComboBox14", "ComboBox15", "ComboBox17", "ComboBox18"};

std::string line(const std::vector<std::string>& lines, std::size_t i) { return common::lineAt(lines, i); }

// Refuses zero bytes and control characters other than carriage return, line feed and tab. Bytes
// from 0x80 up pass, so names with accented letters in any encoding are accepted.
bool isText(const std::string& bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0 || (b < 0x20 && b != '\r' && b != '\n' && b != '\t');
    });
}

// The folder is found whatever the case of its name on disk, since a case-sensitive file system
// may hold it spelled differently.
fs::path aliases(const fs::path& base) { return common::findCaseInsensitive(base, "devices aliases"); }

} // namespace

// --- value lists --------------------------------------------------------------

std::vector<std::string> numberList(int from, int to) {
    // Both ends are included, and from above to gives an empty list. With from = 1 the entry
    // number is one less than the value: "55" in an address list is entry 54.
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
    return v;
}

std::vector<std::string> percentList() {
    std::vector<std::string> v;
    for (int i = 0; i <= 1023; ++i) v.push_back(common::generalText(common::delphiRound(i * 1000.0 / 1023) / 10.0));
    return v;
}

// Steps of one half from 0 to 100, 201 entries; entry 5 is 2.5.
std::vector<std::string> lightList() {
    std::vector<std::string> v;
    for (int j = 0; j <= 200; ++j) v.push_back(common::generalText(j / 2.0));
    return v;
}

// Steps of 1/16 degree rounded to hundredths, so 1 step reads 0.06 and 8 steps read 0.5. The range
// check keeps steps -800 to 2032, that is -50 to 127 degrees, which makes 2833 entries with 0 at
// entry 800; an entry number is thus not the step number.
std::vector<std::string> temperatureList() {
    std::vector<std::string> v;
    for (int l = -2047; l <= 2048; ++l) {
        const double t = common::delphiRound(l * 0.0625 * 100) / 100.0;
        if (t >= -50 && t <= 127) v.push_back(common::generalText(t));
    }
    return v;
}

// The scale has 1024 entries, one for each raw reading, so an entry number can stand for the
// reading. Out-of-range readings get a filler text instead of being left out, which would shift
// the entries after them.
std::vector<std::string> temperatureScale(int rcal, int vcc) {
    std::vector<std::string> v;
    // Two latches find where the curve becomes usable: first a reading below -54 must be seen,
    // then a later one above -40. Until both have happened the entries read "-40.5", however
    // plausible a single computed value looks. Neither latch is reset.
    bool low = false, valid = false;
    for (int raw = 0; raw <= 1023; ++raw) {
        // The reading is passed as high and low byte: 1023 becomes 3 and 255.
        const double t =
            gettemplm(static_cast<std::uint8_t>(raw / 256), static_cast<std::uint8_t>(raw % 256), rcal, 10, vcc);
        if (!low && t < -54)
            low = true;
        else if (low && !valid && t > -40)
            valid = true;
        // valid is updated just before this, so the reading that first passes -40 already shows
        // its own temperature. From 150 degrees up the text stays "150".
        v.push_back(!valid ? "-40.5" : t >= 150 ? "150" : common::generalText(t));
    }
    return v;
}

// The order is the storage order: position n - 1 gives the caption line n of layout(true), the
// action line n after the check boxes, and line n of the .dex file. Reordering the rows would
// attach stored names and actions to other devices.
const std::array<DrivenDevice, 24>& drivenDevices() {
    static const std::array<DrivenDevice, 24> d{{
        {"Rollers 1", "Label115", "ComboBox8", &kDoors},  {"Rollers 2", "Label116", "ComboBox9", &kDoors},
        {"Rollers 3", "Label117", "ComboBox10", &kDoors}, {"Rollers 4", "Label118", "ComboBox11", &kDoors},
        {"Rollers 5", "Label119", "ComboBox12", &kDoors}, {"Rollers 6", "Label120", "ComboBox13", &kDoors},
        {"Rollers 7", "Label121", "ComboBox20", &kDoors}, {"Rollers 8", "Label122", "ComboBox21", &kDoors},
        {"Gates", "Label123", "ComboBox23", &kDoors},     {"Garage Doors", "Label124", "ComboBox25", &kDoors},
        {"Doors 1", "Label237", "ComboBox27", &kDoors},   {"Doors 2", "Label238", "ComboBox28", &kDoors},
        {"Awnings 1", "Label239", "ComboBox31", &kDoors}, {"Awnings 2", "Label240", "ComboBox32", &kDoors},
        {"Awnings 3", "Label241", "ComboBox33", &kDoors}, {"Horn", "Label242", "ComboBox36", &kSwitch},
        {"Light 1", "Label300", "ComboBox37", &kDimmer},  {"Light 2", "Label301", "ComboBox41", &kDimmer},
        {"Light 3", "Label302", "ComboBox43", &kDimmer},  {"Out 1", "Label303", "ComboBox44", &kSwitch},
        {"Out 2", "Label304", "ComboBox47", &kSwitch},    {"Out 3", "Label305", "ComboBox48", &kSwitch},
        {"Out 4", "Label306", "ComboBox49", &kSwitch},    {"Alarm", "Label307", "ComboBox51", &kSwitch},
    }};
    return d;
}

// The 81 boxes that offer events: 24 for the analogue inputs, 16 for the digital ones, ComboBox1,
// 16 for the internal inputs, and 12 each for light and temperature. clearevents empties exactly
// these, so a new event box must be added here or it keeps the entries of the device shown before.
std::vector<std::string> eventBoxes() {
    std::vector<std::string> v;
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"AdcLEv", "AdcHEv", "ADCOKEv"}) v.push_back(nm(s, n));
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"InputLEv", "InputHEv"}) v.push_back(nm(s, n));
    v.push_back("ComboBox1");
    for (int n = 1; n <= 8; ++n)
        for (const char* s : {"intlev", "inthev"}) v.push_back(nm(s, n));
    for (int n = 1; n <= 4; ++n)
        for (const char* s : {"LightLEv", "LightHEv", "LightOkEv"}) v.push_back(nm(s, n));
    for (int n = 1; n <= 4; ++n)
        for (const char* s : {"TempLEv", "TempHEv", "TempOkEv"}) v.push_back(nm(s, n));
    return v;
}

// Fills the entries that do not depend on a particular device. It has to run before a load,
// because read_dev_settings chooses entries in the General tab's lists and copies AdcL1's list
// without building either.
void buildValueLists(ZonarModel& m) {
    const auto addr = numberList(1, 255), byte = numberList(0, 255), pct = percentList(), light = lightList(),
               temp = temperatureList();
    m.box("DAddrH").items = addr;
    m.box("DAddrL").items = addr;
    for (const char* b : {"ModFreq1", "ModFreq2", "ModDuty2"}) m.box(b).items = byte;
    m.box("ModFreq1").select("255");
    m.box("DType").items = {"Zonar", "Outrix"};
    m.box("RSspeed").items = {"19200", "38400", "57600", "115200", "230400"};
    m.box("RSspeed").setText("115200");
    m.box("LVD").items = {"Off", "On"};
    m.box("RCType").items = {"N/A", "SONY", "PHILIPS", "N/A"};
    for (int n = 1; n <= 8; ++n) {
        // Input 2 measures temperature and its scale depends on the device's calibration, so its
        // limit lists stay empty here and are built in read_dev_settings.
        m.box(nm("AdcL", n)).items = n == 2 ? std::vector<std::string>{} : pct;
        m.box(nm("AdcH", n)).items = n == 2 ? std::vector<std::string>{} : pct;
        m.caption(nm("ADC", n)) = n == 1   ? "Light Level"
                                  : n == 2 ? "Temperature"
                                           : "A/D Converter " + std::to_string(n);
    }
    for (int n = 1; n <= 4; ++n) {
        for (const char* b : {"LightL", "LightH", "LightHist"}) m.box(nm(b, n)).items = light;
        m.box(nm("LightL", n)).setText("0");
        m.box(nm("LightH", n)).setText("100");
        m.box(nm("LightHist", n)).setText("2");
        for (const char* b : {"TempL", "TempH", "Hist"}) m.box(nm(b, n)).items = temp;
        m.box(nm("LightOp", n)).items = m.box(nm("TempOp", n)).items = {"No", "Yes"};
    }
    for (int n = 1; n <= 24; ++n) m.box(nm("DevOut", n)).items = {"0", "1"};
    for (int n = 1; n <= 8; ++n)
        m.box(nm("InpWL", n)).items = m.box(nm("intwl", n)).items = {"None", "Warning", "Alarm", "Error"};
    // Gives each driven device its actions, the neutral first action and its built-in name; a load
    // of an external controller replaces the action and the name.
    for (const DrivenDevice& d : drivenDevices()) {
        m.box(d.box).items = *d.actions;
        m.box(d.box).setIndex(0);
        m.caption(d.label) = d.caption;
    }
    m.box("ComboBox18").items = byte;
    m.box("DevsCount").items = numberList(0, 30);
}

// --- device list and device file ----------------------------------------------

void reload(ZonarModel& m, const fs::path& base, const std::string& name, const std::string& file,
            std::vector<ListProblem>* problems) {
    // ListBox1, ListBox1Disk and the entries of DName are parallel: the same position means the
    // same device in all three. They are emptied together here and extended together below, and
    // read_dev_settings uses DName's index to find the file.
    m.ListBox1.clear();
    m.ListBox1Disk.clear();
    Box& dn = m.box("DName");
    dn.items.clear();
    const fs::path dir = aliases(base);
    // Problems are optional: with a null pointer the same files are left out, only without a word.
    const auto say = [&](const common::ListedName& listed, const std::string& line) {
        if (problems) problems->push_back({listed.disk, line});
    };
    for (const common::ListedName& listed : common::listSorted(dir, "*.dev", common::Entries::All)) {
        const std::string& f = listed.text;
        // Whatever carries a device file's name is said when it is none.
        std::error_code ec;
        // The error code form does not throw, so an entry that cannot be looked at is reported and
        // the listing goes on with the next.
        const fs::file_type type = fs::status(listed.in(dir), ec).type();
        if (type != fs::file_type::regular) {
            say(listed, "Device file " + f + " is " +
                            (type == fs::file_type::directory ? std::string("a folder")
                             : type == fs::file_type::fifo    ? std::string("a named pipe")
                             : ec                             ? "not to be looked at (" + ec.message() + ")"
                                                              : std::string("no plain file")) +
                            ": the device is not listed");
            continue;
        }
        // Read as bytes: a device file that is no clean text still names a
        // device, which stays listed; its load says what is wrong with it.
        std::string why;
        // The size bound keeps a huge file that merely ends in .dev from being read whole.
        const auto bytes =
            common::readFile(listed.in(dir), common::FileBound{kMaxDeviceFile, 0, false}, &why);
        if (!bytes) {
            say(listed, (why.empty() ? "Device file " + f + " cannot be read" : why) + ": the device is not listed");
            continue;
        }
        if (bytes->empty()) {
            say(listed, "Device file " + f + " is empty: the device is not listed");
            continue;
        }
        const std::vector<std::string> lines = common::splitLines(*bytes);
        // The second line decides whether the file is a device at all. A clean text file with
        // another kind, or with one line only, is passed over silently; a message is given only if
        // control characters may have spoilt the line.
        const std::string kind = line(lines, 1);
        if (kind != "Zonar" && kind != "Outrix") {
            if (!isText(*bytes))
                say(listed, "Device file " + f + " holds control characters in its kind line: not listed");
            continue;
        }
        if (!isText(*bytes))
            say(listed, "Device file " + f + " (\"" + line(lines, 0) +
                            "\") holds control characters: it cannot be loaded until they are removed");
        // All three parallel lists grow in the same pass and only after every check above, so a
        // skipped file leaves no gap between them.
        m.ListBox1.push_back(f);
        m.ListBox1Disk.push_back(listed.disk);
        dn.items.push_back(line(lines, 0));
        m.box("DType").text = kind;
    }
    // The file by its own bytes first: a case twin of it is another device.
    auto at = std::find(m.ListBox1Disk.begin(), m.ListBox1Disk.end(), file) - m.ListBox1Disk.begin();
    // No entry has exactly these bytes, so the displayed names are compared without regard to
    // case. With "5-7.dev" asked for and only "5-7.DEV" listed, that one is found.
    if (at == static_cast<long>(m.ListBox1Disk.size()))
        at = std::find_if(m.ListBox1.begin(), m.ListBox1.end(),
                          [&](const std::string& f) { return common::caseInsensitiveEquals(f, file); }) -
             m.ListBox1.begin();
    // The file wins over the name, because two devices may carry the same name. Without a file
    // that matches, the name is tried, and with neither the first entry is chosen.
    if (!file.empty() && at < static_cast<long>(m.ListBox1.size()))
        dn.setIndex(static_cast<int>(at));
    else if (!name.empty())
        dn.select(name);
    else
        dn.setIndex(0);
    Box& kind = m.box("DType");
    if (!kind.text.empty()) kind.items.push_back(kind.text);
}

// Empties texts as well as entries for the event boxes, so no event of the previous device can
// remain. The four boxes of the event editor lose their entries only.
void clearevents(ZonarModel& m) {
    for (const std::string& b : eventBoxes()) {
        m.box(b).items.clear();
        m.box(b).setText("");
    }
    for (const char* b : {"EvntID", "evntname", "EvntState", "SignalName"}) m.box(b).items.clear();
}

void selectfields(ZonarModel& m) {
    const auto f = layout(m.outrix());
    // Indexes 10 to 185 are the box lines between the General tab and the captions. The General
    // tab chose its entries while the file was read.
    for (std::size_t i = 10; i < 186 && i < f.size(); ++i) {
        Box& b = m.box(f[i].name);
        // A box without entries is a plain text box (the reserved lines). A
        // stored value that is no entry keeps its text, so a save writes it back.
        if (b.items.empty()) continue;
        // The text is saved first because a failed select need not leave it in place. An index
        // below 0 means no entry matched; then the stored text is put back.
        const std::string stored = b.text;
        b.select(stored);
        if (b.index < 0) b.text = stored;
    }
}

LoadResult read_dev_settings(ZonarModel& m, const fs::path& base, const RecordLookup& records, const LoadSteps& steps) {
    const Box& dn = m.boxes["DName"];
    // With nothing chosen, or an index beyond the list, nothing is read and the model stays
    // untouched.
    if (dn.index < 0 || dn.index >= static_cast<int>(m.ListBox1.size())) return {};
    const std::size_t at = static_cast<std::size_t>(dn.index);
    const std::string file = m.ListBox1[at];
    // The bytes recorded at listing name the file exactly, so of two names differing only in case
    // the right one is opened. The search without regard to case serves only when no such record
    // exists for the entry.
    const fs::path p = at < m.ListBox1Disk.size() ? common::listedPath(aliases(base), m.ListBox1Disk[at])
                                                  : common::findCaseInsensitive(aliases(base), file);
    std::error_code ec;
    // The size is checked before reading, so an oversized file is refused without being loaded
    // into memory.
    const auto size = fs::file_size(p, ec);
    if (ec) return {false, "Error reading device file " + file + ": " + ec.message()};
    if (size > kMaxDeviceFile)
        return {false,
                "Error reading device file " + file + ": " + std::to_string(size) + " bytes is not a device file"};
    std::string why;
    const auto bytes = common::readFile(p, &why);
    if (!bytes) return {false, why.empty() ? "Error reading device file " + file + ": cannot be read" : why};
    // reload lists such a file so that the user sees it, but it is refused here, before the copy
    // is made.
    if (!isText(*bytes)) return {false, "Error reading device file " + file + ": not a text file"};
    const std::vector<std::string> lines = common::splitLines(*bytes);

    // Loaded into a copy: the form keeps the previous device until this one is whole.
    ZonarModel n = m;
    // Names changed on the device shown before were dropped with its other
    // unsaved edits: this device's catalogue has no reason to be rebuilt.
    n.changedd = false;
    // Events must go before the fields are read: clearing afterwards would wipe the event texts
    // just loaded.
    clearevents(n);
    // The entry chosen is this file's; another device may carry its name.
    Box& name = n.box("DName");
    // Keeps the index when the chosen entry carries the name in the file. Choosing by text alone
    // could land on another device with the same name. If the name in the file has changed since
    // the listing, it is chosen by text.
    if (name.index >= 0 && name.index < static_cast<int>(name.items.size()) &&
        name.items[static_cast<std::size_t>(name.index)] == line(lines, 0))
        name.setIndex(name.index);
    else
        name.select(line(lines, 0));
    n.box("DType").select(line(lines, 1));
    n.box("DAddrH").select(line(lines, 2));
    n.box("DAddrL").select(line(lines, 3));
    // These keep the address as loaded, 1 to 255 with 55 for a value that cannot be used, while
    // the address boxes may be edited later. Companion files are named from these two, so they
    // must be set before the .oex and .dex files are looked for below.
    n.wasadrh = common::chkint(line(lines, 2), 1, 255, 55);
    n.wasadrl = common::chkint(line(lines, 3), 1, 255, 55);
    n.file = file;
    n.fileDisk = at < m.ListBox1Disk.size() ? m.ListBox1Disk[at] : p.filename().native();

    // Read ahead of its turn because the layout depends on it: it decides what the captions at
    // indexes 194 to 217 name.
    const bool outrix = line(lines, 243) == "ON";
    std::optional<an> rec;
    const std::string kind = n.box("DType").text;
    if ((kind == "Zonar" || kind == "Outrix") && records) rec = records(n.wasadrh, n.wasadrl);

    const auto f = layout(outrix);
    for (std::size_t i = 4; i < 242; ++i) {
        const std::string v = line(lines, i);
        switch (f[i].read) {
        case Read::Index: n.box(f[i].name).setIndex(common::chkint(v, 0, 3, 0)); break;
        case Read::Caption: n.caption(f[i].name) = v.substr(0, kMaxCaption); break;
        case Read::Select:
            // The General tab's lists are complete now: they choose their
            // entry here (the image reads low-voltage detection by entry).
            // The limit boxes choose theirs in selectfields, once the scales
            // are built. A value that is no entry keeps its text.
            n.box(f[i].name).setText(v);
            if (i < 10) {
                n.box(f[i].name).select(v);
                if (n.box(f[i].name).index < 0) n.box(f[i].name).text = v;
            }
            break;
        case Read::Text: n.box(f[i].name).setText(v); break;
        case Read::Check: break;
        }
    }
    n.check("CheckBox1") = line(lines, 242) == "ON";
    n.check("CheckBox2") = outrix;

    // The temperature scales. Without the device's record there is no
    // calibration: the box keeps what the file says.
    auto scale = [&](int input, int rcal) {
        for (const char* s : {"AdcL", "AdcH"}) {
            Box& b = n.box(nm(s, input));
            b.items = rec ? temperatureScale(rec->RCAL[static_cast<std::size_t>(rcal)], rec->vcc)
                          : std::vector<std::string>{b.text};
        }
    };
    scale(2, 1);
    // CheckBox1 tells whether input 3 is a temperature as well; otherwise it gets the plain
    // percent scale. Both lists are replaced on each load, since the device before may have used
    // the other scale.
    if (n.check("CheckBox1"))
        scale(3, 2);
    else
        n.box("AdcL3").items = n.box("AdcH3").items = percentList();

    // Names the device file does not hold come from the device's own files,
    // else from the defaults: never from the device shown before.
    const fs::path oex = aliases(base) / companionPart(n, ".oex");
    const auto names = common::readLines(oex);
    for (int k = 25; k <= 35; ++k)
        n.caption(nm("O", k)) = names ? line(*names, static_cast<std::size_t>(k - 25)).substr(0, kMaxCaption)
                                      : "Output " + std::to_string(k);
    if (outrix) {
        // An external controller's file holds its driven devices' names in
        // place of outputs 1..24; theirs are in its caption files.
        const std::string folder = n.box("DAddrH").text + "-" + n.box("DAddrL").text;
        for (int k = 1; k <= 24; ++k) {
            // The folder's name comes from text in the device file, so it is used in a path only
            // after isSafeName accepts it. These are the files savealiases writes; an absent or
            // empty one gives the name "Output" with its number.
            const auto own = common::isSafeName(folder)
                                 ? common::readLines(common::findCaseInsensitive(aliases(base), folder) /
                                                     (common::DiskPart("O") + common::DiskPart::number(k) + common::DiskPart(".txt")))
                                 : std::nullopt;
            n.caption(nm("O", k)) =
                own && !own->empty() ? own->front().substr(0, kMaxCaption) : "Output " + std::to_string(k);
        }
    }

    // The first index after the layout's 244 lines. For an external controller it moves on by 24
    // while the actions are read, so the last four lines start at 244 or at 268.
    std::size_t next = 244;
    if (!outrix) {
        n.box("RCType").items = {"N/A", "SONY", "PHILIPS", "N/A"};
    } else {
        n.box("RCType").items = {"0", "1", "2", "3"};
        for (const DrivenDevice& d : drivenDevices()) n.box(d.box).tci(line(lines, next++));
        // The .dex names replace those just read from the device file's caption lines, which is
        // why saveDeviceFiles brings an existing .dex up to date.
        if (const auto dex = common::readLines(aliases(base) / companionPart(n, ".dex")))
            for (std::size_t k = 0; k < 24; ++k)
                n.caption(drivenDevices()[k].label) = line(*dex, k).substr(0, kMaxCaption);
        // The file is the list's one source: without it the list is empty.
        n.box("exevents").items =
            common::readLines(common::findCaseInsensitive(base, "extern.evs")).value_or(std::vector<std::string>{});
    }
    // Chosen a second time because the entries were replaced just above, after the loop had
    // already set the index.
    n.box("RCType").setIndex(common::chkint(line(lines, 6), 0, 3, 0));

    // The dash takes entry 0, so entry k is output k and the highest index is 24, as in the bounds
    // below. The captions of all 24 outputs must be final by now, as they are copied here.
    std::vector<std::string> outs{"-"};
    for (int k = 1; k <= 24; ++k) outs.push_back(n.caption(nm("O", k)));
    n.box("ComboBox14").items = n.box("ComboBox15").items = outs;
    n.box("ComboBox17").items = n.box("AdcL1").items;
    n.box("ComboBox18").items = numberList(0, 255);
    // Each pair is the highest index and the value used for a line that is out of range or no
    // number. ComboBox18 falls back to 255, its last entry, the others to 0. The 1023 fits the
    // percent list copied from AdcL1.
    const int bounds[4][2] = {{24, 0}, {24, 0}, {1023, 0}, {255, 255}};
    for (int k = 0; k < 4; ++k)
        n.box(kLastFour[k])
            .setIndex(common::chkint(line(lines, next + static_cast<std::size_t>(k)), 0, bounds[k][0], bounds[k][1]));

    // clearevents emptied the event lists, so this is the place for a caller to fill them again.
    // It must come before selectfields, which skips boxes without entries.
    if (steps.afterRead) steps.afterRead(n);
    selectfields(n);
    // The only point where the caller's model changes; each error return above leaves the previous
    // device on the form.
    m = std::move(n);
    LoadResult r{true, {}};
    // 272 is 244 laid out lines, 24 actions and the last four; 248 is the same without the
    // actions. A shorter file still counts as loaded, with a message.
    const std::size_t want = outrix ? 272 : 248;
    if (lines.size() < want)
        r.message = "Device file " + file + " has " + std::to_string(lines.size()) + " of " + std::to_string(want) +
                    " lines: the missing ones read as empty";
    return r;
}

// The counterpart of read_dev_settings: fields in layout order, then for an external controller
// the 24 action texts, then the last four as entry numbers. The default branch writes the text for
// both Select and Text, so a value that matched no entry is written back as it was read.
std::vector<std::string> deviceFileLines(const ZonarModel& cm) {
    ZonarModel& m = const_cast<ZonarModel&>(cm); // map lookups only
    const bool outrix = m.outrix();
    std::vector<std::string> out;
    for (const Field& f : layout(outrix)) switch (f.read) {
        case Read::Index: out.push_back(std::to_string(m.box(f.name).index)); break;
        case Read::Caption: out.push_back(m.caption(f.name)); break;
        case Read::Check: out.push_back(m.check(f.name) ? "ON" : "OFF"); break;
        default: out.push_back(m.box(f.name).text);
        }
    if (outrix)
        for (const DrivenDevice& d : drivenDevices()) out.push_back(m.box(d.box).text);
    for (const char* b : kLastFour) out.push_back(std::to_string(m.box(b).index));
    return out;
}

// --- companions ----------------------------------------------------------------

std::string addressedFile(ZonarModel& m) { return m.box("DAddrH").text + "-" + m.box("DAddrL").text + ".dev"; }

// The loaded address names the companion: 5 and 7 with ".adv" give "5-7.adv". An edit in the
// address boxes does not change the result.
std::string companion(const ZonarModel& m, const char* ext) {
    return std::to_string(m.wasadrh) + "-" + std::to_string(m.wasadrl) + ext;
}
// The same name as companion() gives, but as a path part that can be joined to a folder.
common::DiskPart companionPart(const ZonarModel& m, common::DiskPart::Fixed ext) {
    return common::DiskPart::number(m.wasadrh) + common::DiskPart("-") + common::DiskPart::number(m.wasadrl) +
           common::DiskPart(ext);
}

void readadvconfig(ZonarModel& m, const fs::path& base) {
    const auto lines = common::readLines(aliases(base) / companionPart(m, ".adv"));
    if (!lines) {
        m.check("ViaComm") = m.check("AutoStat") = false;
        m.box("DevsCount").setIndex(31);
        return;
    }
    m.box("DevsCount").setIndex(common::check_int(line(*lines, 0), 0));
    m.check("ViaComm") = line(*lines, 1) == "1";
    m.check("AutoStat") = line(*lines, 2) == "1";
}

std::string writeadvconfig(const ZonarModel& cm, const fs::path& base) {
    ZonarModel& m = const_cast<ZonarModel&>(cm);
    const int i = m.box("DevsCount").index;
    // An index outside 0 to 31, such as -1 for no choice, is stored as 0.
    return common::writeLines(aliases(base) / companionPart(m, ".adv"),
                              {std::to_string(i >= 0 && i <= 31 ? i : 0), m.check("ViaComm") ? "1" : "0",
                               m.check("AutoStat") ? "1" : "0"},
                              common::Durability::Durable)
        .error;
}

void readPrograms(ZonarModel& m, const fs::path& base) {
    Box& b = m.box("ComboBox65");
    // A readable file replaces the whole list, whatever its length. Without one the list is
    // "Program 0" to "Program 24", and saveDeviceFiles later writes that list out if the .pgm is
    // absent.
    if (const auto lines = common::readLines(aliases(base) / companionPart(m, ".pgm")))
        b.items = *lines;
    else {
        b.items.clear();
        for (int i = 0; i <= 24; ++i) b.items.push_back("Program " + std::to_string(i));
    }
    b.setIndex(0);
}

// The host has exactly three characters: "abcd" becomes "abc", "x" becomes "xaa" and an empty text
// "aaa".
std::string btHost(const std::string& text) {
    std::string h = text.substr(0, 3);
    h.resize(3, 'a');
    return h;
}

// The password has four to seven characters. With the pad 'a', "12" becomes "12aa"; "123456789" is
// cut to "1234567". The pad is the caller's choice: reading uses 'a', saving uses '1'.
std::string btPassword(const std::string& text, char passPad) {
    std::string p = text.substr(0, 7);
    if (p.size() < 4) p.resize(4, passPad);
    return p;
}

common::SettingsLines readBtConfig(ZonarModel& m, const fs::path& base, const std::string& defHost,
                                   const std::string& defPass) {
    // A new file's values, or the defaults used while the file cannot be
    // read, are shown too: a first save must not write the boxes' initial
    // texts over the file.
    common::SettingsLines r =
        common::readSettings(common::findCaseInsensitive(base, "btconfig.cfg"), {defHost, defPass});
    m.bthost = btHost(line(r.lines, 0));
    m.box("Edit9").setText(m.bthost);
    const std::string pass = btPassword(line(r.lines, 1), 'a');
    m.box("Edit10").setText(pass);
    // Six zero bytes follow the password in the model, making 10 to 13 bytes. The box and the file
    // hold it without them.
    m.btpass = pass + std::string(6, '\0');
    return r;
}

// Stores the position of each box's text among its entries, found by exact comparison. A text that
// is no entry gives "40".
std::vector<std::string> heaterDevLines(const std::vector<Box>& boxes) {
    std::vector<std::string> out;
    for (const Box& b : boxes) {
        const auto it = std::find(b.items.begin(), b.items.end(), b.text);
        out.push_back(it == b.items.end() ? "40" : std::to_string(it - b.items.begin()));
    }
    return out;
}

std::string CreateMobile2CFG(const ZonarModel& cm, const fs::path& base,
                             const std::array<std::array<std::string, 41>, 6>& alnames, bool* nameRefused) {
    ZonarModel& m = const_cast<ZonarModel&>(cm);
    const std::string name = m.box("DName").text;
    // Errors from creating the folders are not looked at here; a folder that could not be made
    // shows up as the error of the write that needs it.
    for (const common::DiskPart::Fixed d : std::initializer_list<common::DiskPart::Fixed>{"dMobile", "dMobile/devs", "Mobile", "Mobile/devs"}) {
        std::error_code ec;
        fs::create_directories(base / common::DiskPart(d), ec);
    }
    std::vector<std::string> sensors;
    // Rows 1 to 3, names 1 to 39, each row closed by a line "40": 120 lines in all. Row 0 and name
    // 0 are not used here.
    for (int e = 1; e <= 3; ++e) {
        for (int i = 1; i <= 39; ++i)
            sensors.push_back(alnames[static_cast<std::size_t>(e)][static_cast<std::size_t>(i)]);
        sensors.push_back("40");
    }
    if (auto r = common::writeLines(base / "dMobile/AlarmSensors.txt", sensors, common::Durability::Durable); !r)
        return r.error;
    // The sensor list above does not depend on the device's name, so it is written even when the
    // name is refused.
    if (!canNameFile(name + ".dev")) {
        // A caller passing nameRefused gets an empty result and the flag set, and can carry on;
        // without it the refusal is an error. The flag is never set back to false here, so the
        // caller must clear it beforehand.
        if (!nameRefused) return "Device name \"" + name + "\" cannot be a file name: no mobile export";
        *nameRefused = true;
        return {};
    }
    std::vector<std::string> dev{name, std::to_string(m.wasadrh), std::to_string(m.wasadrl)};
    if (m.wasadrh == 1 && m.wasadrl == 1)
        dev.push_back("TQ");
    else if (m.wasadrh == 2 && m.wasadrl < 5)
        dev.push_back("OX");
    else if (m.wasadrh > 2)
        dev.push_back("ZN");
    // The order is fixed: 8 analogue names, 8 empty lines, 35 outputs, 8 digital and 8 internal
    // inputs. The empty lines hold the place between the blocks, and dropping them would move the
    // output names.
    for (int k = 1; k <= 8; ++k) dev.push_back(m.caption(nm("ADC", k)));
    for (int k = 1; k <= 8; ++k) dev.push_back("");
    for (int k = 1; k <= 35; ++k) dev.push_back(m.caption(nm("O", k)));
    for (int k = 1; k <= 8; ++k) dev.push_back(m.caption(nm("DigitalIn", k)));
    for (int k = 1; k <= 8; ++k) dev.push_back(m.caption(nm("IntInp", k)));
    const fs::path file = common::textPath(base / "dMobile/devs", name + ".dev");
    if (auto r = common::writeLines(file, dev, common::Durability::Durable); !r) return r.error;
    std::string error;
    const fs::path copy = common::textPath(base / "Mobile/devs", name + ".dev");
    // The file under dMobile is rewritten on each export, while the one under Mobile is created
    // once and then left alone, so content already there survives.
    if (presence(copy) != Presence::Present && !platform::copyNoOverwrite(file, copy, &error)) return error;
    return {};
}

std::string savealiases(ZonarModel& m, const fs::path& base, const std::function<void(ZonarModel&)>& recreateevents) {
    // The flag is cleared before the callback runs, so a rename is handled once. The callback
    // comes before the caption files are written.
    if (m.changedd) {
        m.changedd = false;
        if (recreateevents) recreateevents(m);
    }
    const fs::path dir = common::textPath(aliases(base), m.box("DAddrH").text + "-" + m.box("DAddrL").text);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // 56 names, each becoming a text file with one line: 24 inputs, 8 controllers and 24 outputs.
    // The files "O1.txt" to "O24.txt" are what a load of an external controller reads for its
    // output names.
    std::vector<std::string> names;
    for (const char* s : {"ADC", "DigitalIn", "IntInp"})
        for (int k = 1; k <= 8; ++k) names.push_back(nm(s, k));
    for (const char* s : {"LightContr", "TempContr"})
        for (int k = 1; k <= 4; ++k) names.push_back(nm(s, k));
    for (int k = 1; k <= 24; ++k) names.push_back(nm("O", k));
    // A failed write ends the loop; the files written before it stay.
    for (const std::string& c : names)
        if (auto r = common::writeLines(common::textPath(dir, c + ".txt"), {m.caption(c)}, common::Durability::Durable); !r)
            return r.error;
    return {};
}

std::string saveDeviceFiles(ZonarModel& m, const fs::path& base, const SaveSteps& steps) {
    const fs::path dir = aliases(base);
    const std::string h = m.box("DAddrH").text, l = m.box("DAddrL").text;
    // Valid addresses start at 1, so the fallback 0 marks a bad one. The check stands before the
    // first write, which is why the message can say that nothing was saved.
    if (common::chkint(h, 1, 255, 0) == 0 || common::chkint(l, 1, 255, 0) == 0)
        return "Address " + h + "-" + l + " is not a device address: nothing saved";
    // The save writes the Bluetooth settings and the upload carries them:
    // while the file cannot be read they are not known, and a save would put
    // the boxes' stand-ins over the file and into the device.
    const fs::path bt = common::findCaseInsensitive(base, "btconfig.cfg");
    // What the file holds now is kept for the comparison further down, where it decides whether
    // btconfig.cfg needs writing at all.
    const common::SettingsLines held = common::readSettings(bt, {}, false);
    if (held.source == common::SettingsSource::Unreadable)
        return "btconfig.cfg cannot be read (" + held.message +
               "): nothing saved and nothing uploaded, for the upload carries its Bluetooth host and password";
    const fs::path pgm = dir / companionPart(m, ".pgm");
    // Only a .pgm known to be absent is written. One that exists, or whose state cannot be
    // determined, is left alone.
    if (presence(pgm) == Presence::Absent)
        if (auto r = common::writeLines(pgm, m.box("ComboBox65").items, common::Durability::Durable); !r)
            return r.error;
    if (auto e = writeadvconfig(m, base); !e.empty()) return e;
    // The steps are optional callbacks; an absent one is skipped. An error from one ends the save
    // here, with the files written so far left in place.
    if (steps.mobile)
        if (auto e = steps.mobile(); !e.empty()) return e;
    std::vector<std::string> oex;
    for (int k = 25; k <= 35; ++k) oex.push_back(m.caption(nm("O", k)));
    if (auto r = common::writeLines(dir / companionPart(m, ".oex"), oex, common::Durability::Durable); !r) return r.error;
    if (m.outrix() && steps.profiles)
        if (auto e = steps.profiles(m); !e.empty()) return e;
    // Both values are normalised and shown in their boxes before they are written, so form, model
    // and file agree. The short password is padded with '1' here.
    m.bthost = btHost(m.box("Edit9").text);
    m.box("Edit9").setText(m.bthost);
    const std::string pass = btPassword(m.box("Edit10").text, '1');
    m.box("Edit10").setText(pass);
    m.btpass = pass + std::string(6, '\0');
    // A file that already says the same, as its reading shows it (a longer
    // host, a short password), stays as it is.
    const bool same =
        held.fromFile() && btHost(line(held.lines, 0)) == m.bthost && btPassword(line(held.lines, 1), 'a') == pass;
    if (!same)
        if (auto r = common::writeLines(bt, {m.bthost, pass}, common::Durability::Durable); !r) return r.error;
    if (steps.program0)
        steps.program0(m);
    else
        m.box("ComboBox65").setIndex(0);
    if (steps.ircodes)
        if (auto e = steps.ircodes(); !e.empty()) return e;
    // The file the device was loaded from, in its listed bytes, while the
    // address boxes still name it: a case twin beside it is another device.
    const std::string addressed = h + "-" + l + ".dev";
    // True while the address boxes still name the loaded file. Loaded from "5-7.DEV" and saved as
    // 5-7, that spelling is kept; with the second box changed to 8, a name for "5-8.dev" is made
    // and the old file is not touched.
    const bool own = !m.fileDisk.empty() && common::caseInsensitiveEquals(m.file, addressed);
    const std::string disk = own ? m.fileDisk : common::diskName(addressed);
    if (auto r = common::writeLines(common::listedPath(dir, disk), deviceFileLines(m), common::Durability::Durable); !r)
        return r.error;
    // Recorded only after the write succeeded, so that the next save recognises this file as its
    // own.
    m.file = own ? m.file : addressed;
    m.fileDisk = disk;
    // The external controller's own list of its driven devices' names names
    // them at every load: a rename must reach it too.
    if (const fs::path dex = dir / companionPart(m, ".dex"); m.outrix() && presence(dex) == Presence::Present) {
        std::vector<std::string> names;
        for (const DrivenDevice& d : drivenDevices()) names.push_back(m.caption(d.label));
        // Written only when a name differs, or when the present file cannot be read.
        if (names != common::readLines(dex).value_or(std::vector<std::string>{}))
            if (auto r = common::writeLines(dex, names, common::Durability::Durable); !r) return r.error;
    }
    // The heating values belong to the device at address 1-1 only. Without the callback that
    // supplies the boxes, the step is announced as not available and the save goes on.
    if (h == "1" && l == "1") {
        if (!steps.heatingBoxes)
            notAvailable("heating form values (heater.dev)");
        else if (auto r = common::writeLines(common::findCaseInsensitive(base, "heater.dev"),
                                             heaterDevLines(steps.heatingBoxes()), common::Durability::Durable);
                 !r)
            return r.error;
    }
    // Last, because it may call recreateevents after renames, by which time the device file is
    // already written.
    return savealiases(m, base, steps.recreateevents);
}

// --- files read at the form's creation --------------------------------------

std::vector<std::string> loadHeatingTexts(const fs::path& base, int lcid, std::array<std::string, 51>& heati,
                                          std::array<std::string, 16>& heatadcnames) {
    // Errors are collected, not fatal: both files are tried, and each array keeps its built-in
    // texts unless its file was read.
    std::vector<std::string> errors;
    const fs::path lang = common::findCaseInsensitive(base, "Lang");
    // Lines a file lacks read as empty; a file that cannot be read leaves the
    // built-in texts in place.
    const common::SettingsLines adc = common::readSettings(
        common::findCaseInsensitive(lang, "heat-adc." + std::to_string(lcid)), {heatadcnames.begin(), heatadcnames.end()});
    if (adc.fromFile())
        for (std::size_t i = 0; i < 16; ++i) heatadcnames[i] = line(adc.lines, i);
    // The write error's own words tell a failed close from a failed write.
    auto closing = [](const std::string& m) { return m.rfind("Error closing", 0) == 0; };
    if (!adc.message.empty())
        errors.push_back(std::string(closing(adc.message) ? "Error closing" : "Error reading") +
                         " heater adc names file: " + adc.message);
    const common::SettingsLines het = common::readSettings(
        common::findCaseInsensitive(lang, std::to_string(lcid) + ".het"), {heati.begin() + 1, heati.end()});
    if (het.fromFile())
        for (std::size_t i = 1; i <= 50; ++i) heati[i] = line(het.lines, i - 1);
    if (!het.message.empty())
        errors.push_back(std::string(het.source == common::SettingsSource::Unreadable ? "Error reading"
                                     : closing(het.message)                           ? "Error closing"
                                                                                      : "Error writing") +
                         " heater lang file: " + het.message);
    return errors;
}

// The result is at least 1 on each path. note is optional and is written only when 40 is taken for
// a reason worth telling, so the caller should start with an empty string.
int readFosc(const fs::path& base, std::string* note) {
    const common::SettingsLines r = common::readSettings(
        common::findCaseInsensitive(base, "fosc.cfg"),
        {"40", ";Zonar,Outrix,Thermion Oscillator Frequency - DONT ALTER THIS FILE"});
    if (!r.fromFile()) {
        if (note && !r.message.empty()) *note = r.message + " (oscillator frequency 40)";
        return 40;
    }
    // Only values from 1 up are accepted: "16" is returned as it is, "0" gives 40 and a note.
    const int f = common::check_int(line(r.lines, 0), 24);
    if (f >= 1) return f;
    if (note) *note = "fosc.cfg: oscillator frequency " + line(r.lines, 0) + " is not usable, 40 taken";
    return 40;
}

// Each view's template, "all graphics/<name>/<name>.asc", goes to two places: views_www and views.
// A problem with one view adds a message and the loop goes on with the next.
std::vector<std::string> copyViewTemplates(const fs::path& base, const std::vector<std::string>& widoki) {
    std::vector<std::string> said;
    std::error_code ec;
    fs::create_directories(base / "views_www", ec);
    const fs::path graphics = common::findCaseInsensitive(base, "all graphics");
    for (const std::string& name : widoki) {
        // The view's own folder, and its template in it, are names made from
        // the folder's: one that cannot be made leaves that view's copies out.
        if (!canNameFile(name)) {
            said.push_back("View \"" + name + "\" cannot have a folder under views_www: its template is not copied");
            continue;
        }
        const fs::path www = common::textPath(base / "views_www", name);
        fs::create_directories(www, ec);
        const std::string asc = name + ".asc";
        // Checked apart from the folder's name because four more characters can push an acceptable
        // name over the limit.
        if (!canNameFile(asc)) {
            said.push_back("View \"" + name + "\": the name of its template, \"" + asc +
                           "\", is too long for a file name: the template is not copied");
            continue;
        }
        const fs::path from = common::findCaseInsensitive(common::findCaseInsensitive(graphics, name), asc);
        // A view without a template is normal and passes silently; only one whose state cannot be
        // determined is reported.
        if (const Presence there = presence(from); there != Presence::Present) {
            if (there == Presence::Unknown)
                said.push_back("View \"" + name + "\": its template " + from.string() +
                               " cannot be looked at: it is not copied");
            continue;
        }
        for (const fs::path& to :
             {common::textPath(www, asc),
              common::findCaseInsensitive(common::findCaseInsensitive(common::findCaseInsensitive(base, "views"), name),
                                          asc)}) {
            // Neither copy replaces a file; one that cannot be looked at is
            // not written over either.
            if (presence(to) != Presence::Absent) continue;
            // The copy itself refuses to overwrite too, which covers a file that appears between
            // the check and the copy.
            if (std::string error; !platform::copyNoOverwrite(from, to, &error))
                said.push_back("View \"" + name + "\": its template is not copied: " + error);
        }
    }
    return said;
}

// At most the first seven lines are taken. A shorter file gives fewer captions and an unreadable
// one none, so the caller must check the size before indexing.
std::vector<std::string> tabCaptions(const fs::path& base, int lcid) {
    const auto lines = common::readLines(
        common::findCaseInsensitive(common::findCaseInsensitive(base, "Lang"), std::to_string(lcid) + ".znt"));
    if (!lines) return {};
    std::vector<std::string> v(lines->begin(),
                               lines->begin() + static_cast<long>(std::min<std::size_t>(7, lines->size())));
    return v;
}

// The first entry equal to the text apart from case. No match also gives 0, so the result cannot
// tell a missing text from the first entry, and for an empty list 0 is not a valid index.
int get_index_(const Box& box) {
    for (std::size_t i = 0; i < box.items.size(); ++i)
        if (common::caseInsensitiveEquals(box.items[i], box.text)) return static_cast<int>(i);
    return 0;
}

std::string devadrcombained(int h, int l) {
    char buf[16];
    // Each part is padded to three digits, so 5 and 7 give "005007". The mask limits a part to
    // 4095, four digits, and makes negative values positive, so the longest text has eight
    // characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%03d%03d", h & 0xFFF, l & 0xFFF);
    return buf;
}

} // namespace domora
