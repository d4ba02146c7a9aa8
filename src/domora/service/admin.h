#pragma once
// What the administration forms send, without widgets: the address change,
// the transparent serial mode, the extender commands and image, the
// external controller's radio settings and the encoder programming.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace domora::admin {

using Bytes = std::vector<std::uint8_t>;

// The speeds and parities of the transparent mode, in their list order.
const std::vector<std::string>& speeds();
const std::vector<std::string>& parities();
// 0xF8, speed / 1200, 0xF8, speed / 1200, parity byte; nullopt for a speed
// that is not one of the list. The parity byte is the list position, at
// least 1 ("None" and "Even" both send 1); unknown parity counts as 0.
std::optional<std::string> transparentCommand(const std::string& speed, const std::string& parity);
// The command buffer of the address change to (target) giving it (newH, newL).
Bytes addressChangeFrame(std::uint8_t targetH, std::uint8_t targetL, std::uint8_t newH, std::uint8_t newL);
// 0xF7, "a" + position (0..4), "eCLR": to the external controller (2, 1).
std::string clearExtenderCommand(int position);
// The key box padded with "0" to 8 characters (an empty box stays empty).
std::string paddedKey(const std::string& key);
// The mode byte: 128 for direct motor control, plus the encoder kind's low four bits.
std::uint8_t modeByte(bool direct, int encoderKind);
// The external controller's settings block (255 bytes, to (2, 1)).
Bytes externalSettingsFrame(const std::string& key, std::uint8_t mode);
// The encoder programming command buffer (to (2, 1)).
Bytes encoderFrame(int serial, int encoderKind);

// The extender's processor type: line 1 of "devices aliases/85-<n>.prc",
// else "18F4523".
std::string processorType(const std::filesystem::path& base, int n);
// "snx<variant>_<type>.bin" in the base directory; variant "" (SX) or "io" (SX2).
std::filesystem::path extenderImage(const std::filesystem::path& base, const std::string& variant,
                                    const std::string& type);

} // namespace domora::admin
