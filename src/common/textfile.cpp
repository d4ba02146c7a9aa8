#include "common/textfile.h"
#include "common/shownpath.h"
#include "common/diskname.h"

#include "common/fdio.h"
#include "common/numbers.h"
#include "common/uniquefile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace common {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        if (end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text.substr(start, end - start));
        start = next;
    }
    return lines;
}

namespace {

std::mutex reporterMutex;
std::function<void(const std::string&)> reporter;

void report(const std::string& text) {
    std::function<void(const std::string&)> to;
    {
        std::lock_guard lock(reporterMutex);
        to = reporter;
    }
    if (to)
        to(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void refuse(std::string* error, const std::filesystem::path& path, const std::string& why) {
    std::string text = "Error reading " + shownPath(path) + ": " + why;
    if (error)
        *error = std::move(text);
    else
        report(text);
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The first line longer than `most` (counted from 1), or 0.
std::size_t longLine(std::string_view text, std::size_t most) {
    std::size_t start = 0, number = 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r') --length;
        if (length > most) return number;
        start = end + 1;
        ++number;
    }
    return 0;
}

bool isText(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\r' && b != '\n' && b != '\t';
    });
}

} // namespace

void setRefusalReporter(std::function<void(const std::string&)> report) {
    std::lock_guard lock(reporterMutex);
    reporter = std::move(report);
}

FileBound boundOf(const std::filesystem::path& path) {
    // The heating controller's command names are settings too: every reader
    // ends their text at a DOS end-of-file byte as the heating form does.
    static constexpr std::string_view kSettingsNames[] = {"adcsensortypes.txt", "adcnames.txt", "outputnames.txt",
                                                          "sensornames.txt", "heater.evt"};
    // A bus device's file and its companions, a node's settings file, and
    // every program's own settings: ".cfg" files (email.cfg, sms.cfg,
    // tcpevent.cfg, ...), the supervisor's ".runs" lists (".runs_" switched
    // off), the FTP password file, the user functions and the modem script.
    static constexpr std::string_view kSettingsExtensions[] = {".dev",   ".oex", ".pgm", ".adv", ".acc", ".dex",
                                                               ".cal",   ".pro", ".prc", ".dcf", ".cfg", ".runs",
                                                               ".runs_", ".pwd", ".usr", ".body"};
    constexpr FileBound settings{kMaxSettingsFile, kMaxSettingsLine, true};
    const std::string name = lowered(path.filename().string());
    // The key file and its history copies "hsh.cfg0", "hsh.cfg1", ...
    if (name.starts_with("hsh.cfg")) return settings;
    for (const auto n : kSettingsNames)
        if (name == n) return settings;
    for (const auto e : kSettingsExtensions)
        if (endsWith(name, e)) return settings;
    return {kMaxAnyFile, 0, false};
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::string* error) {
    return readFile(path, boundOf(path), error);
}

