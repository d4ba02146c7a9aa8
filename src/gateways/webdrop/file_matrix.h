#pragma once
// The table of what the mirror has uploaded, its 528-byte records and the
// stamps it compares.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace webdrop {

struct FileMatrixEntry {
    std::string name;
    std::string dir;
    std::int64_t localStamp = 0;
    std::int64_t uploadedStamp = 0;
    void clear() { *this = FileMatrixEntry{}; }
};

inline constexpr std::size_t kRecordSize = 528;
inline constexpr int kSlots = 1001;
inline constexpr int kMaxUsed = 1000;

// Names below logs/ are held as the folder listed them: their bytes open
// the file and are what the state file holds. On the server a name that is
// not UTF-8 (left by a program naming files in the code page) is its code
// page name in UTF-8; any other is its bytes. Works on every "/"-separated
// part of a path.
std::string serverPath(std::string_view listed);
// The letters of a listed name: UTF-8 letters, or bytes of the code page
// where it is not UTF-8. The name rules count these, never bytes.
std::size_t letterCount(std::string_view listed);

// Short strings of one length byte and 255 characters, then two 64-bit
// little-endian stamps; unused bytes are written as 0. Names and folders are
// written and read as listed.
std::string encodeEntry(const FileMatrixEntry& entry);
FileMatrixEntry decodeEntry(std::string_view record);

// The file's last-write time as a Windows file time, with the high half
// masked by 0x8FFFFF; 0 unless it is a visible regular file.
std::int64_t localFileStamp(const std::filesystem::path& path);
std::int64_t stampOfFileTime(std::uint64_t fileTime);
// Size of a regular file, 0 when there is none.
std::int64_t fileSizeOf(const std::filesystem::path& path);

struct FileMatrix {
    std::array<FileMatrixEntry, kSlots> table;
    int n = 0;
    std::array<FileMatrixEntry, kSlots> queue;
    int queued = 0;

    void clear();
    // True, with the slot cleared, when a queued record with a name matches it.
    bool isQueuedForRemoval(int slot);
    // The .bin bytes: used slots that were uploaded, in slot order.
    std::string binary() const;
    // The readable copy of all table.
    std::string text() const;
};

} // namespace webdrop
