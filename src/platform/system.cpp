/*
 * Small, independent helpers over POSIX calls and the file system; what they share is how they
 * fail. Most report through an empty result, false or a default, with the reason in an optional
 * error string. The two file operations build on each other: moveFile() tries an atomic rename
 * first and falls back to copyNoOverwrite() plus a removal, and neither replaces an existing
 * target.
 */
#include "common/fsx.h"
#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace fs = common::fsx;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

} // namespace

// Tries language and territory first, then the language alone. "pl_PL.UTF-8" becomes "pl_pl" and
// gives 1045; "de-AT@euro" becomes "de_at", is not in the first table, and "de" gives 1031; "C" is
// in neither and gives 1033.
int windowsLocaleIdFor(const std::string& locale) {
    struct Entry {
        std::string_view name;
        int lcid;
    };
    static constexpr Entry full[] = {
        {"en_us", 1033}, {"en_gb", 2057}, {"pl_pl", 1045}, {"de_de", 1031}, {"fr_fr", 1036},
        {"cs_cz", 1029}, {"sk_sk", 1051}, {"ru_ru", 1049}, {"it_it", 1040}, {"es_es", 3082},
        {"nl_nl", 1043}, {"hu_hu", 1038}, {"uk_ua", 1058},
    };
    static constexpr Entry language[] = {
        {"en", 1033}, {"pl", 1045}, {"de", 1031}, {"fr", 1036}, {"cs", 1029}, {"sk", 1051},
        {"ru", 1049}, {"it", 1040}, {"es", 3082}, {"nl", 1043}, {"hu", 1038}, {"uk", 1058},
    };
    // Drop ".codeset" and "@modifier"; accept "-" as territory separator too.
    std::string name = lower(locale.substr(0, locale.find_first_of(".@")));
    std::replace(name.begin(), name.end(), '-', '_');
    for (const auto& e : full)
        if (name == e.name) return e.lcid;
    const std::string lang = name.substr(0, name.find('_'));
    for (const auto& e : language)
        if (lang == e.name) return e.lcid;
    return 1033;
}

int windowsLocaleId() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable with a value decides, even when its locale is unknown: LC_ALL=C gives
        // 1033 without a look at LANG.
        if (v && *v) return windowsLocaleIdFor(v);
    }
    return 1033;
}

std::string computerName() {
    char buf[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and a name cut short is
    // still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::optional<WallClock::time_point> lastWriteTime(const fs::path& file) {
    std::error_code ec;
    const auto t = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    // The file clock may count from another epoch than the system clock, so the time is converted,
    // not its raw count reused.
    return std::chrono::time_point_cast<WallClock::duration>(fs::file_time_type::clock::to_sys(t));
}

bool setLastWriteTime(const fs::path& file, WallClock::time_point when) {
    std::error_code ec;
    const auto t = fs::file_time_type::clock::from_sys(when);
    fs::last_write_time(file, std::chrono::time_point_cast<fs::file_time_type::duration>(t), ec);
    return !ec;
}

bool copyNoOverwrite(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    // The status of the link itself is asked, so a symbolic link pointing nowhere also counts as
    // an existing target.
    if (fs::exists(fs::symlink_status(to, ec))) {
        setError(error, "target exists: " + to.string());
        return false;
    }
    if (!fs::is_regular_file(from, ec)) {
        setError(error, "not a file: " + from.string());
        return false;
    }
    // Copy under a working name, then link it to the final name: link() never
    // replaces an existing file, so a file created meanwhile is kept too. The
    // working name is short and of its own (hidden, this process, a count),
    // so no final name is too long to be copied.
    static std::atomic<unsigned> copies{0};
    const fs::path work = to.parent_path() / (common::DiskPart(".~copy") + common::DiskPart::number(getpid()) +
                                                              common::DiskPart("-") +
                                                              common::DiskPart::number(copies.fetch_add(1)));
    fs::remove(work, ec);
    if (!fs::copy_file(from, work, fs::copy_options::overwrite_existing, ec)) {
        setError(error, "cannot copy " + from.string() + ": " + ec.message());
        fs::remove(work, ec);
        return false;
    }
    const int rc = ::link(work.c_str(), to.c_str());
    // Kept before the working file is removed, since that call may change errno.
    const int err = errno;
    fs::remove(work, ec);
    if (rc != 0) {
        setError(error, "cannot create " + to.string() + ": " + std::strerror(err));
        return false;
    }
    return true;
}

bool moveFile(const fs::path& from, const fs::path& to, std::string* error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    // Only these three errors lead to the copy. Others, such as EEXIST for a target already there,
    // end the move with both files untouched.
    if (err != EXDEV && err != EINVAL && err != ENOSYS) {
        setError(error, "cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(err));
        return false;
    }
    // Another file system (or no RENAME_NOREPLACE there): copy, then remove.
    if (!copyNoOverwrite(from, to, error)) return false;
    std::error_code ec;
    // If this fails, both files exist and the copy is complete, yet the result is false; a second
    // attempt is then refused because the target exists.
    fs::remove(from, ec);
    if (ec) {
        setError(error, "copied but cannot remove " + from.string() + ": " + ec.message());
        return false;
    }
    return true;
}

fs::path resolveStoredExe(const fs::path& base, const std::string& storedName) {
    // The name has to be a single path component, so both kinds of slash are refused, and ".."
    // anywhere, even within "a..b".
    if (storedName.empty() || storedName.find_first_of("/\\") != std::string::npos ||
        storedName.find("..") != std::string::npos)
        return {};
    for (unsigned char c : storedName)
        if (c < 0x20 || c == 0x7f) return {};
    std::string name = storedName;
    // The ending is matched in any case but the rest keeps its spelling: "PostLink.EXE" gives
    // "PostLink". A bare ".exe" leaves nothing and is refused below.
    if (name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
    if (name == "." || name.empty()) return {};
    return common::textPath(base / "bin", name);
}

std::string comPortDevice(const std::string& name, std::string* error) {
    if (name.rfind("/dev/", 0) == 0 && name.size() > 5) {
        // Judged by the text alone, without touching the device. The length test above also keeps
        // size() - 3 in range.
        if (name.find("/../") != std::string::npos || name.compare(name.size() - 3, 3, "/..") == 0) {
            setError(error, "serial port path leaves /dev: " + name);
            return {};
        }
        return name;
    }
    // At least one and at most three characters follow "com": all_of would accept an empty rest,
    // and three digits cannot overflow stoi. COM1 gives ttyS0 and COM256 gives ttyS255, while COM0
    // and COM257 fall through to the error.
    if (name.size() > 3 && lower(name.substr(0, 3)) == "com" && name.size() <= 6) {
        const std::string digits = name.substr(3);
        if (std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 256) return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    setError(error, "not a serial port name: " + name);
    return {};
}

std::string deviceAddress(std::uint8_t h, std::uint8_t l) {
    const char* loop = std::getenv("DOMORA_LOOPBACK_DEVICES");
    // Read at each call; only the exact text "1" switches to loopback.
    const bool loopback = loop && std::string_view(loop) == "1";
    return std::string(loopback ? "127" : "192") + ".168." + std::to_string(h) + "." + std::to_string(l);
}

} // namespace platform
