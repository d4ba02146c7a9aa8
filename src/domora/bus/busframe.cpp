/*
 * Turns command buffers into the byte sequences sent on the serial bus and recognises what comes
 * back. A builder makes the buffer, commandFrame checks and trims it, and busForm or hubForm
 * recodes it for the wire; both index without checks, so that validation must come first. sentCopy
 * then keeps what echoMatches later compares with received bytes, and both must be given the same
 * framing flag. The functions share no state, and only readClock looks outside its arguments.
 */
#include "domora/bus/busframe.h"

#include <chrono>
#include <ctime>

namespace domora::bus {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The result is a view into the caller's buffer, so it must not outlive it. Bytes after index L
// are ignored.
std::optional<std::span<const std::uint8_t>> commandFrame(std::span<const std::uint8_t> cmd) {
    if (cmd.empty()) return std::nullopt;
    const std::size_t last = cmd[0];
    if (last < 2 || cmd.size() < last + 1) return std::nullopt;
    return cmd.first(last + 1);
}

Bytes busForm(std::span<const std::uint8_t> cmd) {
    Bytes wire(cmd.begin(), cmd.begin() + cmd[0] + 1);
    // L counts the two address bytes, the wire count only the payload: L = 4 with "OK" becomes 2.
    // An L below 2 would wrap.
    wire[0] = static_cast<std::uint8_t>(cmd[0] - 2);
    return wire;
}

Bytes hubForm(std::span<const std::uint8_t> cmd) {
    const std::size_t last = cmd[0];
    Bytes wire;
    wire.reserve(last + 3);
    // For L = 254 this cast wraps to 0; the cut below replaces it with 253.
    wire.push_back(static_cast<std::uint8_t>(last + 2));
    wire.push_back(cmd[1]);
    wire.push_back(cmd[2]);
    wire.push_back(HubMark);
    wire.push_back(HubMark);
    wire.insert(wire.end(), cmd.begin() + 3, cmd.begin() + last + 1);
    // A configuration block (L = 254) fills the hub's frame: its count byte
    // cannot say more, so the frame travels cut to what it can say.
    if (!hubFormFits(last)) {
        wire.resize(254);
        wire[0] = 253;
    }
    return wire;
}

Bytes sentCopy(std::span<const std::uint8_t> wire, bool hubFraming) {
    if (!hubFraming) return Bytes(wire.begin() + (wire.empty() ? 0 : 1), wire.end());
    Bytes copy(wire.begin(), wire.end());
    // Shorter frames have no complete pair of markers to swap and are kept unchanged.
    if (copy.size() >= 5) {
        std::swap(copy[1], copy[3]);
        std::swap(copy[2], copy[4]);
    }
    return copy;
}

bool isHubFormCopy(std::span<const std::uint8_t> sent) {
    return sent.size() >= 3 && sent[1] == HubMark && sent[2] == HubMark;
}

bool echoMatches(std::span<const std::uint8_t> sent, std::size_t written, std::span<const std::uint8_t> rx,
                 bool hubFraming, int offset) {
    // Also keeps size - 1 below from wrapping around when nothing or one byte was written.
    if (written < 2) return false;
    const std::size_t size = written - 1;
    // Beyond their ends both buffers read as zero, as the fixed-size buffers
    // they stand for were cleared.
    auto at = [](std::span<const std::uint8_t> b, std::size_t i) -> std::uint8_t { return i < b.size() ? b[i] : 0; };
    // The plain copy starts with the address, so its payload begins at 2. For "OK", five bytes are
    // written and indexes 2 to 3 compared. The hub copy still has its count byte at 0, and the
    // comparison includes markers and address.
    const std::size_t first = hubFraming ? 1 : 2;
    const std::size_t last = hubFraming ? size : size - 1;
    for (std::size_t i = first; i <= last; ++i) {
        if (at(rx, i + static_cast<std::size_t>(offset)) != at(sent, i)) return false;
    }
    return true;
}

bool isRelayFrame(std::span<const std::uint8_t> rx) {
    return rx.size() > 5 && rx[0] == 26 && (rx[5] == 'b' || rx[5] == 'f');
}

std::optional<Bytes> textCommand(std::uint8_t h, std::uint8_t l, std::string_view text, bool hubFraming) {
    // The text may have at most 253 bytes, or 251 with the markers.
    const std::size_t count = text.size() + (hubFraming ? 4 : 2);
    if (count > 255) return std::nullopt;
    Bytes cmd{static_cast<std::uint8_t>(count), h, l};
    if (hubFraming) {
        cmd.push_back(HubMark);
        cmd.push_back(HubMark);
    }
    cmd.insert(cmd.end(), text.begin(), text.end());
    return cmd;
}

Bytes confirmation(std::uint8_t h, std::uint8_t l, bool hub) { return *textCommand(h, l, "OK", hub); }

Bytes eventCommand(std::uint8_t h, std::uint8_t l, const Event5& event, bool hubFraming) {
    Bytes cmd = *textCommand(h, l, "eEV", hubFraming);
    cmd.insert(cmd.end(), event.begin(), event.end());
    // The count made for "eEV" alone is replaced to include the event: 10, or 12 with the markers.
    cmd[0] = static_cast<std::uint8_t>(cmd.size() - 1);
    return cmd;
}

ClockReading readClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same instant as the seconds, so the two cannot disagree.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    ClockReading c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.millisecond = static_cast<int>(ms);
    c.weekday = tm.tm_wday;
    return c;
}

Bytes setTimeCommand(std::uint8_t h, std::uint8_t l, const ClockReading& now, bool hubFraming) {
    const std::array<std::uint8_t, 8> t{
        static_cast<std::uint8_t>(now.second),      static_cast<std::uint8_t>(now.minute),
        static_cast<std::uint8_t>(now.hour),        static_cast<std::uint8_t>(now.day),
        static_cast<std::uint8_t>(now.weekday + 1), static_cast<std::uint8_t>(now.month),
        static_cast<std::uint8_t>(now.year + 48),   static_cast<std::uint8_t>(now.millisecond * 7 / 1000)};
    Bytes cmd{22, h, l, 'c'};
    cmd.insert(cmd.end(), t.begin(), t.end());
    cmd.push_back('-');
    cmd.push_back('-');
    cmd.insert(cmd.end(), t.begin(), t.end());
    cmd.push_back(0);
    // With the hub framing the count says 20, so the last two bytes stay behind.
    if (hubFraming) cmd[0] = 20;
    return cmd;
}

std::string decimalList(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += ' ';
        out += std::to_string(b);
    }
    return out;
}

} // namespace domora::bus
