#pragma once
// A small tmpfs of the test's own (in a private mount namespace, so nothing
// outside the test sees it) that can be filled to the last byte and freed.
// Needs root; a test without it is skipped.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace support {

class SmallDisk {
public:
    // Mounts a tmpfs of `kib` KiB at `dir` (created). Check ok() after.
    SmallDisk(const std::filesystem::path& dir, int kib = 256) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        if (::unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Takes every free byte; true when the disk refuses even one more byte.
    bool fill() {
        const int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void free() {
        std::error_code ec;
        std::filesystem::remove(dir_ / ".filler", ec);
    }
    // After fill(): gives back `bytes` (whole pages of the tmpfs), so a
    // file of that size fits and a larger one does not.
    bool giveBack(std::size_t bytes) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir_ / ".filler", ec);
        if (ec || size < bytes) return false;
        std::filesystem::resize_file(dir_ / ".filler", size - bytes, ec);
        return !ec;
    }

private:
    std::filesystem::path dir_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace support
