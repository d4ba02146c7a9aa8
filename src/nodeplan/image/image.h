#pragma once
// The device image of an Ethernet controller or the hub: the template image
// loaded into a 256 KB buffer, the layout table `ConfigParams` that says
// where each setting's label stands, and the values written back over the
// labels before the upload.
#include "common/imagescrambler.h"
#include "common/tcplink.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::image {

inline constexpr std::size_t kImageSize = 262144;
inline constexpr int kEntries = 101; // indices 0..100; lookups use 1..100
inline constexpr int kMaxValueSize = 8193;
inline constexpr std::size_t kMaxLayoutFields = 21;
inline constexpr std::size_t kMaxSizeNumbers = 5;
inline constexpr const char* kDefaultLayout = "comp_eth.cfg";
inline constexpr const char* kControllerTemplate = "comp_ethernet.bin";
inline constexpr const char* kHubTemplate = "Linkora.bin";

struct ConfigParam {
    int Addr = 0; // -1 when the label is not in the image (or its value does not fit)
    int Size = 0; // 0: entry unused
    std::string SearchStr;
    int Ix = 0;
    std::vector<std::uint8_t> OryginalValue = std::vector<std::uint8_t>(kMaxValueSize, 0);
    std::vector<std::uint8_t> NewValue = std::vector<std::uint8_t>(kMaxValueSize, 0);
    std::string EditorF;
    int V = -1;
    int By = 0;
    int b = 0;
    std::string CfgS;
    std::string PicS;
    std::string Sfx;
};

// Offset of the first occurrence of `label` in `bytes`; nothing when absent
// or empty.
std::optional<std::size_t> findLabel(std::span<const std::uint8_t> bytes, std::string_view label);

// Fields 6 to 8 of a layout line: one character per hex digit pair; empty
// when shorter than two characters or when the first character is 0.
std::string decodeHexText(std::string_view field);

class DeviceImage {
public:
    DeviceImage();

    std::vector<std::uint8_t> buffer; // kImageSize bytes
    std::size_t ImageLength = 0;      // number of image bytes
    std::vector<ConfigParam> ConfigParams;

    // Loads a template image: three header bytes (the length, high byte
    // first) and the scrambled image bytes. Messages go to *message. False
    // when the file is missing or cannot be used.
    bool loaddeviceimage(const std::filesystem::path& path, const common::ImageScramblers& scramblers,
                         std::string* message);

    // Loads <base><name>.cfg, or <base>comp_eth.cfg when that is missing, and
    // locates every entry. Each problem adds a message; what loaded stays.
    void loadconfiglayout(const std::filesystem::path& base, const std::string& name,
                          std::vector<std::string>& messages);
    // The layout lines themselves (for tests and tools).
    void loadLayoutLines(const std::vector<std::string>& lines, std::vector<std::string>& messages);

    int findconfigparam(std::string_view label) const;
    void setconfigparamtext(std::string_view label, std::string_view text);
    // Finds the label, checks that its value fits the image and copies the
    // image bytes into both value buffers. False (Addr -1) otherwise.
    bool locateconfigparam(int index, std::string* message = nullptr);
    // The text of the form edit of that name, code page 1250; nothing when
    // there is no such edit.
    using EditorText = std::function<std::optional<std::string>(const std::string& name)>;
    void syncconfigeditors(const EditorText& editorText);
    void encodehashkey(const common::tcplink::KeyTable& key);
    // Every entry back to zeros and empty texts.
    void clear();

    // Copies each located value over its label (entries 1..100, up to the
    // first unused one). A value that would not fit is refused with a message.
    void writeValues(std::vector<std::string>& messages);
    // Pads with 0xFF to a multiple of 16 bytes.
    void pad();
    // The image bytes (ImageLength of them).
    std::span<const std::uint8_t> bytes() const { return {buffer.data(), ImageLength}; }
};

// Intel HEX of `data`: 16-byte data records, an extended linear address
// record after every 64 KB, the end record; CR LF after each.
std::string intelHex(std::span<const std::uint8_t> data);

} // namespace nodeplan::image

namespace nodeplan::image {

// Copies comp_ethernet.bin, Linkora.bin and comp_eth.cfg from the program
// folder into the base directory where they are missing. Returns the errors.
std::vector<std::string> installTemplates(const std::filesystem::path& base,
                                          const std::filesystem::path& programFolder);

} // namespace nodeplan::image
