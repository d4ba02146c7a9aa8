/*
 * Encodes text as the hex digits of each byte XOR a repeating key, and keeps the TCP link's key
 * file with its numbered history. create checks the key material once, so later code can index
 * with its position tables unchecked. Line coding derives its key anew at each call, while table
 * coding uses the object's xorTable_, which stays as the last ResetKeyTable or BuildXorTable left
 * it. New key text is computed by WriteHashKey; SaveHashKey moves the history first, since the
 * write replaces the current key file.
 */
#include "common/fsx.h"
#include "common/scrambler.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/textfile.h"

#include <fstream>
#include <sstream>

namespace common {
namespace fs = common::fsx;
namespace {

constexpr std::size_t kKeyChars = 12;

std::optional<std::string> firstLine(const fs::path& path) {
    auto all = common::readFile(path);
    if (!all) return std::nullopt;
    // Without a line break find gives npos and substr takes the whole content. An existing but
    // empty file yields an empty string, not nullopt.
    auto line = all->substr(0, all->find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The first twelve characters of a key number, padded with "1".
std::array<std::uint8_t, kKeyChars> keyChars(std::string_view number) {
    std::array<std::uint8_t, kKeyChars> c;
    c.fill('1');
    for (std::size_t i = 0; i < kKeyChars && i < number.size(); ++i) c[i] = static_cast<std::uint8_t>(number[i]);
    return c;
}

// Copies an entry only when it has exactly N bytes; on failure out is left untouched.
template <std::size_t N>
bool fixedBytes(const KeyMaterial& m, const char* name, std::array<std::uint8_t, N>& out, std::string& error) {
    auto v = m.bytes(name, &error);
    if (!v) return false;
    if (v->size() != N) {
        error = "entry \"" + std::string(name) + "\" of " + m.origin() + " must hold " + std::to_string(N) +
                " bytes, not " + std::to_string(v->size());
        return false;
    }
    std::copy(v->begin(), v->end(), out.begin());
    return true;
}

// Accepts only a permutation of 0 to 11, so each character of a key number is used once. The range
// test comes before seen is indexed, and the first bad number ends the loop. On failure out may be
// partly filled.
bool positions(const KeyMaterial& m, const char* name, std::array<int, 12>& out, std::string& error) {
    auto v = m.numbers(name, &error);
    if (!v) return false;
    std::array<bool, 12> seen{};
    bool ok = v->size() == 12;
    for (std::size_t i = 0; ok && i < 12; ++i) {
        int p = (*v)[i];
        ok = p >= 0 && p < 12 && !seen[static_cast<std::size_t>(p)];
        if (ok) seen[static_cast<std::size_t>(p)] = true;
        out[i] = p;
    }
    if (!ok)
        error = "entry \"" + std::string(name) + "\" of " + m.origin() + " must be the numbers 0 to 11 in some order";
    return ok;
}

std::string hexText(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += hex(bytes[i]);
    return out;
}

} // namespace

std::optional<Scrambler> Scrambler::create(const KeyMaterial& m, fs::path base, std::string* error) {
    Keys k;
    std::string why;
    // The && chain and the ok tests below stop at the first failure, so why describes that entry
    // and is not overwritten by a later one.
    bool ok = positions(m, "line_positions", k.linePositions, why) &&
              positions(m, "table_positions", k.tablePositions, why) && fixedBytes(m, "masks", k.masks, why) &&
              fixedBytes(m, "hash_start_bytes", k.hashStart, why) &&
              fixedBytes(m, "builtin_history_key", k.builtinHistoryKey, why);
    if (ok) {
        std::array<std::uint8_t, 1> seed{};
        ok = fixedBytes(m, "hash_seed", seed, why);
        k.hashSeed = seed[0];
    }
    if (ok) {
        auto number = m.text("builtin_key_number", &why);
        // With at least twelve characters, keyChars never has to pad the built-in number.
        ok = number && number->size() >= kKeyChars;
        if (number && !ok) why = "entry \"builtin_key_number\" of " + m.origin() + " must have at least 12 characters";
        if (ok) k.builtinKeyNumber = *number;
    }
    if (ok) {
        auto text = m.text("builtin_key_text", &why);
        // Eighteen digits are nine bytes, the size of the table readHashTable fills.
        ok = text && text->size() == 18;
        for (std::size_t i = 0; ok && i < text->size(); ++i) ok = isHexDigit((*text)[i]);
        if (text && !ok) why = "entry \"builtin_key_text\" of " + m.origin() + " must be 18 hexadecimal digits";
        if (ok) k.builtinKeyText = *text;
    }
    if (!ok) {
        if (error) *error = "scrambler unusable: " + why;
        return std::nullopt;
    }
    return Scrambler(std::move(k), std::move(base));
}

Scrambler::Scrambler(Keys keys, fs::path base) : keys_(std::move(keys)), base_(std::move(base)) {}

// The result is an empty path when DiskPart::of yields no name for the suffix.
fs::path Scrambler::keyFile(std::string_view suffix) const {
    const auto part = DiskPart::of("hsh.cfg" + std::string(suffix));
    return part ? base_ / *part : fs::path();
}

// Picks the characters in the order of linePositions, XORs each with its mask and chains the
// result to the key byte before it. Masked values 31, 02, 10 in hex thus give key bytes 31, 33,
// 23. Twelve bytes are computed but the line key takes the first ten.
Scrambler::LineKey Scrambler::lineKey(std::string_view keyNumber) const {
    auto c = keyChars(keyNumber);
    std::array<std::uint8_t, kKeyChars> k{};
    for (std::size_t j = 0; j < kKeyChars; ++j) {
        std::uint8_t v = c[static_cast<std::size_t>(keys_.linePositions[j])] ^ keys_.masks[j];
        k[j] = j == 0 ? v : static_cast<std::uint8_t>(k[j - 1] ^ v);
    }
    LineKey used;
    std::copy(k.begin(), k.begin() + used.size(), used.begin());
    return used;
}

std::string Scrambler::mobileKeyNumber() const {
    return firstLine(findCaseInsensitive(base_, "mobile.cfg")).value_or(std::string{});
}

Scrambler::LineKey Scrambler::keyFor(Keying keying) const {
    return lineKey(keying == Keying::Mobile ? mobileKeyNumber() : keys_.builtinKeyNumber);
}

namespace {

// Byte i uses key byte i mod 10: "A" (41 hex) with key byte 31 becomes "70".
std::string encodeLine(std::string_view text, const std::array<std::uint8_t, 10>& k) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) out += hex(static_cast<std::uint8_t>(text[i]) ^ k[i % k.size()]);
    return out;
}

// Pair j stands at characters 2j and 2j + 1 and takes key byte j mod 10, the one encodeLine used
// for byte j; XOR with it again restores the byte.
std::string decodeLine(std::string_view text, const std::array<std::uint8_t, 10>& k) {
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t j = 0; 2 * j + 1 < text.size(); ++j)
        out += static_cast<char>(hextochars(text[2 * j], text[2 * j + 1]) ^ k[j % k.size()]);
    return out;
}

} // namespace

