#pragma once
// Scrambled settings values and the TCP link's key file "hsh.cfg".
//
// Two scramblers share the key material of keymaterial.cfg:
// - the line scrambler, keyed by the gateway phone number (line 1 of
//   "mobile.cfg") or by the built-in key number: each byte becomes two
//   upper-case hex digits of byte XOR k(i mod 10);
// - the table scrambler, keyed by a 256-entry table that is either the
//   default table or built from a phone number.
// sideset writes; every other program reads with the same object type.
#include "common/keymaterial.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class Scrambler {
public:
    enum class Keying { Mobile, BuiltIn };
    static constexpr int kHistoryCopies = 10;

    // Nothing when the key material lacks an entry or holds a damaged one;
    // *error then says which.
    static std::optional<Scrambler> create(const KeyMaterial& material, std::filesystem::path base,
                                           std::string* error = nullptr);

    // Line scrambler keyed by line 1 of "mobile.cfg" (read anew each call;
    // twelve "1" when the file is missing).
    std::string EncodeLineCfg(std::string_view text) const;
    std::string DecodeLineCfg(std::string_view text) const;
    // Line scrambler keyed by the built-in key number.
    std::string EncodeLineCfgNoGSM(std::string_view text) const;
    std::string DecodeLineCfgNoGSM(std::string_view text) const;
    // The decoders above are lenient (a trailing digit is dropped, a non-hex
    // digit reads as the one before it). This one refuses such text with a
    // message instead.
    std::optional<std::string> decodeChecked(std::string_view text, Keying keying, std::string* error = nullptr) const;

    // Table scrambler.
    void ResetKeyTable();
    // Phone numbers shorter than twelve characters are padded with "1", as
    // the line key is; characters beyond the twelfth are not used.
    void BuildXorTable(std::string_view phone);
    // Character i uses entry i mod 256.
    std::string ScrambleWithTable(std::string_view text) const;
    std::string UnscrambleWithTable(std::string_view text) const;
    // Reads the lines of a table-scrambled file: line 1 (the phone number)
    // with the default table, the others with the table of that number.
    // Leaves the phone table in place.
    std::vector<std::string> UnscrambleTableLines(const std::vector<std::string>& lines);
    const std::array<std::uint8_t, 256>& XorTable() const { return xorTable_; }

    // Hash key from the hashing code (hex digit pairs, at most ten used) and
    // the phone number; sets HashKeyText and rewrites "hsh.cfg". Phone
    // characters missing for a code pair count as 0.
    bool WriteHashKey(std::string_view phone, std::string_view code, std::string* error = nullptr);
    // First start, "hsh.cfg" missing: "hsh.cfg0" with the built-in key bytes,
    // "hsh.cfg" with the built-in key text, HashKeyChanged set.
    bool WriteFirstKeyFiles(std::string* error = nullptr);
    // When HashKeyChanged is set: copies 8..0 move one number up, "hsh.cfg"
    // becomes "hsh.cfg0", the flag clears. Failing copies are ignored.
    void MoveKeyHistory();
    // The save's key step: MoveKeyHistory, then WriteHashKey.
    bool SaveHashKey(std::string_view phone, std::string_view code, std::string* error = nullptr);

    const std::string& HashKeyText() const { return hashKeyText_; }
    bool HashKeyChanged() const { return hashKeyChanged_; }
    void setHashKeyChanged(bool changed = true) { hashKeyChanged_ = changed; }

    // The nine key bytes of the TCP link from "hsh.cfg<suffix>" (suffix ""
    // or a history digit): entries with a pair in the file are set, the
    // others keep their value. False, table untouched, when the file is missing.
    bool readHashTable(std::array<std::uint8_t, 9>& table, std::string_view suffix = {}) const;

    std::filesystem::path keyFile(std::string_view suffix = {}) const;

private:
    struct Keys {
        std::array<int, 12> linePositions{};
        std::array<int, 12> tablePositions{};
        std::array<std::uint8_t, 12> masks{};
        std::string builtinKeyNumber;
        std::array<std::uint8_t, 10> hashStart{};
        std::uint8_t hashSeed = 0;
        std::array<std::uint8_t, 9> builtinHistoryKey{};
        std::string builtinKeyText;
    };
    using LineKey = std::array<std::uint8_t, 10>;

    Scrambler(Keys keys, std::filesystem::path base);
    LineKey lineKey(std::string_view keyNumber) const;
    LineKey keyFor(Keying keying) const;
    std::string mobileKeyNumber() const;
    bool writeKeyLine(std::string_view suffix, std::string_view clear, std::string* error) const;

    Keys keys_;
    std::filesystem::path base_;
    std::array<std::uint8_t, 256> xorTable_{};
    std::string hashKeyText_;
    bool hashKeyChanged_ = false;
};

} // namespace common
