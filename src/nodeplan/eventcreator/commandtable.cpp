/*
 * Loads a device's command table and converts between list positions and event bytes in both
 * directions. The loader files each command under its own number, so an entry's index and number
 * agree, and argumentItems() turns an argument's description into the list whose size the
 * conversions need. argumentByte() and argumentPosition() must keep the same rules for argument 1
 * and for high/low pairs, or an event would show other choices than those it was built from. An
 * event text is ten bytes in hex: two of device code, one of command, seven of arguments.
 */
#include "common/fsx.h"
#include "nodeplan/eventcreator/commandtable.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"

#include <system_error>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

// A position past this cannot be carried by a pair of argument bytes, so a
// larger range in a damaged table is not worth building.
static constexpr long kMaxRangeItems = 65536;

// Entries that no line filled have an empty name, so an empty `name` matches the first of those.
std::optional<int> CommandTable::findName(std::string_view name) const {
    for (int i = 0; i < 256; ++i)
        if (entries[static_cast<std::size_t>(i)].name == name) return i;
    return std::nullopt;
}

// Unfilled entries keep number 0. Looking for 7 therefore gives nothing until a line for 7 is
// loaded, while looking for 0 succeeds on an empty table too.
std::optional<int> CommandTable::findNumber(int number) const {
    for (int i = 0; i < 256; ++i)
        if (entries[static_cast<std::size_t>(i)].number == number) return i;
    return std::nullopt;
}

std::vector<std::string> matrixFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t p = 0;
    while (true) {
        // Tested only where a field begins, so "a//b" stays one field while a comment after a TAB
        // ends the line. After a trailing TAB, p equals the line's length, which substr still
        // accepts, and one last empty field is added.
        if (line.substr(p).starts_with("//")) break;
        const std::size_t tab = line.find('\t', p);
        if (tab == std::string_view::npos) {
            fields.emplace_back(line.substr(p));
            break;
        }
        fields.emplace_back(line.substr(p, tab - p));
        p = tab + 1;
    }
    return fields;
}

std::vector<std::string> loadeventsmatrix(CommandTable& table, const fs::path& folder) {
    std::vector<std::string> messages;
    const fs::path file = common::findCaseInsensitive(folder, kMatrixFile);
    auto lines = common::readLines(file);
    if (!lines) {
        // Another device's commands would build wrong events for this one.
        table = CommandTable{};
        messages.push_back("No command table " + file.string() + ": no commands to choose");
        return messages;
    }
    table.names.clear();
    int lineNo = 0;
    for (const std::string& line : *lines) {
        ++lineNo;
        if (line.empty() || line.starts_with("//")) continue;
        std::vector<std::string> f = matrixFields(line);
        if (f.size() > kMaxMatrixFields) {
            messages.push_back(file.filename().string() + " line " + std::to_string(lineNo) + ": more than " +
                               std::to_string(kMaxMatrixFields) + " fields, skipped");
            continue;
        }
        // Pads short lines with empty fields, so f[0] and f[1] below exist on a line without a
        // TAB.
        f.resize(kMaxMatrixFields);
        const int number = common::chk_int(f[1]);
        if (number < 0 || number > 255) {
            messages.push_back(file.filename().string() + " line " + std::to_string(lineNo) + ": command number \"" +
                               f[1] + "\" is not 0 to 255, skipped");
            continue;
        }
        if (!f[0].empty()) table.names.push_back(f[0]);
        EventSettings& e = table.entries[static_cast<std::size_t>(number)];
        e.name = f[0];
        e.number = number;
        // Arguments start at field 2 and vary in width: a caption and a quoted file name take two
        // fields, a caption with first and last takes three. The index therefore has to advance by
        // the form found, up to 2 + 7 * 3 = 23.
        std::size_t i = 2;
        for (ArgumentDescription& a : e.args) {
            a.caption = i < f.size() ? f[i] : std::string();
            ++i;
            const std::string d = i < f.size() ? f[i] : std::string();
            if (d.starts_with('"')) {
                // Cuts the first and last character, the quotes. A lone quote leaves the name
                // empty, which argumentItems() reads as a number range.
                a.listFile = d.size() >= 2 ? d.substr(1, d.size() - 2) : std::string();
                a.first = a.last = 0;
                ++i;
            } else {
                a.listFile.clear();
                a.first = common::chk_int(d);
                a.last = common::chk_int(i + 1 < f.size() ? f[i + 1] : std::string());
                i += 2;
            }
        }
    }
    return messages;
}

std::vector<std::string> argumentItems(const ArgumentDescription& arg, const fs::path& mainFolder) {
    if (!arg.listFile.empty()) {
        if (!common::isSafeName(arg.listFile)) return {};
        return common::readLines(common::findCaseInsensitive(mainFolder, arg.listFile))
            .value_or(std::vector<std::string>{});
    }
    std::vector<std::string> items;
    // Both ends are included, so 0 to 255 gives 256 items; a first above last gives none.
    for (long n = arg.first; n <= arg.last && static_cast<long>(items.size()) < kMaxRangeItems; ++n)
        items.push_back(std::to_string(n));
    return items;
}

