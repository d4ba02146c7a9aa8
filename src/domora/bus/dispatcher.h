#pragma once
// The received-frame dispatcher: splits a receive buffer into frames, names
// the sender, routes binary answers and acts on text answers. Runs on the
// comm thread's dispatch thread for serial buffers and on the GUI thread for
// hub-link buffers; calls from the two are serialised here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <span>
#include <string>

#include "domora/bus/bushooks.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/core/globals.h"

namespace domora {

// The state of the last frame handled (the d_ fields).
struct LastFrame {
    std::uint8_t d_adrh = 0, d_adrl = 0;
    std::string d_devname, d_devtype, d_command;
    std::string d_shortcommand, d_longcommand;
    LineColor d_color = LineColor::Black;
};

class Dispatcher {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // All references must outlive the object.
    Dispatcher(const Globals& globals, BusHooks& hooks, CmdLink& link, BusWriter& writer, Clock clock = {});

    // comm.DecodeMessageBuff on one receive buffer.
    void decode(const RxFrame& frame);
    void decode(std::span<const std::uint8_t> buffer, int offset, bool dontCheck, bool echoHandled);

    LastFrame last() const;

private:
    void decodeLocked(std::span<const std::uint8_t> buf, int offset, bool dontCheck, bool echoHandled);
    void getname();
    void bluetooth(std::span<const std::uint8_t> buf, std::size_t dataStart);
    void externNotice(std::span<const std::uint8_t> buf, std::size_t cmdPos);
    void textFrame(const std::string& command);
    void lexec();
    void zoneChange(const std::string& command);
    void writeAliasCmd();
    void soundClip();

    const Globals& g_;
    BusHooks& hooks_;
    CmdLink& link_;
    BusWriter& writer_;
    Clock clock_;
    mutable std::mutex mx_;
    LastFrame d_;
    struct ClipDirs {
        std::filesystem::path audios, toPlay;
        bool present = false;
        std::map<std::string, std::string> clips; // upper-case name -> listed bytes
    };
    std::optional<ClipDirs> clipDirs_;
    std::chrono::steady_clock::time_point bluetoothUntil_{};
    bool bluetoothDisabled_ = false;
};

// True when the frame whose command byte is at `cmdPos` is binary (it then
// owns the rest of the buffer). `textEnd` is the buffer's first NUL.
bool isBinaryFrame(std::span<const std::uint8_t> buf, std::size_t cmdPos, std::size_t textEnd);

} // namespace domora
