/*
 * Scrambles and unscrambles bus frames and firmware images with keyed XOR chains, and reads an
 * image from its file. In both chains the mask of a byte depends on the scrambled byte before it,
 * so each pair of methods must see the same scrambled neighbour in both directions. Frames and
 * images have separate keys, which create checks and stores before a scrambler can be used.
 * readFirmwareImage does no unscrambling: it checks the stored length and returns the bytes as
 * they are in the file.
 */
#include "common/busfirmware.h"
#include "common/shownpath.h"

#include "common/diskname.h"
#include "common/fdio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace {

constexpr std::size_t kHeader = 6; // count, address high, address low, marker, page, block
// This is index 9. Bytes 0 to 7 stay unscrambled, and byte 8 gets a mask of its own from bytes 6
// and 7; the chain starts after it.
constexpr std::size_t kFirstChained = kHeader + 3;

// Bits of a and b taken in turn: a7 b7 a6 b6 ... of the low nibbles.
std::uint8_t interleave(std::uint8_t a, std::uint8_t b) {
    // For example, a = 0101 and b = 0011 give the pairs 00 10 01 11, which is 0x27. The high
    // nibbles are ignored.
    std::uint8_t v = 0;
    for (int bit = 3; bit >= 0; --bit) v = static_cast<std::uint8_t>(v << 2 | ((a >> bit) & 1) << 1 | ((b >> bit) & 1));
    return v;
}

std::uint8_t rotl(std::uint8_t v, unsigned n) {
    // Callers may pass a whole byte index, as the count is taken modulo 8. Example: 0x81 rotated
    // by 1 is 0x03.
    n &= 7;
    return static_cast<std::uint8_t>(v << n | v >> ((8 - n) & 7));
}

} // namespace

std::optional<BusFirmwareScrambler> BusFirmwareScrambler::create(const KeyMaterial& material, std::string* error) {
    auto frame = material.bytes("bus_frame_key", error);
    auto file = material.bytes("bus_file_key", error);
    if (!frame || !file) return std::nullopt;
    // fileMask reads fileKey_[1], and both masks take an index modulo the key length, so an empty
    // or one-byte key must not get through.
    if (frame->size() < 2 || file->size() < 2) {
        if (error) *error = "bus_frame_key and bus_file_key need at least two bytes";
        return std::nullopt;
    }
    BusFirmwareScrambler s;
    s.frameKey_ = *frame;
    s.fileKey_ = *file;
    return s;
}

// Uses header bytes 0 to 5 alone from the frame. Scrambling leaves them unchanged, so both
// directions compute the same mask. Example: i = 12 has bit 4 set and mixes in frame[1]; i = 36
// mixes in frame[4] and, for bit 32, frame[5].
std::uint8_t BusFirmwareScrambler::frameMask(std::span<const std::uint8_t> frame, std::size_t i) const {
    std::uint8_t m = frameKey_[i % frameKey_.size()];
    // Position bits pick header bytes into the chain.
    if (i & 4) m ^= frame[(i >> 3) % kHeader];
    if (i & 32) m ^= frame[5];
    return m;
}

// Works forwards in place, so f[i - 1] is already scrambled when it enters the next byte. A span
// shorter than a frame is left untouched, and bytes after kFrameSize are not changed.
void BusFirmwareScrambler::load_encrypt(std::span<std::uint8_t> f) const {
    if (f.size() < kFrameSize) return;
    f[kFirstChained - 1] ^= static_cast<std::uint8_t>(interleave(f[kHeader], f[kHeader + 1]) ^ frameKey_[0]);
    for (std::size_t i = kFirstChained; i < kFrameSize; ++i)
        f[i] ^= static_cast<std::uint8_t>(f[i - 1] ^ frameMask(f, i));
}

void BusFirmwareScrambler::load_decrypt(std::span<std::uint8_t> f) const {
    if (f.size() < kFrameSize) return;
    // Runs backwards so that f[i - 1] is still scrambled when it is used. Byte 8 comes last,
    // because byte 9 needs its scrambled value.
    for (std::size_t i = kFrameSize - 1; i >= kFirstChained; --i)
        f[i] ^= static_cast<std::uint8_t>(f[i - 1] ^ frameMask(f, i));
    f[kFirstChained - 1] ^= static_cast<std::uint8_t>(interleave(f[kHeader], f[kHeader + 1]) ^ frameKey_[0]);
}