std::optional<int> argumentByte(int k, int position, std::size_t listSize, bool countsFromOne) {
    // A list with nothing chosen reports -1, which counts as its first item.
    if (position < 0) position = 0;
    int v = position;
    if (k == 1)
        v = position + (countsFromOne ? 1 : 0);
    else if (listSize > 256)
        v = k % 2 == 0 ? position / 256 : position % 256;
    // Reached by position 255 of argument 1 when counting from one (256), or by position 256 in a
    // list of exactly 256 items or fewer.
    if (v > 255) return std::nullopt;
    return v;
}

std::optional<int> argumentPosition(int k, const std::array<std::uint8_t, 7>& args, std::size_t listSize,
                                    std::size_t pairFirstListSize, bool eventAddressHighZero) {
    int p = args[static_cast<std::size_t>(k - 1)];
    if (k == 1) {
        // Undoes the counting from one; a byte of 0 becomes -1 and is refused below.
        if (!eventAddressHighZero) p -= 1;
    } else if (pairFirstListSize > 256) {
        // Arguments 2 and 3 both find their high byte at args[1], 4 and 5 at args[3], 6 and 7 at
        // args[5]. With args[1] = 1 and args[2] = 4 both give position 260.
        const std::size_t high = static_cast<std::size_t>(k % 2 == 0 ? k - 1 : k - 2);
        p = args[high] * 256 + args[high + 1];
    }
    if (p < 0 || static_cast<std::size_t>(p) >= listSize) return std::nullopt;
    return p;
}

std::optional<std::array<std::uint8_t, 10>> eventBytes(std::string_view text) {
    if (text.size() < 20) return std::nullopt;
    std::array<std::uint8_t, 10> b{};
    for (std::size_t i = 0; i < 10; ++i) b[i] = common::hextochars(text[2 * i], text[2 * i + 1]);
    return b;
}

std::optional<std::string> deviceCodeOfEvent(std::string_view text) {
    const auto b = eventBytes(text);
    if (!b) return std::nullopt;
    // The low byte is padded to three digits before joining, then the whole code to six: bytes 1
    // and 5 give "1005", then "001005".
    std::string low = std::to_string((*b)[1]);
    low.insert(0, 3 - low.size(), '0');
    std::string code = std::to_string((*b)[0]) + low;
    code.insert(0, 6 - code.size(), '0');
    return code;
}

std::optional<std::string> eventText(std::string_view deviceCode, int command, const std::array<int, 7>& args) {
    if (deviceCode.size() != 6) return std::nullopt;
    const int h = common::chk_int(deviceCode.substr(0, 3));
    const int l = common::chk_int(deviceCode.substr(3));
    if (h < 0 || h > 255 || l < 0 || l > 255 || command < 0 || command > 255) return std::nullopt;
    std::string t = common::hex(h) + common::hex(l) + common::hex(command);
    for (int a : args) {
        if (a < 0 || a > 255) return std::nullopt;
        t += common::hex(a);
    }
    return t;
}

BuiltEvent buildeventhex(std::string_view deviceCode, int command, const std::array<int, 7>& positions,
                         const std::array<std::size_t, 7>& listSizes) {
    // The same rule as eventAddressHighZero in argumentPosition(), here taken from the code's
    // first three digits.
    const bool fromOne = deviceCode.substr(0, 3) != "000";
    std::array<int, 7> args{};
    for (int k = 1; k <= 7; ++k) {
        const std::size_t i = static_cast<std::size_t>(k - 1);
        const auto v = argumentByte(k, positions[i], listSizes[i], fromOne);
        if (!v) return {{}, "Argument " + std::to_string(k) + ": the chosen item does not fit in a byte"};
        args[i] = *v;
    }
    auto t = eventText(deviceCode, command, args);
    if (!t) return {{}, "No event for device code \"" + std::string(deviceCode) + "\""};
    return {*t, {}};
}

std::string installMatrix(const fs::path& deviceFolder, const fs::path& programFolder, std::string_view kindWord) {
    std::error_code ec;
    // Looked up without regard to case, so a table stored under another spelling is kept and no
    // second one is put beside it.
    if (fs::exists(common::findCaseInsensitive(deviceFolder, kMatrixFile), ec)) return {};
    const fs::path source = common::textPath(programFolder / "eventsmatrix", std::string(kindWord) + ".cfg");
    // A kind without a shipped table is not an error; the folder stays as it is.
    if (!fs::exists(source, ec)) return {};
    fs::copy_file(source, deviceFolder / kMatrixFile, fs::copy_options::skip_existing, ec);
    if (ec)
        return "Cannot copy " + source.string() + " to " + (deviceFolder / kMatrixFile).string() + ": " + ec.message();
    return {};
}

} // namespace nodeplan::eventcreator
