#pragma once
// The command link: the one path by which domora sends a text command,
// an event or the clock to a bus device, pausing the polling loop while the
// device answers. Runs on its caller's thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "domora/bus/bushooks.h"
#include "domora/bus/busframe.h"
#include "domora/bus/comm.h"
#include "domora/core/globals.h"

namespace domora {

class CmdLink {
public:
    using Clock = std::function<bus::ClockReading()>;

    // All references must outlive the object. `clock` defaults to the local time.
    CmdLink(const Globals& globals, BusHooks& hooks, BusWriter& writer, Clock clock = {});

    // Text command to (h, l); (0, 0) reaches every device. False when nothing
    // was sent (offline, port closed, command too long for one frame).
    bool run_command(std::uint8_t h, std::uint8_t l, std::string_view command);
    // "q"; no echo is awaited.
    void query_device(std::uint8_t h, std::uint8_t l);
    void reset_all_devs();
    void set_time_all_devs();

    // TZonar.execevent: the event frame.
    bool execevent(std::uint8_t h, std::uint8_t l, const bus::Event5& event);
    // The last frame's echo is still awaited: a frame sent now would make
    // the link forget it, and the device waits in vain for its "OK".
    bool awaitingEcho() const { return writer_.awaitingEcho(); }
    // TZonar.settime: the set-time frame; no echo is awaited.
    bool settime(std::uint8_t h, std::uint8_t l);
    // TZonar.execeventextern: writes the direct-event file into "emails/",
    // sends the event and leaves the file to the queue until "lEXEC".
    bool execeventextern(std::uint8_t h, std::uint8_t l, const bus::Event5& event);

private:
    const Globals& g_;
    BusHooks& hooks_;
    BusWriter& writer_;
    Clock clock_;
};

} // namespace domora
