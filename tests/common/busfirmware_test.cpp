// The firmware scramblers: each undoes the other, and each really scrambles.
#include "common/busfirmware.h"

#include <gtest/gtest.h>

#include <fstream>
#include "support/testpaths.h"

namespace {

// Reads the key file from the build's bin directory. If it cannot be opened the text is empty, and
// the ASSERT on create() in the tests is where that shows.
common::KeyMaterial shipped() {
    std::ifstream in(std::string(testpaths::buildBin()) + "/keymaterial.cfg");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return common::KeyMaterial::fromText(text);
}

TEST(BusFirmwareScrambler, FramesRoundTripWithTheHeaderPlain) {
    const auto s = common::BusFirmwareScrambler::create(shipped());
    ASSERT_TRUE(s);
    for (int page : {0xFD, 0xFE, 0xFF}) {
        std::array<std::uint8_t, 256> plain{};
        plain = {253, 55, 3, 0xFF, std::uint8_t(page), 17};
        // Fills from byte 6 on: multiples of five become 0xFF, the others i * 3 cut to a byte, so
        // 101 gives 303 - 256 = 47.
        for (std::size_t i = 6; i < plain.size(); ++i) plain[i] = std::uint8_t(i % 5 == 0 ? 0xFF : i * 3);
        auto f = plain;
        s->load_encrypt(f);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, f.begin()));
        std::size_t changed = 0;
        for (std::size_t i = 8; i < f.size(); ++i) changed += f[i] != plain[i];
        // Only the 248 bytes after the plain eight can change; the lower bound leaves room for
        // bytes that scramble to themselves.
        EXPECT_GT(changed, 200u);
        s->load_decrypt(f);
        EXPECT_EQ(f, plain);
    }
}

TEST(BusFirmwareScrambler, FilesRoundTripOverTheirSpan) {
    const auto s = common::BusFirmwareScrambler::create(shipped());
    ASSERT_TRUE(s);
    // Ten bytes longer than the span, to show where the scrambler stops.
    std::vector<std::uint8_t> plain(common::BusFirmwareScrambler::kFileSpan + 10, 0xFF);
    auto image = plain;
    s->encrypt_firmw(image);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < common::BusFirmwareScrambler::kFileSpan; ++i) changed += image[i] != plain[i];
    EXPECT_GT(changed, common::BusFirmwareScrambler::kFileSpan * 9 / 10);
    // Bytes past the span stay as they are.
    EXPECT_TRUE(std::equal(plain.end() - 10, plain.end(), image.end() - 10));
    s->decrypt_firmw(image);
    EXPECT_EQ(image, plain);
}

TEST(BusFirmwareScrambler, MissingOrShortKeysAreRefused) {
    std::string error;
    // The frame key is given and the file key is not, so the message must name the missing one.
    EXPECT_FALSE(common::BusFirmwareScrambler::create(common::KeyMaterial::fromText("bus_frame_key=01 02\n"), &error));
    EXPECT_NE(error.find("bus_file_key"), std::string::npos) << error;
    EXPECT_FALSE(common::BusFirmwareScrambler::create(
        common::KeyMaterial::fromText("bus_frame_key=01\nbus_file_key=01 02\n"), &error));
    // Here both keys are present, but the frame key has a single byte, so the refusal is about
    // length.
    EXPECT_NE(error.find("two bytes"), std::string::npos) << error;
}

} // namespace