std::string Scrambler::EncodeLineCfg(std::string_view text) const { return encodeLine(text, keyFor(Keying::Mobile)); }
std::string Scrambler::DecodeLineCfg(std::string_view text) const { return decodeLine(text, keyFor(Keying::Mobile)); }
std::string Scrambler::EncodeLineCfgNoGSM(std::string_view text) const {
    return encodeLine(text, keyFor(Keying::BuiltIn));
}
std::string Scrambler::DecodeLineCfgNoGSM(std::string_view text) const {
    return decodeLine(text, keyFor(Keying::BuiltIn));
}

// Both checks come before keyFor, so refused text costs no read of "mobile.cfg". Empty text is
// valid and decodes to empty text; the position in the message counts from 1.
std::optional<std::string> Scrambler::decodeChecked(std::string_view text, Keying keying, std::string* error) const {
    if (text.size() % 2 != 0) {
        if (error) *error = "scrambled value has an odd number of digits (" + std::to_string(text.size()) + ")";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isHexDigit(text[i])) {
            if (error)
                *error = "scrambled value holds a character that is no hexadecimal digit at position " +
                         std::to_string(i + 1);
            return std::nullopt;
        }
    }
    return decodeLine(text, keyFor(keying));
}

void Scrambler::ResetKeyTable() {
    // Entries past the masks are cleared too, so the default table does not
    // depend on what an earlier phone table left behind.
    xorTable_.fill(0);
    std::copy(keys_.masks.begin(), keys_.masks.end(), xorTable_.begin());
}

// Twelve masked characters repeat through the table, each XORed with the entry's own index: entry
// 13 is 13 XOR t[1]. Unlike in lineKey, the bytes are not chained.
void Scrambler::BuildXorTable(std::string_view phone) {
    auto c = keyChars(phone);
    std::array<std::uint8_t, kKeyChars> t{};
    for (std::size_t j = 0; j < kKeyChars; ++j)
        t[j] = c[static_cast<std::size_t>(keys_.tablePositions[j])] ^ keys_.masks[j];
    for (std::size_t i = 0; i < xorTable_.size(); ++i) xorTable_[i] = static_cast<std::uint8_t>(i ^ t[i % kKeyChars]);
}

