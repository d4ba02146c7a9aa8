#pragma once
// A device's command table (eventsmatrix.cfg) and the event texts built from
// it: a command and the positions picked in its seven argument lists give
// the ten event bytes, and an event's bytes give back the positions.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::eventcreator {

inline constexpr std::size_t kMaxMatrixFields = 41;
inline constexpr char kMatrixFile[] = "eventsmatrix.cfg";

struct ArgumentDescription {
    std::string caption; // empty: the argument is not used
    std::string listFile;
    int first = 0, last = 0;
};

struct EventSettings {
    std::string name;
    int number = 0;
    std::array<ArgumentDescription, 7> args;
};

struct CommandTable {
    std::array<EventSettings, 256> entries;
    std::vector<std::string> names; // `cmdname`, in file order

    // The first entry whose name equals `name` (with case).
    std::optional<int> findName(std::string_view name) const;
    // The first entry whose number equals `number`.
    std::optional<int> findNumber(int number) const;
};

// Fields of one line: cut at TAB, stopping where the rest begins with "//".
std::vector<std::string> matrixFields(std::string_view line);

// Reads <folder>/eventsmatrix.cfg into the table. A missing file empties the
// table; a line that cannot be used is skipped. Each problem is a message.
std::vector<std::string> loadeventsmatrix(CommandTable& table, const std::filesystem::path& folder);

// The items of one argument's pick list: the list file of the main device
// folder (one item a line) or the numbers first..last. The list file's name
// goes through the name check; a refused or missing file gives no items.
std::vector<std::string> argumentItems(const ArgumentDescription& arg, const std::filesystem::path& mainFolder);

// The byte of argument k (1..7) for the position picked in a list of
// `listSize` items; nothing when it does not fit in a byte. `countsFromOne`
// is argument 1's rule for device codes not beginning "000".
std::optional<int> argumentByte(int k, int position, std::size_t listSize, bool countsFromOne);

// The reverse: the position argument k shows for the event's arguments.
// For a pair whose first list holds more than 256 items both lists show
// high * 256 + low. Nothing when the position lies outside the list.
std::optional<int> argumentPosition(int k, const std::array<std::uint8_t, 7>& args, std::size_t listSize,
                                    std::size_t pairFirstListSize, bool eventAddressHighZero);

// The device code of an event text: "HHHLLL" in decimal; nothing for a text
// shorter than 20 characters.
std::optional<std::string> deviceCodeOfEvent(std::string_view text);
// The ten bytes of an event text's first 20 characters.
std::optional<std::array<std::uint8_t, 10>> eventBytes(std::string_view text);

// The event text of a device code, a command number and seven argument
// bytes; upper-case hex. Nothing when the code is no six-digit code.
std::optional<std::string> eventText(std::string_view deviceCode, int command, const std::array<int, 7>& args);

// `buildeventhex` on plain values: picked positions and list sizes. The
// error names the argument that does not fit.
struct BuiltEvent {
    std::string text;
    std::string error;
};
BuiltEvent buildeventhex(std::string_view deviceCode, int command, const std::array<int, 7>& positions,
                         const std::array<std::size_t, 7>& listSizes);

// Installs the shipped command table of a device kind into a device folder
// that lacks one. Returns the error, empty when done or nothing to do.
std::string installMatrix(const std::filesystem::path& deviceFolder, const std::filesystem::path& programFolder,
                          std::string_view kindWord);

} // namespace nodeplan::eventcreator
