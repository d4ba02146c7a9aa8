/*
 * Sends text commands, events and the clock to bus devices: bus:: helpers build the frame and the
 * BusWriter puts it on the line. Around an exchange the AutoQuery timer is stopped and then
 * started again, so that polling does not cut in. execevent and settime leave that timer alone; a
 * caller that wants it paused does so itself, as execeventextern and set_time_all_devs do.
 */
#include "domora/bus/cmdlink.h"

#include "common/names.h"
#include "domora/bus/codec.h"
#include "domora/core/messages.h"

namespace domora {

// An empty std::function would throw when settime calls it, so bus::readClock takes its place
// here.
CmdLink::CmdLink(const Globals& globals, BusHooks& hooks, BusWriter& writer, Clock clock)
    : g_(globals), hooks_(hooks), writer_(writer), clock_(clock ? std::move(clock) : Clock(bus::readClock)) {}

bool CmdLink::run_command(std::uint8_t h, std::uint8_t l, std::string_view command) {
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Stop, 0);
    const auto cmd = bus::textCommand(h, l, command, g_.hubFraming);
    bool sent = false;
    if (!cmd) {
        admem("Command too long for one frame: " + std::string(command.substr(0, 40)), LineColor::Red);
    } else {
        sent = hooks_.tcpGatewayEnabled() ? writer_.Write_rs232_TCP(*cmd) : writer_.Write_rs232(*cmd);
    }
    // Reached after a refused or failed command too, so that one bad command does not end polling;
    // offline the timer stays stopped.
    if (!g_.offline) hooks_.timer(BusTimer::AutoQuery, TimerMode::Start, g_.iv.QUERY_DEV * 5);
    return sent;
}

void CmdLink::query_device(std::uint8_t h, std::uint8_t l) {
    run_command(h, l, "q");
    writer_.clearWasSend();
}

void CmdLink::reset_all_devs() {
    admem("Reset all devices");
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Stop, 0);
    run_command(0, 0, "eRESET");
}

void CmdLink::set_time_all_devs() {
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Stop, 0);
    settime(0, 0);
    writer_.clearWasSend();
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Start, 1111);
}

bool CmdLink::execevent(std::uint8_t h, std::uint8_t l, const bus::Event5& event) {
    const bus::Bytes cmd = bus::eventCommand(h, l, event, g_.hubFraming);
    return hooks_.tcpGatewayEnabled() ? writer_.write_bin_rs232_TCP(cmd) : writer_.write_bin_rs232(cmd, false);
}

bool CmdLink::settime(std::uint8_t h, std::uint8_t l) {
    if (g_.debugtimer) admem("Setting time");
    // Unlike execevent, no gateway test is made: Comm's write_bin_rs232 picks TCP itself when the
    // gateway is enabled.
    const bool sent = writer_.write_bin_rs232(bus::setTimeCommand(h, l, clock_(), g_.hubFraming), false);
    writer_.clearWasSend();
    return sent;
}

bool CmdLink::execeventextern(std::uint8_t h, std::uint8_t l, const bus::Event5& event) {
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Stop, 0);
    std::string error;
    const auto folder = common::findCaseInsensitive(g_.path, "emails");
    // Written before the frame goes out, so the file is there by the time the device answers; a
    // failed write is reported but does not hold back the event.
    const auto file = codec::writeExternEventFile(folder, h, l, event, &error);
    if (file.empty()) admem("Cannot write the external device event file: " + error, LineColor::Red);
    const bool sent = execevent(h, l, event);
    // Only a frame on the wire awaits the device's "lEXEC"; one that did not
    // go out is a request like any other, sent when the line takes it.
    if (!file.empty() && sent) hooks_.setAutoExec(file.string(), "External Device");
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Start, g_.iv.EMAIL_RUN);
    return sent;
}

} // namespace domora
