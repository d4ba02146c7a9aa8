#pragma once
// The scramblers of Ethernet controller images and the guard pattern of the
// upload-mode event. Their values are this installation's own choice, kept
// in keymaterial.cfg so that nodeplan, the image tools and the simulators
// (and real controllers programmed to match) agree.
#include "common/keymaterial.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace common {

class ImageScramblers {
public:
    static constexpr std::size_t kGuardSize = 7;

    // Nothing, with *error set, when an entry is missing or damaged:
    // firmware_image_key, firmware_image_length, upload_image_key,
    // upload_guard.
    static std::optional<ImageScramblers> create(const KeyMaterial& material, std::string* error = nullptr);

    // Template images: a fixed leading part of the buffer (firmware_image_length
    // bytes, or the whole buffer when shorter) is XORed with a keystream, so
    // scrambling and unscrambling are the same operation.
    void decrypt_firmw(std::span<std::uint8_t> image) const;
    void encrypt_firmw(std::span<std::uint8_t> image) const { decrypt_firmw(image); }

    // The upload scrambler over the whole span; the controller applies it again
    // to get the image back.
    void scrambleimage(std::span<std::uint8_t> image) const;
    void unscrambleimage(std::span<std::uint8_t> image) const { scrambleimage(image); }

    const std::array<std::uint8_t, kGuardSize>& uploadGuard() const { return guard_; }

private:
    static void xorStream(std::span<std::uint8_t> bytes, const std::vector<std::uint8_t>& key);

    std::vector<std::uint8_t> firmwareKey_;
    std::size_t firmwareLength_ = 0;
    std::vector<std::uint8_t> uploadKey_;
    std::array<std::uint8_t, kGuardSize> guard_{};
};

} // namespace common
