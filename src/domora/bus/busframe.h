#pragma once
// The frames of the serial bus, as pure functions.
//
// A command buffer, as callers build it: [L][adrh][adrl][payload], L being
// the index of its last byte. On the wire it travels in bus form
// [L-2][adrh][adrl][payload], or, with the hub framing and address
// insertion, in hub form [L+2][adrh][adrl][FE][FE][payload].
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/statusrecord.h"

namespace domora::bus {

using Bytes = std::vector<std::uint8_t>;
using Event5 = std::array<std::uint8_t, 5>;

constexpr std::uint8_t HubMark = 0xFE;
constexpr std::size_t MaxRx = 65555; // a receive buffer is cut to this size

// Command bytes of the binary frames a device sends (the byte after its address).
constexpr std::uint8_t RxStatus = common::statusrecord::STATUS_COMMAND; // status record
constexpr std::uint8_t RxIrCapture = 'r';                               // infrared capture
constexpr std::uint8_t RxRadioCode = 14;                                // radio code learnt
constexpr std::uint8_t RxEepromBank0 = 8;                               // EEPROM bank 0 read; banks 1 to 3 follow
constexpr std::uint8_t RxEepromBank4 = 12;                              // EEPROM bank 4 read, the last
constexpr std::uint8_t RxBluetooth = 254;                               // Bluetooth command texts

constexpr std::uint8_t ExternHigh = 55; // address high byte of every external device

// Bytes of a std::string (code page 1250 text) and back.
Bytes bytesOf(std::string_view text);
std::string textOf(std::span<const std::uint8_t> bytes);

// The frame that a command buffer names: its first L+1 bytes. nullopt when
// the buffer is shorter than that or L < 2.
std::optional<std::span<const std::uint8_t>> commandFrame(std::span<const std::uint8_t> cmd);

// Bus form of a valid command buffer.
Bytes busForm(std::span<const std::uint8_t> cmd);
// Hub form of a valid command buffer; past 255 bytes cut to 254 with count
// byte 253.
Bytes hubForm(std::span<const std::uint8_t> cmd);
// The longest frame the hub form carries whole, and whether it carries the
// command buffer `cmd` (L + 3 bytes) whole.
constexpr std::size_t HubFrameMax = 255;
constexpr bool hubFormFits(std::size_t last) { return last + 3 <= HubFrameMax; }

// The copy kept for the echo comparison: on the plain bus the frame without
// its count byte; with the hub framing the whole frame with bytes 1-2 and
// 3-4 swapped, so a frame with the hub marker keeps it at 1-2.
Bytes sentCopy(std::span<const std::uint8_t> wire, bool hubFraming);
bool isHubFormCopy(std::span<const std::uint8_t> sent);

// True when `rx` (address at `offset`) repeats the payload of the last frame
// written (`sent`, `written` bytes on the wire).
bool echoMatches(std::span<const std::uint8_t> sent, std::size_t written, std::span<const std::uint8_t> rx,
                 bool hubFraming, int offset);

// Relay frame: byte 0 is 26 and byte 5 "b" or "f".
bool isRelayFrame(std::span<const std::uint8_t> rx);

// Command buffers built for the writers.
// Text command: [n+2][h][l][text], with the hub framing [n+4][h][l][FE][FE][text].
// nullopt when the count does not fit in one byte.
std::optional<Bytes> textCommand(std::uint8_t h, std::uint8_t l, std::string_view text, bool hubFraming);
// The confirmation: 02 h l "OK" on the bus, 04 h l FE FE "OK" in hub form,
// as the command buffer handed to Write_rs232.
Bytes confirmation(std::uint8_t h, std::uint8_t l, bool hubForm);
// "eEV" and the five event bytes.
Bytes eventCommand(std::uint8_t h, std::uint8_t l, const Event5& event, bool hubFraming);

// The PC clock as the set-time frame reads it.
struct ClockReading {
    int year = 2000, month = 1, day = 1; // month 1..12
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 0; // 0 = Sunday .. 6 = Saturday
};
ClockReading readClock(); // the local time now
// "c", T, "-", "-", T, 0 with L = 22 (bus) or 20 (hub framing).
Bytes setTimeCommand(std::uint8_t h, std::uint8_t l, const ClockReading& now, bool hubFraming);

// Decimal numbers each preceded by a blank, as the debug lines show bytes.
std::string decimalList(std::span<const std::uint8_t> bytes);

} // namespace domora::bus
