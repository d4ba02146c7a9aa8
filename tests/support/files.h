#pragma once
// Whole files as bytes, for fixtures and expectations.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>

namespace support {

// All bytes of the file; empty when it cannot be read.
// An installation folder name in code page 1250 bytes ("Piętro stół"),
// which is not UTF-8: a QString cannot carry it.
inline constexpr const char* kCodePageFolder = "Pi\xEAtro st\xF3\xB3";

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `text`, making its folders first.
inline void writeText(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// `n` Polish letters in code page 1250: two bytes each in a UTF-8 name, so
// a name of them is longer on disk than it is as text.
inline std::string polishLetters(std::size_t n) {
    const std::string letters = "\xB9\xEA\xB3\x9C\x9F\xBF\xE6\xF1\xF3";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[i % letters.size()];
    return out;
}

// For its scope the test's standard error goes to `file` (appended), and
// with it that of every program the test starts meanwhile: a test reads
// there what a program says where its log cannot.
class StderrTo {
public:
    explicit StderrTo(const std::filesystem::path& file) : saved_(::dup(2)) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StderrTo() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrTo(const StderrTo&) = delete;
    StderrTo& operator=(const StderrTo&) = delete;

private:
    int saved_;
};

// What stands where a program expects its own file: a link to a file
// outside the installation, a pipe, a folder.
enum class OddKind { LinkOutside, Fifo, Folder };
inline const char* oddKindName(OddKind k) {
    return k == OddKind::LinkOutside ? "a link to a file outside" : k == OddKind::Fifo ? "a pipe" : "a folder";
}
// Makes it at `p`; `outside` is the file a link points to (given the bytes
// "outside\n").
inline void makeOdd(OddKind k, const std::filesystem::path& p, const std::filesystem::path& outside) {
    switch (k) {
    case OddKind::LinkOutside:
        writeText(outside, "outside\n");
        std::filesystem::create_symlink(outside, p);
        break;
    case OddKind::Fifo: ::mkfifo(p.c_str(), 0644); break;
    case OddKind::Folder: std::filesystem::create_directory(p); break;
    }
}
// It is still what makeOdd made, and nothing reached a link's file.
inline bool oddUntouched(OddKind k, const std::filesystem::path& p, const std::filesystem::path& outside) {
    switch (k) {
    case OddKind::LinkOutside: return std::filesystem::is_symlink(p) && readText(outside) == "outside\n";
    case OddKind::Fifo: return std::filesystem::is_fifo(p);
    case OddKind::Folder: return std::filesystem::is_directory(p) && std::filesystem::is_empty(p);
    }
    return false;
}

} // namespace support
