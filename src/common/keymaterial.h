#pragma once
// Key material: the keys, masks and built-in secrets that every program and
// every device simulator must agree on. They are settings, not constants in
// the code: "keymaterial.cfg" in the installation's base directory (owner
// access only), first copied there from the shipped default beside the
// programs.
#include "common/durability.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr char kKeyMaterialFile[] = "keymaterial.cfg";

// Lines "name=value"; blank lines and lines starting with ';' are skipped.
// Names are free, so later entries need no change here. Each value is read
// as the caller asks: text, hexadecimal bytes or decimal numbers.
class KeyMaterial {
public:
    KeyMaterial() = default;

    // `origin` names the source in messages (usually the file path).
    static KeyMaterial fromText(std::string_view text, std::string origin = kKeyMaterialFile);
    // An empty material that carries why it could not be loaded.
    static KeyMaterial failed(std::string error);

    bool empty() const { return entries_.empty(); }
    // Why loading failed or which lines are damaged; empty when none.
    const std::string& error() const { return error_; }
    const std::string& origin() const { return origin_; }
    bool has(std::string_view name) const;

    // The value with blanks trimmed at both ends, bytes as they stand.
    std::optional<std::string> text(std::string_view name, std::string* error = nullptr) const;
    // Pairs of hexadecimal digits, blanks allowed between pairs ("5A C3 01").
    std::optional<std::vector<std::uint8_t>> bytes(std::string_view name, std::string* error = nullptr) const;
    // Decimal integers separated by blanks or commas ("3, 7, 11").
    std::optional<std::vector<int>> numbers(std::string_view name, std::string* error = nullptr) const;

private:
    const std::string* find(std::string_view name, std::string* error) const;
    std::string describe(std::string_view name) const;

    std::map<std::string, std::string, std::less<>> entries_;
    std::string origin_ = kKeyMaterialFile;
    std::string error_;
};

// Reads <base>keymaterial.cfg. When it is missing, the default from
// `programFolder` is first copied there with owner-only access. When neither
// exists or the file cannot be read, the result is empty and error() says why.
KeyMaterial loadKeyMaterial(const std::filesystem::path& base, const std::filesystem::path& programFolder);
// The same, with the folder of the running program file as program folder.
KeyMaterial loadKeyMaterial(const std::filesystem::path& base);

// The folder holding the running program file, links resolved.
std::filesystem::path runningProgramFolder();

// Writes `data` under a working name beside `path`, readable and writable by
// the owner only, then renames it over `path`, so no reader sees half a file.
bool writePrivateFile(const std::filesystem::path& path, std::string_view data, Durability durability,
                      std::string* error = nullptr);

} // namespace common
