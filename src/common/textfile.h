#pragma once
// Text files of one value a line, code page 1250 with CRLF. Readers accept LF
// too and never throw; writers return the error as text.
#include "common/durability.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Outcome of a write: empty error on success, otherwise the operation's
// words and the system's error text ("Error writing /x/y: No space left...").
struct IoResult {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// Lines split at LF or CRLF; a final line without a line end counts, an
// empty text has no line.
std::vector<std::string> splitLines(std::string_view text);

// What one kind of file may hold, by its name: an installation's settings
// files (a device file and its companions, the node settings, the lists and
// key files) are small text; anything else read whole has a wide bound.
struct FileBound {
    std::size_t maxBytes;
    std::size_t maxLine; // 0: no bound on a line
    bool text;           // no control characters but CR, LF and tab
};
inline constexpr std::size_t kMaxSettingsFile = std::size_t(1) << 20;
inline constexpr std::size_t kMaxSettingsLine = 4096;
inline constexpr std::size_t kMaxAnyFile = std::size_t(256) << 20;
FileBound boundOf(const std::filesystem::path& path);

// The whole file, or nullopt when it is missing or cannot be read. Only a
// regular file is read (a pipe, a device or a socket in its place is never
// opened, so nothing blocks), and no more than its kind's bound. A file that
// is there but refused gets a message naming the file: in *error when given,
// else through the reporter below.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string* error = nullptr);
std::optional<std::string> readFile(const std::filesystem::path& path, const FileBound& bound,
                                    std::string* error = nullptr);
std::optional<std::vector<std::string>> readLines(const std::filesystem::path& path, std::string* error = nullptr);

// Where refusals go when the caller asked for no error text (standard error
// until a program sets its log). May be called from any thread.
void setRefusalReporter(std::function<void(const std::string&)> reporter);

// Line `index` (counted from 0), or def when absent.
std::string lineAt(const std::vector<std::string>& lines, std::size_t index, std::string_view def = {});
// Line `index` read with chkint(min, max, def).
int intAt(const std::vector<std::string>& lines, std::size_t index, int min, int max, int def);
// The same, reading the file; a missing file gives def.
std::string readLine(const std::filesystem::path& path, std::size_t index, std::string_view def = {});
int readIntLine(const std::filesystem::path& path, std::size_t index, int min, int max, int def);

// Writes all the bytes in place: Create creates the file (mode 0644) or
// writes over it from its start and then cuts what is left of the old
// bytes, so an existing file is never cut to nothing first (on ext4 that
// frees its blocks and forces a disk write at close). Append adds them to an
// existing file in one write call sequence. Files that others may read while
// they change go through replaceFileAtomically instead.
enum class WriteMode { Create, Append };
IoResult writeWhole(const std::filesystem::path& path, std::string_view bytes, WriteMode mode);

// Which file a name stood for when it was written: two stamps are equal only
// when nobody has replaced, rewritten or removed the file in between.
struct FileStamp {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = -1, mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// Writes the bytes under a working name in the same folder, then renames it
// over path, so a reader sees the old file or the new one, never half. An
// existing file's permission bits are kept; a link at path is replaced like
// a file, its target neither written nor asked for its mode. Durable syncs the bytes before
// the rename and the folder after it; Snapshot syncs nothing.
IoResult replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, Durability durability);
// The same as a Snapshot for the file `name` (a name on disk) of the folder
// open as dirFd, errors naming `shown`; `written` gets the stamp of the file
// now there, only on success. Its time is set to the nanosecond before it
// goes in, so any later write by anyone (which takes the kernel's own time)
// gives another stamp.
IoResult replaceFileAtomicallyAt(int dirFd, const char* name, const std::filesystem::path& shown,
                                 std::string_view bytes, FileStamp& written);
// writeWhole with Create, giving the stamp of the file written.
IoResult rewriteInPlace(const std::filesystem::path& path, std::string_view bytes, FileStamp& written);
// The same for the file `name` (a name on disk) of the folder open as
// dirFd; errors name `shown`.
IoResult rewriteInPlaceAt(int dirFd, const char* name, const std::filesystem::path& shown, std::string_view bytes,
                          FileStamp& written);
// The same for a file only its owner may read: mode 0600 whatever the old
// file had, and the working file never wider.
IoResult replacePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes, Durability durability);
// Each line followed by CRLF, written with replaceFileAtomically.
IoResult writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines, Durability durability);

// How readSettings found a settings file.
enum class SettingsSource {
    File,       // read: the lines are the file's own
    Created,    // there was nothing of that name: written with the defaults
    Absent,     // nothing of that name, and nothing written (not asked, or the write failed)
    Unreadable, // there, but it cannot be read (or reads as damaged): left as it is
};
struct SettingsLines {
    std::vector<std::string> lines; // File: the file's lines as they are; otherwise the defaults
    SettingsSource source = SettingsSource::Absent;
    // Unreadable: why, and that the defaults are used meanwhile; a failed
    // create: the write's error. Empty otherwise.
    std::string message;
    bool fromFile() const { return source == SettingsSource::File; }
};

// The one reader of a settings file. It is read as settings text (a trailing
// DOS end-of-file byte ends the text). Defaults are written only where there
// is nothing of that name, and only when `create` asks for it; a file that
// is there but cannot be read is never written: the message says why, and
// the caller goes on with the defaults. The created file is durable.
SettingsLines readSettings(const std::filesystem::path& path, const std::vector<std::string>& defaults,
                           bool create = true);

// readSettings, as lines: a file with fewer lines than `defaults` gets the
// missing trailing lines from `defaults` (the file is left as it is). A
// message (a file that cannot be read, a failed create) goes to *error when
// given, else to the refusal reporter.
std::vector<std::string> readOrCreate(const std::filesystem::path& path, const std::vector<std::string>& defaults,
                                      std::string* error = nullptr);

} // namespace common
