/*
 * Turns remote-control entries, plain text such as "name{code}[event]", into the IR upload tables,
 * and moves the lists to and from a device's files. An entry's position in its list decides its
 * table index, so removing one shifts those after it. buildIrCodeTables checks the code texts
 * first, then fills a copy that replaces the caller's tables at the end. The build and save
 * functions report by string, empty on success. irFile throws on a device name that cannot be a
 * file name, and the load and save functions pass that on.
 */
#include "common/fsx.h"
#include "domora/core/filename.h"
#include "domora/config/irlists.h"
#include "domora/ir/userfunctions.h"

#include <optional>
#include <stdexcept>

#include "common/durability.h"
#include "common/hex.h"
#include "common/irlistfiles.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

namespace fs = common::fsx;

namespace domora {
namespace {

constexpr int kFirstUser = 40;    // user functions follow the standard buttons
constexpr int kLastIndex = 255;   // the last table index a code may take
constexpr int kExternalEnd = 252; // external codes take indices 4..251
// Indices 0..3 hold the table header, so standard buttons get 4..39, which is 36 places.
constexpr int kStandardMax = kFirstUser - 4;

// A string already longer than n comes back whole, not cut.
std::string padLeft(std::string s, std::size_t n) {
    if (s.size() < n) s.insert(0, n - s.size(), '0');
    return s;
}

// True for an empty string, so callers test for emptiness themselves.
bool allHex(std::string_view s) {
    for (char c : s)
        if (!common::isHexDigit(c)) return false;
    return true;
}

// The code text of an entry from its first "#" (after `from`) to the next "}".
std::string hashCode(std::string_view entry, std::size_t from = 0) {
    // The "#" is kept and the "}" is not: "Vol {#5CAA}" gives "#5CAA". Without a "}" the code runs
    // to the end of the entry.
    const auto h = entry.find('#', from);
    if (h == std::string_view::npos) return {};
    const auto e = entry.find('}', h);
    return std::string(entry.substr(h, e == std::string_view::npos ? std::string_view::npos : e - h));
}

} // namespace

IrLists defaultIrLists() {
    IrLists l;
    l.standard = common::defaultIrButtons(common::IrRestartCode::Hex3D1);
    l.user = defaultUserFunctions();
    return l;
}

fs::path irFile(const fs::path& base, std::string_view device, std::string_view ext) {
    if (!canNameFile(std::string(device) + std::string(ext))) throw std::runtime_error("\"" + std::string(device) + "\" cannot be a file name");
    // The list of that name in whatever bytes it is listed, else its disk name.
    return common::findCaseInsensitive(common::findCaseInsensitive(base, "ir"), std::string(device) + std::string(ext));
}

std::string saveircodes(const fs::path& base, std::string_view device, const std::vector<std::string>& standard) {
    const auto lines = common::irButtonsFileLines(device, standard);
    // The folder error is dropped here; the caller learns of trouble from the result of the write.
    std::error_code ec;
    fs::create_directories(common::findCaseInsensitive(base, "ir"), ec);
    return common::writeLines(irFile(base, device, ".txt"), lines, common::Durability::Durable).error;
}

bool getircodes(const fs::path& base, std::string_view device, std::vector<std::string>& standard) {
    const auto lines = common::readLines(
        common::findCaseInsensitive(irFile(base, device, ".txt").parent_path(), std::string(device) + ".txt"));
    if (!lines) return false;
    // The first line is the title. The test for an empty file keeps the start from passing the
    // end, and such a file gives an empty list.
    standard.assign(lines->begin() + (lines->empty() ? 0 : 1), lines->end());
    return true;
}

void loadirevents(const fs::path& base, std::string_view device, IrLists& lists) {
    // An empty extension makes irFile check the bare device name and yields the folder that the
    // three lists share.
    const fs::path dir = irFile(base, device, "").parent_path();
    common::readIrEventLists(
        [&](const char* ext) { return common::readLines(common::findCaseInsensitive(dir, std::string(device) + ext)); },
        lists.user, lists.external, lists.macros);
}

std::string saveIrList(const fs::path& base, std::string_view device, std::string_view ext,
                       const std::vector<std::string>& entries) {
    std::error_code ec;
    fs::create_directories(common::findCaseInsensitive(base, "ir"), ec);
    return common::writeLines(irFile(base, device, ext), entries, common::Durability::Durable).error;
}

std::string between(std::string_view text, char open, char close) {
    const auto a = text.find(open);
    if (a == std::string_view::npos) return {};
    // With no closing character the rest of the text is returned.
    const auto b = text.find(close, a + 1);
    return std::string(text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
}

void fillIrHeaders(UploadTables& t, int adrh, int adrl) {
    // Identifiers pair with tables by position, so the order of irTables() matters and it must not
    // yield more than 14 tables.
    const std::uint8_t ids[14] = {0x70, 0x78, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    int i = 0;
    for (UploadTables::Table* tab : t.irTables()) {
        // The fill comes before the header bytes, which it would otherwise wipe. Slots that no
        // entry uses keep 255.
        tab->fill(255);
        (*tab)[0] = 254;
        (*tab)[1] = static_cast<std::uint8_t>(adrh);
        (*tab)[2] = static_cast<std::uint8_t>(adrl);
        (*tab)[3] = ids[i++];
    }
}

void getsonycodefrombutt(std::string_view code, int index, UploadTables& t) {
    if (index < 0 || index >= 259) return;
    // The first character is dropped and short codes get leading zeros: "#5CA" becomes "05CA", so
    // irmem takes 05 and irmem2 takes CA.
    const std::string d = padLeft(std::string(code.empty() ? code : code.substr(1)), 4);
    t.irmem[static_cast<std::size_t>(index)] = common::hextochars(d[0], d[1]);
    t.irmem2[static_cast<std::size_t>(index)] = common::hextochars(d[2], d[3]);
}

UserEntry splitUserEntry(std::string_view entry) {
    UserEntry u;
    const auto brace = entry.find('{');
    u.name = std::string(entry.substr(0, brace));
    // Searching from the brace keeps a "#" in the name out of the code. "Lamp{$3#5CAA}[X]" gives
    // "Lamp", "#5CAA" and "X"; the protocol number is not kept.
    if (brace != std::string_view::npos) u.code = hashCode(entry, brace);
    if (entry.find('[') != std::string_view::npos) u.event = between(entry, '[', ']');
    return u;
}

std::string buildIrCodeTables(const IrLists& lists, int adrh, int adrl, const EventBytes& eventOf, UploadTables& out) {
    auto bad = [](const std::string& list, const std::string& entry, const std::string& why) {
        return "Update Codes: " + list + " entry \"" + entry + "\" " + why + ": nothing changed";
    };
    // A 37th button would land on index 40, the first user function's place.
    if (lists.standard.size() > static_cast<std::size_t>(kStandardMax))
        return "Update Codes: " + std::to_string(lists.standard.size()) + " standard buttons, the tables hold " +
               std::to_string(kStandardMax) + ": nothing changed";
    // An entry without a code is allowed and leaves its slots at 255, but a "#" with no digits
    // after it is refused.
    auto codeOk = [](const std::string& code) { return code.empty() || (code.size() > 1 && allHex(code.substr(1))); };
    for (const std::string& e : lists.standard)
        if (!codeOk(hashCode(e))) return bad("standard button", e, "has no hexadecimal code");
    for (const std::string& e : lists.user)
        if (!codeOk(splitUserEntry(e).code)) return bad("user function", e, "has no hexadecimal code");
    struct Ext {
        int protocol;
        std::string digits;
    };
    std::vector<Ext> ext;
    for (const std::string& e : lists.external) {
        const auto open = e.find("{$");
        const auto hash = e.find('#', open == std::string::npos ? 0 : open);
        // For "TV {$5#A90}" open is 3 and hash is 6, so one character, "5", is parsed as the
        // protocol.
        const auto p = open == std::string::npos || hash == std::string::npos
                           ? std::nullopt
                           : common::parseInt(std::string_view(e).substr(open + 2, hash - open - 2));
        if (!p) return bad("external code", e, "has no protocol number");
        std::string digits = between(std::string_view(e).substr(hash), '#', '}');
        if (digits.empty() || !allHex(digits)) return bad("external code", e, "has no hexadecimal code");
        // Twelve digits fill the six bytes written below: "A90" becomes "000000000A90".
        ext.push_back({*p, padLeft(digits, 12)});
    }

    // Work goes on in a copy, so an exception from eventOf leaves the caller's tables as they
    // were.
    UploadTables t = out;
    fillIrHeaders(t, adrh, adrl);
    for (std::size_t k = 0; k < lists.standard.size(); ++k)
        if (const std::string c = hashCode(lists.standard[k]); !c.empty())
            getsonycodefrombutt(c, 4 + static_cast<int>(k), t);
    // Function k has its code at 40 + k but its event bytes at 4 + k. The loop ends at code index
    // 255, so 216 functions fit and later ones get no slot.
    for (std::size_t k = 0; k < lists.user.size() && kFirstUser + static_cast<int>(k) <= kLastIndex; ++k) {
        const UserEntry u = splitUserEntry(lists.user[k]);
        if (!u.code.empty()) getsonycodefrombutt(u.code, kFirstUser + static_cast<int>(k), t);
        const auto ev = eventOf ? eventOf(u.event) : std::array<std::uint8_t, 5>{255, 255, 255, 255, 255};
        t.ireventaliase[4 + k] = ev[0];
        for (std::size_t a = 0; a < 4; ++a) t.ireventalias[a][4 + k] = ev[a + 1];
    }
    // Places 4..251 take the first 248 external codes.
    for (std::size_t k = 0; k < ext.size() && 4 + static_cast<int>(k) < kExternalEnd; ++k) {
        t.irextdevm[4 + k] = common::lowByte(ext[k].protocol);
        for (std::size_t b = 0; b < 6; ++b)
            t.irextdev[b][4 + k] = common::hextochars(ext[k].digits[2 * b], ext[k].digits[2 * b + 1]);
    }
    out = std::move(t);
    return {};
}

} // namespace domora
