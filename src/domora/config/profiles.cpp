/*
 * Keeps a room controller's output and level profiles in three forms: lines of a ".pro" file,
 * boxes of the model, and an EEPROM image. Loading a device fills the profiles from its file and,
 * on an Outrix device, settles program 0 against the boxes. An update saves the file, turns the
 * profiles (or the heating programs) into an image, cuts it into bank tables and starts the
 * upload. A download asks for one bank at a time, takes it only after two equal answers, and
 * decodes the image when all five are in. Answers and the EepromRead timer both drive that
 * download, sharing the state in readBack and the disablekeeloqdet flag.
 */
#include "common/fsx.h"
#include "domora/config/profiles.h"
#include "domora/config/presence.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/config/externtab.h"
#include "domora/core/globals.h"
#include "domora/core/hook.h"
#include "domora/core/messages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace fs = common::fsx;

namespace domora {

// --- profiles and their file ------------------------------------------------

int defaultLevel(int channel, bool upper) {
    // Channel 1 spans the whole range 0 to 1023 by default; the other channels get the narrow band
    // 600 to 604.
    if (channel == 1) return upper ? 1023 : 0;
    return upper ? 604 : 600;
}

Profiles ReadProfiles(const fs::path& file) {
    Profiles out{};
    const auto lines = file.empty() ? std::nullopt : common::readLines(file);
    const std::vector<std::string> none;
    const std::vector<std::string>& l = lines ? *lines : none;
    std::size_t at = 0;
    for (int p = 0; p < PROFILES_USED; ++p) {
        profile& pr = out[static_cast<std::size_t>(p)];
        for (int n = 1; n <= 24; ++n) pr.o[static_cast<std::size_t>(n)] = common::lineAt(l, at++) == "1";
        for (int c = 1; c <= 8; ++c) {
            const auto k = static_cast<std::size_t>(c);
            pr.adcmin[k] = common::chkint(common::lineAt(l, at++), 0, 1023, defaultLevel(c, false));
            pr.adcmax[k] = common::chkint(common::lineAt(l, at++), 0, 1023, defaultLevel(c, true));
        }
        pr.profileno = common::chkint(common::lineAt(l, at++), 0, 1023, 255);
    }
    return out;
}

std::vector<std::string> profileLines(const Profiles& profiles) {
    std::vector<std::string> out;
    for (int p = 0; p < PROFILES_USED; ++p) {
        const profile& pr = profiles[static_cast<std::size_t>(p)];
        for (int n = 1; n <= 24; ++n) out.push_back(pr.o[static_cast<std::size_t>(n)] ? "1" : "0");
        for (int c = 1; c <= 8; ++c) {
            out.push_back(std::to_string(pr.adcmin[static_cast<std::size_t>(c)]));
            out.push_back(std::to_string(pr.adcmax[static_cast<std::size_t>(c)]));
        }
        out.push_back(std::to_string(pr.profileno));
    }
    return out;
}

fs::path profileFile(ZonarModel& m, const fs::path& base) {
    // Address 2 and 5 gives "2-5.pro". An address that makes no safe file name gives an empty
    // path, which ReadProfiles takes as no file and SaveProfiles refuses.
    const std::string name = m.box("DAddrH").text + "-" + m.box("DAddrL").text + ".pro";
    if (!common::isSafeName(name)) return {};
    return common::findCaseInsensitive(common::findCaseInsensitive(base, "devices aliases"), name);
}

bool saveShownProfile(ZonarModel& m, Profiles& profiles) {
    Box& c = m.box("ComboBox65");
    // Typed text leaves the index at -1, so the program is looked up again from its text; text
    // that names no entry saves nothing and returns false.
    c.select(c.text);
    if (c.index < 0 || c.index >= static_cast<int>(profiles.size())) return false;
    profile& pr = profiles[static_cast<std::size_t>(c.index)];
    // A box that holds no entry (a stored value off its list, an empty
    // state) cannot be said as an index: the profile keeps its own value,
    // rather than storing entry 0 that a later load would show over the box.
    auto take = [&m](const std::string& box, auto& into, auto value) {
        if (m.box(box).index >= 0) into = value(m.box(box).index);
    };
    for (int n = 1; n <= 24; ++n)
        take(nm("DevOut", n), pr.o[static_cast<std::size_t>(n)], [](int i) { return i > 0; });
    for (int k = 1; k <= 8; ++k) {
        // The level boxes' entry number is the level itself, so entry 600 is stored as 600; the
        // output boxes count any entry above 0 as on.
        take(nm("AdcL", k), pr.adcmin[static_cast<std::size_t>(k)], [](int i) { return i; });
        take(nm("AdcH", k), pr.adcmax[static_cast<std::size_t>(k)], [](int i) { return i; });
    }
    pr.profileno = c.index;
    return true;
}

void showProfile(ZonarModel& m, const Profiles& profiles, bool keepStored) {
    const int i = m.box("ComboBox65").index;
    if (i < 0 || i >= static_cast<int>(profiles.size())) return;
    const profile& pr = profiles[static_cast<std::size_t>(i)];
    auto set = [&m, keepStored](const std::string& box, int index) {
        Box& b = m.box(box);
        // With keepStored a box without a selection keeps its text, so a value from the device
        // file that is not on the list survives. Without it every box takes the profile's value.
        if (!keepStored || b.index >= 0) b.setIndex(index);
    };
    for (int n = 1; n <= 24; ++n) set(nm("DevOut", n), pr.o[static_cast<std::size_t>(n)] ? 1 : 0);
    for (int k = 1; k <= 8; ++k) {
        set(nm("AdcL", k), std::max(pr.adcmin[static_cast<std::size_t>(k)], 0));
        set(nm("AdcH", k), std::max(pr.adcmax[static_cast<std::size_t>(k)], 0));
    }
}

namespace {

// The profile boxes and, for each, what a profile says for it as an index.
std::vector<std::pair<std::string, std::function<int(const profile&)>>> profileBoxes() {
    std::vector<std::pair<std::string, std::function<int(const profile&)>>> v;
    for (int n = 1; n <= 24; ++n)
        v.emplace_back(nm("DevOut", n), [n](const profile& p) { return p.o[static_cast<std::size_t>(n)] ? 1 : 0; });
    for (int k = 1; k <= 8; ++k) {
        const auto c = static_cast<std::size_t>(k);
        v.emplace_back(nm("AdcL", k), [c](const profile& p) { return std::max(p.adcmin[c], 0); });
        v.emplace_back(nm("AdcH", k), [c](const profile& p) { return std::max(p.adcmax[c], 0); });
    }
    return v;
}

} // namespace

Program0Kept keptByProgram0(ZonarModel& m, const profile& p0) {
    Program0Kept kept;
    // For each box without a selection this notes its text and what program 0 held for it at that
    // moment. showProgram0 compares that value later to see whether program 0 has changed since.
    for (const auto& [box, value] : profileBoxes())
        if (m.box(box).index < 0) kept.boxes[box] = {m.box(box).text, value(p0)};
    return kept;
}

void showProgram0(ZonarModel& m, const Profiles& profiles, const Program0Kept& kept) {
    // The index is set first, because showProfile reads from it which profile to show. A noted
    // text then returns only while program 0 still has the noted value: if it was 600 and a save
    // made it 610, the box shows 610 and the old text is not put back.
    m.box("ComboBox65").setIndex(0);
    showProfile(m, profiles);
    for (const auto& [box, value] : profileBoxes())
        if (const auto it = kept.boxes.find(box); it != kept.boxes.end() && it->second.second == value(profiles[0]))
            m.box(box).setText(it->second.first);
}

// --- the EEPROM image -------------------------------------------------------

namespace {

std::uint8_t hi(int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
std::uint8_t lo(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
int set_adc(std::uint8_t high, std::uint8_t low) { return high * 256 + low; }

} // namespace

// Group 0 covers outputs 1 to 8, group 1 outputs 9 to 16 and group 2 outputs 17 to 24, lowest bit
// first. With only outputs 1 and 3 on, group 0 gives 5.
std::uint8_t encode_outs_profile(const profile& p, int group) {
    std::uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (p.o[static_cast<std::size_t>(group * 8 + bit + 1)]) b = static_cast<std::uint8_t>(b | (1u << bit));
    return b;
}

void decode_outs_profile(profile& p, int group, std::uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) p.o[static_cast<std::size_t>(group * 8 + bit + 1)] = (byte >> bit) & 1;
}

EepromImage roomImage(const Profiles& profiles) {
    EepromImage img;
    img.fill(0xFF);
    for (int p = 0; p < PROFILES_USED; ++p) {
        const profile& pr = profiles[static_cast<std::size_t>(p)];
        // Each profile takes 40 bytes: three output bytes, then four bytes per channel, high byte
        // first. A level of 604 is stored as 2 and 92. Bytes 35 to 38 stay 0xFF, and byte 39 holds
        // the profile's position, not its profileno. decode_profiles depends on the same layout.
        std::uint8_t* at = img.data() + 40 * p;
        for (int g = 0; g < 3; ++g) at[g] = encode_outs_profile(pr, g);
        for (int j = 0; j < 8; ++j) {
            const auto k = static_cast<std::size_t>(j + 1);
            at[3 + 4 * j] = hi(pr.adcmin[k]);
            at[4 + 4 * j] = lo(pr.adcmin[k]);
            at[5 + 4 * j] = hi(pr.adcmax[k]);
            at[6 + 4 * j] = lo(pr.adcmax[k]);
        }
        at[39] = static_cast<std::uint8_t>(p);
    }
    return img;
}

EepromImage heatingImage(const std::vector<HeatingProgram>& programs) {
    EepromImage img;
    img.fill(0xFF);
    // Programs after the fortieth are left out; each one takes 25 bytes, so program 3 starts at
    // byte 75.
    const std::size_t n = std::min<std::size_t>(programs.size(), 40);
    for (std::size_t i = 0; i < n; ++i) {
        const HeatingProgram& hp = programs[i];
        std::uint8_t* at = img.data() + 25 * i;
        for (std::size_t k = 0; k < hp.index.size(); ++k) {
            // Offsets 13..19 are hysteresis values, whose list starts at -48.
            const bool hysteresis = k >= 13 && k <= 19;
            // Hysteresis entry 50 is stored as 2; entry 40 is -8 and is stored as 248, its low
            // byte in two's complement.
            at[k] = lo(hp.index[k] - (hysteresis ? 48 : 0));
        }
        at[21] = lo(hp.went_mode);
        at[22] = lo(hp.recu_mode);
        at[23] = at[24] = static_cast<std::uint8_t>(i);
    }
    return img;
}

void fillBanks(UploadTables& t, const EepromImage& image, int h, int l) {
    for (std::size_t n = 0; n < t.secu.size(); ++n) {
        UploadTables::Table& bank = t.secu[n];
        std::fill(bank.begin(), bank.begin() + 258, 0xFF);
        bank[0] = 0xFE;
        bank[1] = lo(h);
        bank[2] = lo(l);
        bank[3] = 7;
        bank[4] = static_cast<std::uint8_t>(n + 1);
        // Five header bytes and 251 image bytes make 256, so the last two of the 258 filled above
        // stay 0xFF. Consecutive banks take their data BANK_STEP bytes apart in the image.
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(BANK_STEP * n), 251, bank.begin() + 5);
    }
}

Profiles decode_profiles(const EepromImage& image) {
    Profiles out{};
    for (int p = 0; p < PROFILES_USED; ++p) {
        profile& pr = out[static_cast<std::size_t>(p)];
        const std::uint8_t* at = image.data() + 40 * p;
        for (int g = 0; g < 3; ++g) decode_outs_profile(pr, g, at[g]);
        for (int j = 0; j < 8; ++j) {
            const auto k = static_cast<std::size_t>(j + 1);
            // Levels are joined without a range check: two 0xFF bytes read as 65535.
            pr.adcmin[k] = set_adc(at[3 + 4 * j], at[4 + 4 * j]);
            pr.adcmax[k] = set_adc(at[5 + 4 * j], at[6 + 4 * j]);
        }
        pr.profileno = at[39];
    }
    return out;
}

// The bank number here counts from 1, while answers and current_bank count from 0, so callers add
// 1.
std::string bankRequest(int bank1) { return std::string{'\x05', '\x0A', '\x0F', static_cast<char>(bank1)}; }

// --- the double read-back -----------------------------------------------------

void ProfileReadBack::start() {
    secuu.fill(0);
    veryfication = false;
    // Stays false until eepromAnswer has passed on a first answer; a timer tick that still finds
    // it false ends the read-back.
    readok = false;
    lastMatched = false;
    current_bank = 0;
    requests = 0;
}

// Counts each request for the current bank, repeats included; answer() sets the count back to 0
// when a bank is confirmed, so the limit holds per bank.
bool ProfileReadBack::request() { return ++requests <= MAX_BANK_REQUESTS; }

ProfileReadBack::Step ProfileReadBack::answer(std::span<const std::uint8_t> buffer, int offset, int bank) {
    const std::size_t data = static_cast<std::size_t>(std::max(offset, 0)) + 3;
    // The data starts three bytes after the offset. An answer for another bank, one that comes
    // after the fifth bank, or one too short to hold a full bank changes nothing, so a late answer
    // for the previous bank cannot be stored as the next one.
    if (bank != current_bank || current_bank > 4 || buffer.size() < data + BANK_READ) return Step::Ignored;
    const auto got = buffer.subspan(data, BANK_READ);
    std::uint8_t* copy = secuu.data() + BANK_STEP * static_cast<std::size_t>(bank);
    if (!veryfication) {
        std::copy(got.begin(), got.end(), copy);
        veryfication = true;
        // The first answer for a bank is only stored; the same bank is requested again, and the
        // second answer has to equal the copy before current_bank moves on.
        lastMatched = true;
        return Step::AskAgain;
    }
    lastMatched = std::equal(got.begin(), got.end(), copy);
    if (!lastMatched) return Step::AskAgain;
    veryfication = false;
    ++current_bank;
    requests = 0;
    return current_bank == 5 ? Step::Complete : Step::AskAgain;
}

// --- the form -------------------------------------------------------------------

namespace {

// One upload at a time: the tables of a running one must not change under it.

} // namespace

void TZonar::buildProfileWidgets(QWidget* page) {
    auto* gl = qobject_cast<QGridLayout*>(page->layout());
    const std::pair<const char*, const char*> buttons[] = {
        {"Button23", "Save Profile"}, {"Button24", "Update Profiles"}, {"Button25", "Download Profiles"}};
    int c = 2;
    for (const auto& [name, text] : buttons) {
        auto* b = new QPushButton(text, page);
        b->setObjectName(name);
        if (gl) gl->addWidget(b, 12, c++);
    }
    // The buttons and the program list read the widgets into the model with collect() first, since
    // the handlers work on the model alone. The download button does not need it.
    connect(page->findChild<QPushButton*>("Button23"), &QPushButton::clicked, this, [this] {
        collect();
        Button23Click();
    });
    connect(page->findChild<QPushButton*>("Button24"), &QPushButton::clicked, this, [this] {
        guarded("Update Profiles: ", [this] {
            collect();
            Button24Click();
        });
    });
    connect(page->findChild<QPushButton*>("Button25"), &QPushButton::clicked, this,
            [this] { guarded("Download Profiles: ", [this] { Button25Click(); }); });
    // activated comes only from the user's choice, so filling the list from code does not start
    // this handler. Changing the program saves nothing by itself: edits to the previous one are
    // kept only if "Save Profile" was pressed.
    connect(combo("ComboBox65"), &QComboBox::activated, this, [this] {
        collect();
        ComboBox65Change();
    });
    EepromRead->setInterval(2000);
    connect(EepromRead, &QTimer::timeout, this,
            [this] { guarded("Error reading profiles: ", [this] { EepromReadTimer(); }); });
}

void TZonar::profilesLoaded(ZonarModel& m) {
    const fs::path file = profileFile(m, g_.path);
    profiles = ReadProfiles(file);
    if (m.outrix()) {
        m.box("ComboBox65").setIndex(0);
        // Typed or loaded text has no index until selectfields, and both branches below go by the
        // index. The kept texts are noted last, once it is settled what program 0 holds and which
        // boxes still have no selection.
        selectfields(m);
        // Without a profile file program 0 is what the device file says:
        // the defaults must not overwrite the loaded levels and states. With
        // one, program 0 shows over the boxes it can hold; a value off its
        // list or an empty state stays as the device file has it.
        if (file.empty() || presence(file) != Presence::Present)
            saveShownProfile(m, profiles);
        else
            showProfile(m, profiles, true);
        program0Kept = keptByProgram0(m, profiles[0]);
    } else {
        program0Kept = {};
    }
}

std::string TZonar::SaveProfiles(ZonarModel& m) {
    const fs::path file = profileFile(m, g_.path);
    if (file.empty())
        return "Address " + m.box("DAddrH").text + "-" + m.box("DAddrL").text + " cannot name a profile file";
    return common::writeLines(file, profileLines(profiles), common::Durability::Durable).error;
}

void TZonar::Button23Click() {
    saveShownProfile(model, profiles);
    showModel();
}

void TZonar::ComboBox65Change() {
    if (model.outrix() && model.box("ComboBox65").index == 0)
        showProgram0(model, profiles, program0Kept);
    else
        showProfile(model, profiles);
    showModel();
}

void TZonar::write_eeprom() {
    const int h = model.wasadrh, l = model.wasadrl;
    // High address 1 is the heating controller: its image comes from the heating programs, not
    // from the profiles, and goes to the fixed address 1-1.
    if (h == 1)
        fillBanks(upload, heatingImage(hooks_.heatingPrograms()), 1, 1);
    else
        fillBanks(upload, roomImage(profiles), h, l);
}

void TZonar::Button24Click() {
    if (model.wasadrh <= 0) return;
    // Checked before anything is saved or filled, because write_eeprom writes into the upload
    // tables that a running upload still uses.
    if (uploading()) {
        admem("Another upload is running: profiles not updated", LineColor::Red);
        return;
    }
    admem("Update profile for device: " + model.box("DName").text);
    // The file is saved before the upload starts, and a failed save stops here, so the device is
    // not given profiles that the file lacks.
    if (const std::string e = SaveProfiles(model); !e.empty()) {
        admem("Error saving profiles: " + e, LineColor::Red);
        return;
    }
    hooks_.autoQuery(TimerMode::Stop, 10000);
    write_eeprom();
    program_eeprom();
}

void TZonar::requestBank() {
    if (!readBack.request()) {
        // The text is put together before endReadBack runs, so it still names the bank that
        // failed; endReadBack then sets current_bank to 5.
        endReadBack(false, "Error reading EEPROM: bank " + std::to_string(readBack.current_bank + 1) +
                               " gave no two equal answers in " + std::to_string(ProfileReadBack::MAX_BANK_REQUESTS) +
                               " requests");
        return;
    }
    hooks_.runCommand(model.wasadrh, model.wasadrl, bankRequest(readBack.current_bank + 1));
}

void TZonar::endReadBack(bool ok, const std::string& line) {
    EepromRead->stop();
    disablekeeloqdet = false;
    // Five is past the last bank, so answer() ignores whatever still arrives.
    readBack.current_bank = 5;
    hooks_.autoQuery(TimerMode::Start, ok ? 1111 : 2222);
    if (!line.empty()) admem(line, ok ? LineColor::Black : LineColor::Red);
}

void TZonar::Button25Click() {
    if (model.wasadrh <= 0) return;
    hooks_.autoQuery(TimerMode::Stop, 0);
    readBack.start();
    // While this is set, eepromAnswer takes incoming banks as profile data instead of radio codes;
    // endReadBack clears it.
    disablekeeloqdet = true;
    hooks_.autoQuery(TimerMode::Start, 20000);
    EepromRead->setInterval(2000);
    EepromRead->start();
    requestBank();
}

bool TZonar::Read_EepromProfiles(std::span<const std::uint8_t> buffer, int offset, int bank) {
    const ProfileReadBack::Step step = readBack.answer(buffer, offset, bank);
    switch (step) {
    case ProfileReadBack::Step::Ignored: return false;
    // Both a first copy and a confirmed bank lead to the next request; requestBank picks the bank
    // from current_bank, which answer() has already moved on if the two copies agreed.
    case ProfileReadBack::Step::AskAgain: requestBank(); return readBack.lastMatched;
    case ProfileReadBack::Step::Complete:
        endReadBack(true, "Read EEPROM Successfully");
        // Only now are the profiles replaced, all at once, so a download that breaks off leaves
        // the earlier ones untouched. They are shown but not yet written to the profile file.
        profiles = decode_profiles(readBack.secuu);
        ComboBox65Change();
        return true;
    }
    return false;
}

void TZonar::eepromAnswer(std::span<const std::uint8_t> buffer, int offset, int bank) {
    if (!disablekeeloqdet) {
        // Only the RF reader's own request is answered into the remote list:
        // a profile bank that comes after its read-back ended is no radio code.
        if (externTab && externTab->update_keeloq) read_eeprom(buffer, offset);
        return;
    }
    Read_EepromProfiles(buffer, offset, bank);
    readBack.readok = true;
    // Polling resumes for the last bank; the read timer keeps guarding it, so
    // a lost answer there is asked for again and the read-back still ends.
    if (disablekeeloqdet && readBack.current_bank == 4) hooks_.autoQuery(TimerMode::Start, 1111);
}

void TZonar::EepromReadTimer() {
    if (g_.debugtimer) admem("eeprom reads");
    if (!readBack.readok) {
        // Nothing answered: the profiles keep their values. The bank is asked
        // for once more, so a device that was only slow still gets the request.
        const int bank = readBack.current_bank;
        // The bank number has to be taken before this call, which sets current_bank to 5; read
        // afterwards, the test below would never let the last request out.
        endReadBack(false, "");
        if (bank <= 4) hooks_.runCommand(model.wasadrh, model.wasadrl, bankRequest(bank + 1));
        return;
    }
    // Once something has answered, each tick repeats the request for the current bank and counts
    // toward its limit, so a device that falls silent midway still ends the read-back with an
    // error.
    requestBank();
}

} // namespace domora