std::uint8_t BusFirmwareScrambler::fileMask(std::uint8_t previous, std::size_t i) const {
    // Example: previous = 0x81 and i = 18 rotate by 2 to 0x06, which is combined with fileKey_[1 %
    // size]. Bit 2 of i is set, so fileKey_[1] is then added modulo 256. The addition must stay
    // after the XORs, or the mask changes.
    std::uint8_t m = rotl(previous, static_cast<unsigned>(i)) ^ fileKey_[(i >> 4) % fileKey_.size()];
    if (i & 0x100) m ^= fileKey_[0];
    if (i & 2) m = static_cast<std::uint8_t>(m + fileKey_[1]);
    return m;
}

void BusFirmwareScrambler::decrypt_firmw(std::span<std::uint8_t> image) const {
    const std::size_t n = std::min(image.size(), kFileSpan);
    std::uint8_t previous = 0; // the scrambled byte before
    for (std::size_t i = 0; i < n; ++i) {
        // The scrambled byte is saved before it is overwritten, since the next mask depends on it
        // and not on the plain byte. This allows a forward pass.
        const std::uint8_t c = image[i];
        image[i] ^= fileMask(previous, i);
        previous = c;
    }
}

void BusFirmwareScrambler::encrypt_firmw(std::span<std::uint8_t> image) const {
    const std::size_t n = std::min(image.size(), kFileSpan);
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        image[i] ^= fileMask(previous, i);
        // Here the byte just written is the scrambled one, which matches what decrypt_firmw
        // carries along.
        previous = image[i];
    }
}

namespace {

// Reads exactly `size` bytes from offset `at`; false on an error or an early end.
bool readAt(int fd, std::uint8_t* into, std::size_t size, off_t at) {
    while (size > 0) {
        // pread may deliver fewer bytes than asked for, so the loop continues with the rest. A
        // call interrupted by a signal is repeated; 0 means the file has ended early.
        const ssize_t n = ::pread(fd, into, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

} // namespace

// The file holds a three-byte length, high byte first, and then the image. Each failure returns
// nullopt and, if `error` is given, a text that names the file.
std::optional<std::vector<std::uint8_t>> readFirmwareImage(const std::filesystem::path& file, std::size_t available,
                                                          std::string* error) {
    const std::string name = "firmware file " + shownPath(file);
    auto fail = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        if (error) *error = name + why;
        return std::nullopt;
    };
    const std::string disk = file;
    struct stat st {};
    // Checked before opening, because opening a device or a pipe can itself have effects or wait.
    if (::stat(disk.c_str(), &st) != 0) return fail(std::string(" cannot be opened: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(" is not a regular file");
    Fd fd(::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(std::string(" cannot be opened: ") + std::strerror(errno));
    // The path may name another file by now, so the check is repeated on the opened one, which
    // also supplies the size used below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(" is not a regular file");
    std::uint8_t header[3];
    if (st.st_size < off_t(sizeof header) || !readAt(fd.get(), header, sizeof header, 0))
        return fail(" holds no length");
    // The bytes 00 12 34 mean 4660 image bytes, so the whole file must be 4663 bytes long.
    const std::size_t length = std::size_t(header[0]) << 16 | std::size_t(header[1]) << 8 | header[2];
    const std::uint64_t stored = std::uint64_t(st.st_size) - sizeof header;
    if (length != stored)
        return fail(" is damaged: it says " + std::to_string(length) + " image bytes and holds " +
                    std::to_string(stored));
    // The caller's limit is capped as well, and the length is tested before memory is taken for
    // it.
    available = std::min(available, BusFirmwareScrambler::kFileSpan - 1);
    if (length > available)
        return fail(": an image of " + std::to_string(length) + " bytes does not fit in " +
                    std::to_string(available));
    // A length of 0 passes the checks and gives an empty image, which is not the same as nullopt.
    std::vector<std::uint8_t> image(length);
    if (!readAt(fd.get(), image.data(), length, off_t(sizeof header)))
        return fail(std::string(" cannot be read: ") + (errno ? std::strerror(errno) : "it ended early"));
    return image;
}

} // namespace common
