#pragma once
// The external controller's radio remotes without widgets: remote entries
// "name (serial) {code}", access words of 24 two-bit fields with a zone,
// the RF code table, the access tables of "Update All", and their files.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domora/config/upload.h"

namespace domora {

inline constexpr int kMaxRemotes = 31; // RF codes the table holds
inline constexpr int kAccessFields = 24;
inline constexpr int kKeyCombos = 7; // keys 1, 2, 1+2, 3, 1+3, 2+3, 1+2+3

// The 24 output combos of the access word, most significant field first,
// with their entries (the entry index is the field).
struct AccessCombo {
    const char* name;
    const char* caption;
    std::vector<std::string> items;
};
const std::array<AccessCombo, kAccessFields>& accessCombos();

// get_serial: the number between the first "(" and the next ")", 0..2000,
// 1024 otherwise.
int get_serial(std::string_view entry);

// 16 upper-case hexadecimal digits, most significant first.
std::string rfCodeText(std::uint64_t code);
// learnrf: the code of a learnt-code frame ([h][l][14][8 bytes] at offset).
std::optional<std::uint64_t> learntCode(std::span<const std::uint8_t> frame, int offset);
// The remote entry "name (serial) {code}".
std::string remoteEntry(const std::string& name, int serial, const std::string& code);

// read_eeprom: the bank answer's 31 codes into the remote list (entries
// beyond the list or beyond 31 are dropped); data bytes 0..252 into secu1.
std::vector<std::string> readEepromRemotes(std::span<const std::uint8_t> frame, int offset,
                                           const std::vector<std::string>& remotes, UploadTables::Table& secu1);

// The RF code table from the remote list; an error (and the table left as
// it was) with more remotes than it holds.
std::string buildRfCodeTable(const std::vector<std::string>& remotes, int adrh, int adrl, UploadTables::Table& secu1);

// get_acces: the fields (an entry index each; none chosen counts 0).
std::uint64_t accessWord(const std::array<int, kAccessFields>& fields);
// read_acces / set_acc: the fields of a word (a value past a combo's
// entries gives entry 0).
std::array<int, kAccessFields> accessFields(std::uint64_t word);

// Key combination entries "AAAAAAAAAAAA-3"; "0" when unset.
std::string keyEntry(std::uint64_t word, int zone);
struct KeyAccess {
    std::uint64_t word = 0;
    int zone = 0;
};
// As the key list reads an entry (ListBox7Click).
KeyAccess parseKeyEntry(std::string_view entry);
// The per-remote record "e1,e2,...,e7," into its 7 entries and back.
std::array<std::string, kKeyCombos> splitRecord(std::string_view record);
std::string joinRecord(const std::array<std::string, kKeyCombos>& keys);

// One external event: its access word and zone.
struct ExternalEvent {
    std::uint64_t word = 0;
    int zone = 0;
};

// "Update All": the 14 tables from the per-remote records and the events.
void buildAccessTables(const std::vector<std::string>& records, const std::vector<ExternalEvent>& events, int adrh,
                       int adrl, UploadTables& t);

// "extern events/<name>.evt": the word in decimal, then the zone.
std::string writeExternalEvent(const std::filesystem::path& base, const std::string& name, const ExternalEvent& e);
// A missing or unreadable file gives word 0 and zone 0.
ExternalEvent readExternalEvent(const std::filesystem::path& base, const std::string& name);

} // namespace domora