std::string Scrambler::ScrambleWithTable(std::string_view text) const {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        out += hex(static_cast<std::uint8_t>(text[i]) ^ xorTable_[i % xorTable_.size()]);
    return out;
}

// Gives back the text only if xorTable_ is the table that scrambled it.
std::string Scrambler::UnscrambleWithTable(std::string_view text) const {
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t j = 0; 2 * j + 1 < text.size(); ++j)
        out += static_cast<char>(hextochars(text[2 * j], text[2 * j + 1]) ^ xorTable_[j % xorTable_.size()]);
    return out;
}

std::vector<std::string> Scrambler::UnscrambleTableLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    if (lines.empty()) return out;
    ResetKeyTable();
    out.push_back(UnscrambleWithTable(lines[0]));
    BuildXorTable(out[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(UnscrambleWithTable(lines[i]));
    return out;
}

// The key files use the built-in key whatever "mobile.cfg" holds, so a changed gateway number does
// not make them unreadable. firstLine takes the CR LF off again.
bool Scrambler::writeKeyLine(std::string_view suffix, std::string_view clear, std::string* error) const {
    return writePrivateFile(keyFile(suffix), EncodeLineCfgNoGSM(clear) + "\r\n", Durability::Durable, error);
}

// Makes one key byte for each complete digit pair of code, up to the ten of hashStart; five digits
// give two bytes. hashKeyText_ is set before the file is written, so it holds the new text even
// when the write fails.
bool Scrambler::WriteHashKey(std::string_view phone, std::string_view code, std::string* error) {
    auto t = keys_.hashStart;
    unsigned s = keys_.hashSeed;
    const std::size_t len = phone.size();
    hashKeyText_.clear();
    for (std::size_t i = 0; i < t.size() && code.size() >= 2 * i + 2; ++i) {
        unsigned v = t[i] ^ hextochars(code[2 * i], code[2 * i + 1]) ^ s;
        // The phone is read from its last character backwards.
        if (i < len) v ^= static_cast<std::uint8_t>(phone[len - 1 - i]);
        // The seed shifts left and loses its top bit: 81 hex is followed by 02, then 04.
        s = (s << 1) & 0xFF;
        // t[i - 1] already holds its new value, so from the fourth byte on each one also depends
        // on the result before it.
        if (i >= 3) v ^= t[i - 1];
        t[i] = static_cast<std::uint8_t>(v);
        hashKeyText_ += hex(t[i]);
    }
    return writeKeyLine({}, hashKeyText_, error);
}

bool Scrambler::WriteFirstKeyFiles(std::string* error) {
    hashKeyChanged_ = true;
    const auto& b = keys_.builtinHistoryKey;
    // "hsh.cfg" is written last: if this write fails it is still missing, and hashKeyText_ keeps
    // its old value.
    if (!writeKeyLine("0", hexText(b.data(), b.size()), error)) return false;
    hashKeyText_ = keys_.builtinKeyText;
    return writeKeyLine({}, hashKeyText_, error);
}

void Scrambler::MoveKeyHistory() {
    if (!hashKeyChanged_) return;
    auto copy = [](const fs::path& from, const fs::path& to) {
        if (auto content = common::readFile(from)) writePrivateFile(to, *content, Durability::Durable);
    };
    // Runs from the highest number down, 8 to 9 first and 0 to 1 last, so each copy is moved
    // before its file is overwritten; upwards, copy 0 would spread to all. The old copy 9 is lost.
    // A source that cannot be read leaves its target as it is.
    for (int n = kHistoryCopies - 2; n >= 0; --n) copy(keyFile(std::to_string(n)), keyFile(std::to_string(n + 1)));
    copy(keyFile(), keyFile("0"));
    hashKeyChanged_ = false;
}

bool Scrambler::SaveHashKey(std::string_view phone, std::string_view code, std::string* error) {
    MoveKeyHistory();
    return WriteHashKey(phone, code, error);
}

bool Scrambler::readHashTable(std::array<std::uint8_t, 9>& table, std::string_view suffix) const {
    auto line = firstLine(keyFile(suffix));
    if (!line) return false;
    // The clear line is itself hex text, so the file holds two layers: nine key bytes are 18
    // digits, stored as 36. An empty line still returns true, with the table unchanged.
    auto clear = DecodeLineCfgNoGSM(*line);
    for (std::size_t i = 0; i < table.size() && 2 * i + 1 < clear.size(); ++i)
        table[i] = hextochars(clear[2 * i], clear[2 * i + 1]);
    return true;
}

} // namespace common
