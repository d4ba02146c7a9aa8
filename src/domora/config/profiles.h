#pragma once
// Output and analogue profiles of a room controller: 25 profiles, each the
// states of outputs 1..24 and a lower and upper level per analogue channel,
// kept in "<h>-<l>.pro", written to the device as an EEPROM image of five
// banks and read back from it twice per bank. The heating controller's
// EEPROM image carries its heating programs instead.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "domora/config/model.h"
#include "domora/config/upload.h"

namespace domora {

struct profile {
    std::array<bool, 36> o{};              // o[1..35]; o[1..24] are edited, stored and uploaded
    std::array<int, 9> adcmin{}, adcmax{}; // [1..8]: item indices 0..1023 of the level boxes
    int profileno = 255;
};

constexpr int PROFILES_USED = 25;
using Profiles = std::array<profile, 27>;

// The levels a profile has when its file does not say.
int defaultLevel(int channel, bool upper);

// ReadProfiles: the profile file, or the defaults for what it lacks.
Profiles ReadProfiles(const std::filesystem::path& file);
// The 41 lines of each profile 0..24.
std::vector<std::string> profileLines(const Profiles& p);
// "<DAddrH>-<DAddrL>.pro" in "devices aliases"; empty when the address
// texts cannot name a file.
std::filesystem::path profileFile(ZonarModel& m, const std::filesystem::path& base);

// "Save Profile": the form's output and level boxes into the profile that
// ComboBox65's text names (a box that holds no entry leaves the profile's
// value); false when it names none.
bool saveShownProfile(ZonarModel& m, Profiles& p);
// ComboBox65Change: the selected profile onto the boxes; with `keepStored`
// only onto the boxes that hold an entry of their list.
void showProfile(ZonarModel& m, const Profiles& p, bool keepStored = false);

// An external controller's file holds program 0 as the load shows it, boxes
// off their lists included. What program 0 leaves as the file has it: each
// box that holds no entry, with its text and what profile 0 said for it.
struct Program0Kept {
    std::map<std::string, std::pair<std::string, int>> boxes;
};
Program0Kept keptByProgram0(ZonarModel& m, const profile& p0);
// Program 0 selected and shown as the load shows it: a kept box gets its
// text back while profile 0 still says for it what it said then.
void showProgram0(ZonarModel& m, const Profiles& p, const Program0Kept& kept);

// Output group 0..2 (outputs 1..8, 9..16, 17..24) as a byte, bit 0 lowest.
std::uint8_t encode_outs_profile(const profile& p, int group);
void decode_outs_profile(profile& p, int group, std::uint8_t byte);

// One heating program as the heating form shows it: the item indices of its
// 21 boxes in the order of the EEPROM layout (offsets 0..20), then the
// ventilation and recuperator modes.
struct HeatingProgram {
    std::array<int, 21> index{};
    int went_mode = 0, recu_mode = 0;
};

constexpr std::size_t EEPROM_IMAGE = 1501;
constexpr std::size_t BANK_DATA = 250; // image bytes a bank carries on the bus
constexpr std::size_t BANK_READ = 249; // data bytes taken from a bank answer
constexpr std::size_t BANK_STEP = 248; // image distance between banks
using EepromImage = std::array<std::uint8_t, EEPROM_IMAGE>;

// The room controller's image of profiles 0..24.
EepromImage roomImage(const Profiles& p);
// The heating controller's image of at most 40 programs.
EepromImage heatingImage(const std::vector<HeatingProgram>& programs);
// secu1 .. secu5 from an image, addressed to (h, l).
void fillBanks(UploadTables& t, const EepromImage& image, int h, int l);
// decode_profiles: profiles 0..24 from an image read back.
Profiles decode_profiles(const EepromImage& image);

// The bank read request: 0x05 0x0A 0x0F and the bank number 1..5.
std::string bankRequest(int bank1);

// The double read-back of the five banks: each bank is read until two
// answers agree, and its first copy is kept. Answers for another bank than
// the one asked for are ignored; a bank is asked for at most
// MAX_BANK_REQUESTS times.
class ProfileReadBack {
public:
    static constexpr int MAX_BANK_REQUESTS = 10;

    enum class Step {
        Ignored,  // not the bank asked for, or too short
        AskAgain, // ask for current_bank + 1 (the same bank or the next)
        Complete, // all five banks read twice alike
    };

    void start();
    Step answer(std::span<const std::uint8_t> buffer, int offset, int bank);
    // Counts a request of current_bank + 1; false when the bank was asked
    // for too often and the read-back must end.
    bool request();

    int current_bank = 5;
    bool veryfication = false;
    bool readok = false;
    bool lastMatched = false; // the last answer taken agreed with its first copy
    int requests = 0;         // requests of the current bank
    EepromImage secuu{};
};

} // namespace domora
