#pragma once
// Stand-ins for small system facilities: locale id, computer name, file
// times and copies, program file names, serial port names, device addresses.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Windows locale id of the user's language, from LC_ALL, LC_MESSAGES or LANG
// (the first one set and not empty); 1033 when unknown.
int windowsLocaleId();
// The same for one locale name such as "pl_PL.UTF-8" or "de".
int windowsLocaleIdFor(const std::string& locale);

// The host name; empty when it cannot be read.
std::string computerName();

using WallClock = std::chrono::system_clock;

std::optional<WallClock::time_point> lastWriteTime(const std::filesystem::path& file);
bool setLastWriteTime(const std::filesystem::path& file, WallClock::time_point when);

// Copies `from` to `to` unless `to` exists. The copy appears under its final
// name only when complete. True when copied; on failure `error` says why.
bool copyNoOverwrite(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);

// Moves a file; refuses to replace an existing `to`. Works across file systems.
bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);

// The program file that a stored name such as "postlink.exe" stands for:
// base/bin/postlink. Empty for names that would leave bin/.
std::filesystem::path resolveStoredExe(const std::filesystem::path& base, const std::string& storedName);

// "COM3" -> "/dev/ttyS2"; a "/dev/..." path as it stands; else empty + error.
std::string comPortDevice(const std::string& name, std::string* error = nullptr);

// The address of the Ethernet device (h, l): "192.168.h.l", or "127.168.h.l"
// when DOMORA_LOOPBACK_DEVICES=1.
std::string deviceAddress(std::uint8_t h, std::uint8_t l);

} // namespace platform
