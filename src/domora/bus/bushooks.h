#pragma once
// What the serial bus needs from the rest of domora, as hooks the program
// wires at start. Every hook has a harmless default, so the bus runs (and
// tests run it) with nothing wired. Hooks are called on the comm thread's
// reader (timers, flash acknowledgements), on its dispatch thread (status,
// names, aliases, queue), and on the caller's thread of the command link.
// A hook that touches GUI objects must hand the work to the GUI thread and
// must not wait for it while domora shuts down.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "domora/core/messages.h"

namespace domora {

// The timers of the main and configuration forms that the bus switches.
enum class BusTimer { AutoQuery, SendCfg, TimeOut, AfterRestart, SmsTimer, EepromRead };

enum class TimerMode {
    Stop,             // stop; a non-zero interval is set and the timer stays stopped
    Start,            // set a non-zero interval (a running timer restarts) and start
    RestartIfRunning, // only when running: set the interval, which restarts it
    StartIfStopped,   // only when stopped: set the interval and start
};

struct DeviceName {
    std::string name;
    std::string type; // "Zonar" (zns) or "Alarm" (alrm)
};

struct AliasText {
    std::string shortcommand;
    std::string longcommand;
    LineColor color = LineColor::Black;
};

struct BusHooks {
    // --- timers (Part of the main and configuration forms) ---
    std::function<void(BusTimer, TimerMode, int intervalMs)> timer = [](BusTimer, TimerMode, int) {};

    // --- device registry ---
    // The registry name of (h, l): the `zns` entries 0..zonar_max-1 first,
    // then the `alrm` entries; nullopt when neither has it.
    std::function<std::optional<DeviceName>(std::uint8_t h, std::uint8_t l)> deviceName =
        [](std::uint8_t, std::uint8_t) { return std::optional<DeviceName>{}; };
    // The alias of a command word for a device type (case-insensitive match
    // of type and command in the alias table); nullopt shows the word itself.
    std::function<std::optional<AliasText>(const std::string& devtype, const std::string& command)> alias =
        [](const std::string&, const std::string&) { return std::optional<AliasText>{}; };

    // --- status and other binary answers (buffer, offset of the address) ---
    // set_zn: a bus status buffer; dontCheck is DontCheckBuffer for this frame.
    std::function<void(std::span<const std::uint8_t>, int offset, bool dontCheck)> statusFrame =
        [](std::span<const std::uint8_t>, int, bool) {};
    // broadcastudp: relay of a status buffer as received.
    std::function<void(std::span<const std::uint8_t>)> broadcastStatus = [](std::span<const std::uint8_t>) {};
    // ired: infrared capture ("r").
    std::function<void(std::span<const std::uint8_t>, int offset)> irCapture = [](std::span<const std::uint8_t>, int) {};
    // learnrf: radio code (command byte 14).
    std::function<void(std::span<const std::uint8_t>, int offset)> radioCode = [](std::span<const std::uint8_t>, int) {};
    // EEPROM bank 0..4 (command bytes 8..12): the configuration form chooses
    // read_eeprom or Read_EepromProfiles (disablekeeloqdet) and its timers.
    std::function<void(std::span<const std::uint8_t>, int offset, int bank)> eepromBank =
        [](std::span<const std::uint8_t>, int, int) {};

    // --- event queue ---
    // "lEXEC" from (h, l): completes the direct event awaiting that device's
    // confirmation (its file is deleted, autoquerycnter lowered when above
    // 0); returns its `evntname` (shown by the caller), "" when none awaited.
    std::function<std::string(std::uint8_t h, std::uint8_t l)> takeExecutedEvent = [](std::uint8_t, std::uint8_t) {
        return std::string();
    };
    // "lEXEC" from (h, l): when it is registry entry i of 0..zonar_max-1, set
    // current_device to the entry before it (the last for the first) and
    // clear extern_notroom.
    std::function<void(std::uint8_t h, std::uint8_t l)> pollDeviceNext = [](std::uint8_t, std::uint8_t) {};
    // execeventextern: remember the direct-event file awaiting "lEXEC" and
    // its event name (`autoexec`, `evntname`).
    std::function<void(const std::string& file, const std::string& name)> setAutoExec =
        [](const std::string&, const std::string&) {};

    // --- alarms and SMS ("lZONE-n") ---
    // When wasalarm is set and alarmextender is 0: clear wasalarm, return true.
    std::function<bool()> revokeAlarm = [] { return false; };
    std::function<std::string(int zone)> zoneName = [](int) { return std::string(); };
    std::function<void(const std::string& number, const std::string& text)> createsms =
        [](const std::string&, const std::string&) {};

    // --- media player ("ired-n") ---
    std::function<void(int code)> runWinamp = [](int) {};

    // --- hub link in a transparent mode ---
    std::function<bool()> tcpGatewayEnabled = [] { return false; };
    // SendViaTcp: false when the link could not take the bytes.
    std::function<bool(std::span<const std::uint8_t>)> sendViaTcp = [](std::span<const std::uint8_t>) { return false; };
};

} // namespace domora