std::optional<std::string> readFile(const std::filesystem::path& path, const FileBound& bound, std::string* error) {
    if (error) error->clear();
    const std::string disk = path;
    const auto tooBig = [&](std::uint64_t size) {
        refuse(error, path,
               (size > bound.maxBytes ? std::to_string(size) + " bytes" : "more bytes") + ", more than the " +
                   std::to_string(bound.maxBytes) + " bytes this file may hold");
    };
    // Looked at before it is opened: opening a pipe blocks until a writer
    // comes, and opening a device may do something.
    struct stat st {};
    if (::stat(disk.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) refuse(error, path, std::strerror(errno));
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        refuse(error, path, "not a regular file");
        return std::nullopt;
    }
    if (std::uint64_t(st.st_size) > bound.maxBytes) {
        tooBig(std::uint64_t(st.st_size));
        return std::nullopt;
    }
    // Without blocking, and checked again: the name may have been swapped.
    Fd fd(::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno != ENOENT) refuse(error, path, std::strerror(errno));
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(error, path, "not a regular file");
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(std::min<std::size_t>(std::size_t(st.st_size), bound.maxBytes));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse(error, path, std::strerror(errno));
            return std::nullopt;
        }
        // A file that grows while it is read stops at the bound all the same.
        if (bytes.size() + std::size_t(n) > bound.maxBytes) {
            tooBig(bytes.size() + std::size_t(n));
            return std::nullopt;
        }
        bytes.append(buf, std::size_t(n));
    }
    // A DOS end-of-file byte ends the text of a file written on that system.
    if (bound.text)
        while (!bytes.empty() && bytes.back() == '\x1A') bytes.pop_back();
    if (bound.text && !isText(bytes)) {
        refuse(error, path, "not a text file");
        return std::nullopt;
    }
    if (bound.maxLine > 0) {
        if (const std::size_t n = longLine(bytes, bound.maxLine)) {
            refuse(error, path,
                   "line " + std::to_string(n) + " is longer than " + std::to_string(bound.maxLine) + " characters");
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<std::vector<std::string>> readLines(const std::filesystem::path& path, std::string* error) {
    const auto bytes = readFile(path, error);
    if (!bytes) return std::nullopt;
    return splitLines(*bytes);
}

std::string lineAt(const std::vector<std::string>& lines, std::size_t index, std::string_view def) {
    return index < lines.size() ? lines[index] : std::string(def);
}

int intAt(const std::vector<std::string>& lines, std::size_t index, int min, int max, int def) {
    return index < lines.size() ? chkint(lines[index], min, max, def) : def;
}

std::string readLine(const std::filesystem::path& path, std::size_t index, std::string_view def) {
    return lineAt(readLines(path).value_or(std::vector<std::string>{}), index, def);
}

int readIntLine(const std::filesystem::path& path, std::size_t index, int min, int max, int def) {
    return intAt(readLines(path).value_or(std::vector<std::string>{}), index, min, max, def);
}

namespace {

FileStamp stampFrom(const struct stat& st) {
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

IoResult appendWhole(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return {ioErrorText("Error opening", path, errno)};
    // Cut back on a short write, so a full disk leaves no half line.
    if (const int err = appendOrNothing(fd, bytes)) {
        ::close(fd);
        return {ioErrorText("Error writing", path, err)};
    }
    if (::close(fd) != 0) return {ioErrorText("Error closing", path, errno)};
    return {};
}

} // namespace

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampFrom(st);
}

IoResult rewriteInPlaceAt(int dirFd, const char* name, const std::filesystem::path& shown, std::string_view bytes,
                          FileStamp& written) {
    Fd fd(::openat(dirFd, name, O_WRONLY | O_CLOEXEC));
    // A file this call made is taken away again when it cannot be filled, so
    // a full disk leaves no empty working files behind.
    const bool made = fd.get() < 0 && errno == ENOENT;
    if (made) fd.reset(::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return {ioErrorText("Error writing", shown, errno)};
    if (const int err = writeAll(fd.get(), bytes)) {
        if (made) ::unlinkat(dirFd, name, 0);
        return {ioErrorText("Error writing", shown, err)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {ioErrorText("Error writing", shown, errno)};
    if (st.st_size > off_t(bytes.size())) {
        if (::ftruncate(fd.get(), off_t(bytes.size())) != 0) return {ioErrorText("Error writing", shown, errno)};
        if (::fstat(fd.get(), &st) != 0) return {ioErrorText("Error writing", shown, errno)};
    }
    if (::close(fd.release()) != 0 && errno != EINTR) return {ioErrorText("Error closing", shown, errno)};
    written = stampFrom(st);
    return {};
}

IoResult rewriteInPlace(const std::filesystem::path& path, std::string_view bytes, FileStamp& written) {
    return rewriteInPlaceAt(AT_FDCWD, path.c_str(), path, bytes, written);
}

IoResult writeWhole(const std::filesystem::path& path, std::string_view bytes, WriteMode mode) {
    if (mode == WriteMode::Append) return appendWhole(path, bytes);
    FileStamp ignored;
    return rewriteInPlace(path, bytes, ignored);
}

namespace {

// `privateMode`: the file gets 0600 whatever the old one had. `written`,
// when asked for, gets the new file's stamp, its time set to the nanosecond
// before it goes in.
IoResult replaceFile(int dirFd, const std::string& name, const std::filesystem::path& shown, std::string_view bytes,
                     Durability durability, bool privateMode, FileStamp* written) {
    // The working name keeps the final name as its start so a listing by
    // extension ("*.run") never picks it up.
    // A final name near the longest a folder takes is cut for the working
    // name only (at a letter where it is UTF-8), else no long name could
    // ever be written; the ".~pid-n" end keeps it off every listing.
    constexpr std::size_t kSuffixRoom = 1 + 1 + 7 + 1 + 10; // ".~" pid "-" counter
    std::string start = name;
    const std::size_t slash = start.rfind('/');
    const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    if (start.size() - leaf > kNameMaxBytes - kSuffixRoom) {
        std::size_t cut = leaf + (kNameMaxBytes - kSuffixRoom);
        if (isValidUtf8(std::string_view(start).substr(leaf)))
            while (cut > leaf && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
        start.resize(cut);
    }
    start += ".";
    std::string suffix;
    const int raw = createWorkingFileAt(dirFd, start, privateMode ? 0600 : 0666, suffix);
    const std::string workingName = start + suffix;
    // Only an error shows it: made then, not on every write.
    const auto working = [&] {
        std::filesystem::path p = shown;
        if (const auto more = DiskPart::of("." + suffix)) p += *more;
        return p;
    };
    if (raw < 0) return {ioErrorText("Error creating", working(), errno)};
    Fd fd(raw);

    auto fail = [&](std::string_view operation, const std::filesystem::path& subject, int err) {
        ::unlinkat(dirFd, workingName.c_str(), 0);
        return IoResult{ioErrorText(operation, subject, err)};
    };

    if (const int err = writeAll(fd.get(), bytes)) return fail("Error writing", working(), err);
    if (written) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {}};
        if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0 || ::futimens(fd.get(), times) != 0)
            return fail("Error writing", working(), errno);
    }
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return fail("Error writing", working(), errno);
    struct stat old {};
    // The name itself, not what a link there leads to: a link's file lies
    // anywhere and its mode says nothing of ours. The rename replaces the
    // link, so the new file gets the mode of a new one.
    if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) old.st_mode = 0;
    if (!privateMode && S_ISREG(old.st_mode) && (old.st_mode & 07777) != (made.st_mode & 07777) &&
        ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail("Error setting the mode of", working(), errno);
    // Data on disk before the name points at it, so a crash leaves no empty file.
    if (durability == Durability::Durable && ::fsync(fd.get()) != 0) return fail("Error writing", working(), errno);
    if (::close(fd.release()) != 0 && errno != EINTR) return fail("Error closing", working(), errno);
    // Neither a rename nor a mode change moves the modification time, so
    // the stamp taken now is the final file's.
    if (!(durability == Durability::Snapshot &&
          swapIn(dirFd, workingName.c_str(), name.c_str(), old.st_mode))) {
        if (::renameat(dirFd, workingName.c_str(), dirFd, name.c_str()) != 0)
            return fail("Error renaming " + shownPath(working()) + " to", shown, errno);
        if (durability == Durability::Durable) syncFolder(shown.parent_path());
    }
    if (written) *written = stampFrom(made);
    return {};
}

} // namespace

IoResult replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    return replaceFile(AT_FDCWD, path.native(), path, bytes, durability, false, nullptr);
}

IoResult replaceFileAtomicallyAt(int dirFd, const char* name, const std::filesystem::path& shown,
                                 std::string_view bytes, FileStamp& written) {
    return replaceFile(dirFd, name, shown, bytes, Durability::Snapshot, false, &written);
}

IoResult replacePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability) {
    return replaceFile(AT_FDCWD, path.native(), path, bytes, durability, true, nullptr);
}

IoResult writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines, Durability durability) {
    std::string bytes;
    for (const auto& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return replaceFileAtomically(path, bytes, durability);
}

SettingsLines readSettings(const std::filesystem::path& path, const std::vector<std::string>& defaults,
                           bool create) {
    SettingsLines r{defaults, SettingsSource::Absent, {}};
    const auto unreadable = [&](const std::string& why) {
        r.source = SettingsSource::Unreadable;
        r.message = why + ": the file is left as it is, and defaults are used meanwhile";
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            unreadable("Error reading " + shownPath(path) + ": " + std::strerror(errno));
            return r;
        }
        if (create) {
            if (auto written = writeLines(path, defaults, Durability::Durable); !written)
                r.message = written.error;
            else
                r.source = SettingsSource::Created;
        }
        return r;
    }
    constexpr FileBound settings{kMaxSettingsFile, kMaxSettingsLine, true};
    std::string why;
    if (const auto bytes = readFile(path, settings, &why)) {
        r.lines = splitLines(*bytes);
        r.source = SettingsSource::File;
        return r;
    }
    // readFile passes over a folder, and a link to nothing, without a word.
    if (why.empty())
        why = "Error reading " + shownPath(path) + ": " + (S_ISDIR(st.st_mode) ? "a folder" : "not a readable file");
    unreadable(why);
    return r;
}

std::vector<std::string> readOrCreate(const std::filesystem::path& path, const std::vector<std::string>& defaults,
                                      std::string* error) {
    SettingsLines r = readSettings(path, defaults);
    if (r.fromFile())
        for (std::size_t i = r.lines.size(); i < defaults.size(); ++i) r.lines.push_back(defaults[i]);
    if (error)
        *error = r.message;
    else if (!r.message.empty())
        report(r.message);
    return r.lines;
}

} // namespace common
