#pragma once
// The Remote Control tab's four code lists without widgets: their files in
// "ir/", their defaults, and the 14 IR code tables "Update Codes" builds.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domora/config/upload.h"

namespace domora {

struct IrLists {
    std::vector<std::string> standard; // ListBox3: name {code}
    std::vector<std::string> user;     // IRUserCode: name{code}[event]
    std::vector<std::string> external; // ListBox2: name {code}
    std::vector<std::string> macros;   // ListBox4: up to four external entries joined by ";"
};

// The form's entries before any file replaces them.
IrLists defaultIrLists();

// The four files of a device: "ir/<device>.txt", ".usr", ".ext", ".mac".
// The device name must pass the name check (else the functions say so).
std::filesystem::path irFile(const std::filesystem::path& base, std::string_view device, std::string_view ext);

// saveircodes / getircodes: the standard-button file (a title line, then
// the entries). getircodes replaces the list only when the file exists.
std::string saveircodes(const std::filesystem::path& base, std::string_view device,
                        const std::vector<std::string>& standard);
bool getircodes(const std::filesystem::path& base, std::string_view device, std::vector<std::string>& standard);
// loadirevents: ".mac", ".ext" and ".usr" into the lists.
void loadirevents(const std::filesystem::path& base, std::string_view device, IrLists& lists);
// One list as a file of one entry a line.
std::string saveIrList(const std::filesystem::path& base, std::string_view device, std::string_view ext,
                       const std::vector<std::string>& entries);

// The text between the first `open` (from `from` on) and the next `close`.
std::string between(std::string_view text, char open, char close);

// The 14 tables: all 255, then 254, the address and their identifier.
void fillIrHeaders(UploadTables& t, int adrh, int adrl);
// getsonycodefrombutt: "#5CAA" puts 5C into irmem and AA into irmem2.
void getsonycodefrombutt(std::string_view code, int index, UploadTables& t);

// The five event bytes of a user function's event text ("" for none).
using EventBytes = std::function<std::array<std::uint8_t, 5>(const std::string& eventText)>;

// "Update Codes" tables from the lists. Every entry is checked first: on a
// bad entry the tables are left as they were and the message names it.
std::string buildIrCodeTables(const IrLists& lists, int adrh, int adrl, const EventBytes& eventOf, UploadTables& t);

// The user function's parts: name (before "{"), code text, event text.
struct UserEntry {
    std::string name, code, event;
};
UserEntry splitUserEntry(std::string_view entry);

} // namespace domora
