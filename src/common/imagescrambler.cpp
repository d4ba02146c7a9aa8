/*
 * Builds the image scramblers from key material and applies them in place as an XOR keystream.
 * create refuses empty keys because xorStream reads the key's first byte and divides by its length
 * without looking.
 */
#include "common/imagescrambler.h"

#include <algorithm>

namespace common {

std::optional<ImageScramblers> ImageScramblers::create(const KeyMaterial& material, std::string* error) {
    ImageScramblers s;
    auto fw = material.bytes("firmware_image_key", error);
    auto len = material.numbers("firmware_image_length", error);
    auto up = material.bytes("upload_image_key", error);
    auto guard = material.bytes("upload_guard", error);
    if (!fw || !len || !up || !guard) return std::nullopt;
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (fw->empty() || up->empty()) return refuse("firmware_image_key and upload_image_key need at least one byte");
    if (len->size() != 1 || (*len)[0] < 0) return refuse("firmware_image_length needs one number, 0 or more");
    // The copy below fills a fixed array, so a longer guard would write past its end.
    if (guard->size() != kGuardSize) return refuse("upload_guard needs seven bytes");
    s.firmwareKey_ = *fw;
    s.firmwareLength_ = static_cast<std::size_t>((*len)[0]);
    s.uploadKey_ = *up;
    std::copy(guard->begin(), guard->end(), s.guard_.begin());
    return s;
}

void ImageScramblers::xorStream(std::span<std::uint8_t> bytes, const std::vector<std::uint8_t>& key) {
    // A running state keeps equal key bytes from giving equal output every
    // key length, so a long run of one byte value does not show the key.
    std::uint8_t state = key.front();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With key bytes 1, 2 the state starts at 1 and goes 7, 38, 192. It starts afresh on each
        // call, so an image passed in pieces comes out different from one passed whole.
        state = static_cast<std::uint8_t>(state * 5 + key[i % key.size()] + 1);
        bytes[i] ^= state;
    }
}

void ImageScramblers::decrypt_firmw(std::span<std::uint8_t> image) const {
    // first() must not ask for more than the span holds; bytes past the length stay as they are.
    xorStream(image.first(std::min(image.size(), firmwareLength_)), firmwareKey_);
}

void ImageScramblers::scrambleimage(std::span<std::uint8_t> image) const { xorStream(image, uploadKey_); }

} // namespace common
