/*
 * Installs, reads and parses the key material file and hands its values out by name.
 * loadKeyMaterial copies the shipped default into the base folder when none is there, reads that
 * file back and passes its text to fromText, which fills the entry map. text, bytes and numbers
 * look a value up through find and convert it on each call, so a badly formed value shows up when
 * it is asked for, not at loading. Failures travel as text: loading keeps them in the object,
 * lookups write them to an optional error string.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/keymaterial.h"

#include "common/fdio.h"
#include "common/hex.h"
#include "common/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace common {
namespace fs = common::fsx;
namespace {

// Space and the control bytes below it count as blank, so the '\r' of a CRLF line goes with the
// trim. Without the cast, a byte from 0x80 up could be a negative char and be taken for a blank.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

void addError(std::string& all, const std::string& one) {
    if (!all.empty()) all += "; ";
    all += one;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::optional<std::string> readWhole(const fs::path& path, std::string* error) {
    std::string why;
    auto bytes = common::readFile(path, &why);
    if (!bytes) setError(error, why.empty() ? "cannot open " + shownPath(path) + ": " + std::strerror(ENOENT) : why);
    return bytes;
}

} // namespace

KeyMaterial KeyMaterial::fromText(std::string_view text, std::string origin) {
    KeyMaterial m;
    m.origin_ = std::move(origin);
    int lineNo = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Takes the rest after the newline; a last line without one is still parsed, then the
        // empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        line = trim(line);
        if (line.empty() || line.front() == ';') continue;
        auto where = m.origin_ + " line " + std::to_string(lineNo) + ": ";
        // The first '=' splits, so "a=b=c" is name "a" with value "b=c"; "a=" is stored with an
        // empty value and counts as present.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            addError(m.error_, where + "no '=' in \"" + std::string(line) + "\"");
            continue;
        }
        auto name = trim(line.substr(0, eq));
        if (name.empty()) {
            addError(m.error_, where + "no name before '='");
            continue;
        }
        auto [it, added] = m.entries_.emplace(std::string(name), std::string(trim(line.substr(eq + 1))));
        if (!added) addError(m.error_, where + "entry \"" + it->first + "\" given twice, the first one kept");
    }
    return m;
}

KeyMaterial KeyMaterial::failed(std::string error) {
    KeyMaterial m;
    m.error_ = std::move(error);
    return m;
}

bool KeyMaterial::has(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::string KeyMaterial::describe(std::string_view name) const {
    return "entry \"" + std::string(name) + "\" of " + origin_;
}

const std::string* KeyMaterial::find(std::string_view name, std::string* error) const {
    auto it = entries_.find(name);
    // The pointer leads into the map, so it holds only while this object lives unchanged.
    if (it != entries_.end()) return &it->second;
    std::string msg = describe(name) + " is missing";
    // Damaged lines do not stop the parse, so the missing entry may be one of them; the load
    // errors are added as a possible cause.
    if (!error_.empty()) msg += " (" + error_ + ")";
    setError(error, std::move(msg));
    return nullptr;
}

std::optional<std::string> KeyMaterial::text(std::string_view name, std::string* error) const {
    const std::string* v = find(name, error);
    if (!v) return std::nullopt;
    return *v;
}

std::optional<std::vector<std::uint8_t>> KeyMaterial::bytes(std::string_view name, std::string* error) const {
    const std::string* v = find(name, error);
    if (!v) return std::nullopt;
    // Blanks are dropped before pairing: "5A C3 01" becomes "5AC301", six digits and three bytes.
    // An empty value gives an empty list, not a failure.
    std::string digits;
    for (char c : *v) {
        if (c == ' ' || c == '\t') continue;
        if (!isHexDigit(c)) {
            setError(error, describe(name) + " is not hexadecimal bytes: \"" + *v + "\"");
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        setError(error, describe(name) + " has an odd number of hexadecimal digits: \"" + *v + "\"");
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) out.push_back(hextochars(digits[i], digits[i + 1]));
    return out;
}

std::optional<std::vector<int>> KeyMaterial::numbers(std::string_view name, std::string* error) const {
    const std::string* v = find(name, error);
    if (!v) return std::nullopt;
    std::vector<int> out;
    const char* p = v->data();
    const char* end = p + v->size();
    while (p != end) {
        if (*p == ',' || isBlank(*p)) {
            ++p;
            continue;
        }
        int n = 0;
        auto [next, ec] = std::from_chars(p, end, n);
        // from_chars stops at the first byte it cannot use, so "12x" yields 12 with next at 'x'
        // and is refused here; a number too big for int is refused through ec.
        if (ec != std::errc{} || (next != end && *next != ',' && !isBlank(*next))) {
            setError(error, describe(name) + " is not decimal numbers: \"" + *v + "\"");
            return std::nullopt;
        }
        out.push_back(n);
        p = next;
    }
    return out;
}

fs::path runningProgramFolder() {
    std::error_code ec;
    auto exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

bool writePrivateFile(const fs::path& path, std::string_view data, Durability durability, std::string* error) {
    const IoResult r = replacePrivateFileAtomically(path, data, durability);
    if (!r) setError(error, r.error);
    return bool(r);
}

KeyMaterial loadKeyMaterial(const fs::path& base, const fs::path& programFolder) {
    const fs::path file = base / kKeyMaterialFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        const fs::path shipped = programFolder / kKeyMaterialFile;
        if (programFolder.empty() || !fs::exists(shipped, ec))
            return KeyMaterial::failed("key material missing: neither " + shownPath(file) + " nor " + shownPath(shipped) +
                                       " exists");
        std::string error;
        auto content = readWhole(shipped, &error);
        if (!content || !writePrivateFile(file, *content, Durability::Durable, &error))
            return KeyMaterial::failed("key material not installed: " + error);
    }
    // Read back from the base folder even after a fresh copy, so both cases take the same way and
    // the origin names the installed file.
    std::string error;
    auto content = readWhole(file, &error);
    if (!content) return KeyMaterial::failed("key material unreadable: " + error);
    return KeyMaterial::fromText(*content, file.string());
}

KeyMaterial loadKeyMaterial(const fs::path& base) { return loadKeyMaterial(base, runningProgramFolder()); }

} // namespace common
