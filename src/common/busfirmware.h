#pragma once
// The scramblers of bus-controller firmware: the frames of a firmware upload
// and the firmware files. Their constants are this installation's own, kept
// in keymaterial.cfg (bus_frame_key, bus_file_key), so domora, the bus
// simulator and a controller's loader programmed to match agree.
#include "common/keymaterial.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace common {

class BusFirmwareScrambler {
public:
    static constexpr std::size_t kFrameSize = 256;   // bytes of a frame the frame scrambler covers
    static constexpr std::size_t kFileSpan = 128512; // bytes of an image the file scrambler covers

    // Nothing, with *error set, when an entry is missing or damaged.
    static std::optional<BusFirmwareScrambler> create(const KeyMaterial& material, std::string* error = nullptr);

    // The firmware frame (count, address, marker, page, block number, data)
    // in place: the header and the first two data bytes stay plain; every
    // later byte is chained to its scrambled predecessor.
    void load_encrypt(std::span<std::uint8_t> frame) const;
    void load_decrypt(std::span<std::uint8_t> frame) const;

    // A firmware file's image in place: a running chain over the first
    // kFileSpan bytes.
    void decrypt_firmw(std::span<std::uint8_t> image) const;
    void encrypt_firmw(std::span<std::uint8_t> image) const;

private:
    std::uint8_t fileMask(std::uint8_t previous, std::size_t i) const;
    std::uint8_t frameMask(std::span<const std::uint8_t> frame, std::size_t i) const;

    std::vector<std::uint8_t> frameKey_, fileKey_;
};

// The image of a firmware file (three bytes of image length, high byte
// first, then the scrambled image), still scrambled. The length is checked
// against the file's size before a byte of the image is read, and an image
// longer than `available` bytes (at most kFileSpan - 1) is refused, so a
// file the device cannot hold never starts an upload. Only a regular file is
// opened, without blocking. Nothing, with *error naming the file, otherwise.
std::optional<std::vector<std::uint8_t>> readFirmwareImage(const std::filesystem::path& file, std::size_t available,
                                                          std::string* error);

} // namespace common
