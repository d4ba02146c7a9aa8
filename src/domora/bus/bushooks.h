#pragma once
// What the serial bus needs from the rest of domora, as hooks the program
// wires at start. An unset hook says so in the results window and returns
// nothing (false, "", no name), so the bus runs (and tests run it) with
// nothing wired. Hooks are called on the comm thread's reader (timers,
// flash acknowledgements), on its dispatch thread (status, names, aliases,
// queue), and on the caller's thread of the command link.
// A hook that touches GUI objects must hand the work to the GUI thread and
// must not wait for it while domora shuts down.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "domora/core/hook.h"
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
    // --- timers of the main and configuration forms ---
    Hook<void(BusTimer, TimerMode, int intervalMs)> timer{"bus timers"};

    // --- device registry ---
    // The registry name of (h, l): the `zns` entries 0..zonar_max-1 first,
    // then the `alrm` entries; nullopt when neither has it.
    Hook<std::optional<DeviceName>(std::uint8_t h, std::uint8_t l)> deviceName{"device names"};
    // The alias of a command word for a device type (case-insensitive match
    // of type and command in the alias table); nullopt shows the word itself.
    Hook<std::optional<AliasText>(const std::string& devtype, const std::string& command)> alias{"command aliases"};

    // --- status and other binary answers (buffer, offset of the address) ---
    // set_zn ("set zonar"): a bus status buffer; dontCheck is
    // DontCheckBuffer for this frame.
    Hook<void(std::span<const std::uint8_t>, int offset, bool dontCheck)> statusFrame{"status decoder"};
    // broadcastudp: relay of a status buffer as received.
    Hook<void(std::span<const std::uint8_t>)> broadcastStatus{"status relay"};
    // ired: infrared capture ("r").
    Hook<void(std::span<const std::uint8_t>, int offset)> irCapture{"infrared capture"};
    // learnrf: radio code (command byte 14).
    Hook<void(std::span<const std::uint8_t>, int offset)> radioCode{"radio code learning"};
    // EEPROM bank 0..4 (command bytes 8..12): the configuration form chooses
    // read_eeprom or Read_EepromProfiles (disablekeeloqdet) and its timers.
    Hook<void(std::span<const std::uint8_t>, int offset, int bank)> eepromBank{"EEPROM reading"};

    // --- event queue ---
    // "lEXEC" from (h, l): completes the direct event awaiting that device's
    // confirmation (its file is deleted, autoquerycnter lowered when above
    // 0); returns its `evntname` (shown by the caller), "" when none awaited.
    Hook<std::string(std::uint8_t h, std::uint8_t l)> takeExecutedEvent{"event confirmation"};
    // "lEXEC" from (h, l): when it is registry entry i of 0..zonar_max-1, set
    // current_device to the entry before it (the last for the first) and
    // clear extern_notroom (the external controller's turn was not taken).
    Hook<void(std::uint8_t h, std::uint8_t l)> pollDeviceNext{"polling order"};
    // execeventextern: remember the direct-event file awaiting "lEXEC" and
    // its event name (`autoexec`, `evntname`).
    Hook<void(const std::string& file, const std::string& name)> setAutoExec{"external device events"};

    // --- alarms and SMS ("lZONE-n") ---
    // When wasalarm is set and alarmextender is 0: clear wasalarm, return true.
    Hook<bool()> revokeAlarm{"alarm revocation"};
    Hook<std::string(int zone)> zoneName{"zone names"};
    Hook<void(const std::string& number, const std::string& text)> createsms{"SMS"};

    // --- media player ("ired-n"; the player was Winamp) ---
    Hook<void(int code)> runWinamp{"media player control"};

    // --- hub link in a transparent mode ---
    Hook<bool()> tcpGatewayEnabled{"hub link"};
    // SendViaTcp: false when the link could not take the bytes.
    Hook<bool(std::span<const std::uint8_t>)> sendViaTcp{"hub link"};

    // Every hook with its member name, in declaration order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        each(*this, visit);
    }
    template <class Visit>
    void forEach(Visit&& visit) {
        each(*this, visit);
    }

private:
    template <class Self, class Visit>
    static void each(Self& h, Visit& visit) {
        visit("timer", h.timer);
        visit("deviceName", h.deviceName);
        visit("alias", h.alias);
        visit("statusFrame", h.statusFrame);
        visit("broadcastStatus", h.broadcastStatus);
        visit("irCapture", h.irCapture);
        visit("radioCode", h.radioCode);
        visit("eepromBank", h.eepromBank);
        visit("takeExecutedEvent", h.takeExecutedEvent);
        visit("pollDeviceNext", h.pollDeviceNext);
        visit("setAutoExec", h.setAutoExec);
        visit("revokeAlarm", h.revokeAlarm);
        visit("zoneName", h.zoneName);
        visit("createsms", h.createsms);
        visit("runWinamp", h.runWinamp);
        visit("tcpGatewayEnabled", h.tcpGatewayEnabled);
        visit("sendViaTcp", h.sendViaTcp);
    }
};

// A hook added above and not to forEach fails here.
static_assert(sizeof(BusHooks) == 17 * sizeof(Hook<void()>));

} // namespace domora
