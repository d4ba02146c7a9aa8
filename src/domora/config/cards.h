#pragma once
// ID-card access: the card list of a device ("<h>-<l>.acc", one entry
// "number [name] {access}" a line), the 100-character access text of the
// rights boxes, the 30-byte card record and the flash zone 'a' the device
// receives.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace domora {

constexpr int ACCESS_LENGTH = 100;
constexpr int CARD_RECORD = 30;
constexpr int CARD_ZONE_SIZE = 991;                         // flash_size of zone 'a'
constexpr int CARDS_IN_ZONE = CARD_ZONE_SIZE / CARD_RECORD; // 33 whole records

// The box of each access text position 1..100 (index 0 unused).
const std::array<std::string, ACCESS_LENGTH + 1>& accessBoxes();

// getbinfromaccess: the boxes as the access text.
std::string getbinfromaccess(const std::map<std::string, bool>& checks);
// setaccfrombin: every box cleared, then position i checks box i when "1".
void setaccfrombin(std::map<std::string, bool>& checks, const std::string& access);

struct CardEntry {
    std::string number, name, access;
};
std::string cardEntry(const CardEntry& c);
// extractaccfromlist: the parts of a list entry.
CardEntry extractaccfromlist(const std::string& entry);
// "Add": nothing without a number or a name; else the entry of the same
// card (number and name, or else the name alone) goes and the new one is
// appended.
bool addCard(std::vector<std::string>& list, const CardEntry& c);

// The 30-byte record of a card with these rights.
std::array<std::uint8_t, CARD_RECORD> cardRecord(const std::string& access, const std::string& name);

// The zone 'a' bytes of the list (whole records of the first 33 cards, the
// rest zero), CARD_ZONE_SIZE + 1 bytes: what four blocks of 248 carry.
std::vector<std::uint8_t> cardZone(const std::vector<std::string>& list);

} // namespace domora
