/*
 * Turns a receive buffer into actions: it reads the sender's address, looks up its name, and sorts
 * what follows into binary answers and zero-terminated text commands. A binary answer ends the
 * decoding of its buffer, while text commands are taken one after another, logged under their
 * alias and matched to a sound clip. The steps pass the current address, name and command to one
 * another through d_, so decode() holds the mutex from start to finish. Within a text frame the
 * order matters: the name selects the alias, and name and alias together select the clip.
 * Bluetooth text becomes command files, and extern notices go out through the link.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/bus/dispatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/bus/codec.h"
#include "domora/core/messages.h"

namespace domora {
namespace {

// Reading past the end yields 0, so a truncated buffer needs no length check at the caller. A
// missing command byte therefore reads as 0, which isBinaryFrame takes as binary.
std::uint8_t at(std::span<const std::uint8_t> b, std::size_t i) { return i < b.size() ? b[i] : 0; }

// The word must fit both before `end`, the caller's logical limit, and inside the buffer itself;
// the second test keeps std::equal from reading beyond the span.
bool startsAt(std::span<const std::uint8_t> b, std::size_t pos, std::size_t end, std::string_view word) {
    if (pos + word.size() > end || pos + word.size() > b.size()) return false;
    return std::equal(word.begin(), word.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                      [](char w, std::uint8_t c) { return static_cast<std::uint8_t>(w) == c; });
}

// A line for an event file: control characters dropped, so the text stays
// one line and cannot smuggle a second one in.
std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

// Folds byte by byte in code page 1250, not UTF-8. The clip table's keys and its lookups both pass
// through here, so they match whatever case the names are written in.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(common::upperCp1250(static_cast<unsigned char>(c)));
    return s;
}

bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    return common::fsx::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace

// Decides by the first command byte, then by a few whole words that start like text but are
// handled as binary. For example 'A' and '5' are binary at once, while 'l' is text unless "lExt"
// or "lRecu" follows. A new text command must not start with one of the listed characters, or it
// will never reach textFrame.
bool isBinaryFrame(std::span<const std::uint8_t> buf, std::size_t cmdPos, std::size_t textEnd) {
    const std::uint8_t c = at(buf, cmdPos);
    if (c < 20 || c > 'z') return true;
    if (std::string_view("TUajpqrstuwx").find(static_cast<char>(c)) != std::string_view::npos) return true;
    if ((c >= '0' && c <= ':') || (c >= 'A' && c <= 'L')) return true;
    for (std::string_view w : {"eEV", "lExt", "lRecu"})
        if (startsAt(buf, cmdPos, textEnd, w)) return true;
    return false;
}

// An empty `clock` falls back to the steady clock, which does not jump when the system time is
// set. The Bluetooth pause is measured with it.
Dispatcher::Dispatcher(const Globals& globals, BusHooks& hooks, CmdLink& link, BusWriter& writer, Clock clock)
    : g_(globals), hooks_(hooks), link_(link), writer_(writer),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void Dispatcher::decode(const RxFrame& frame) { decode(frame.bytes, frame.offset, frame.dontCheck, frame.echoHandled); }

void Dispatcher::decode(std::span<const std::uint8_t> buffer, int offset, bool dontCheck, bool echoHandled) {
    // The hooks run with this lock held, so a last() call from another thread waits until the
    // whole buffer is done.
    std::lock_guard lock(mx_);
    // Dropping the cached listing makes clips added since the previous buffer visible to this one.
    clipDirs_.reset();
    try {
        // Bytes beyond MaxRx are ignored and a negative offset counts as 0, which keeps the
        // conversion to size_t in decodeLocked from wrapping. An exception gives up the rest of
        // this buffer only; the next one is decoded as usual.
        decodeLocked(buffer.first(std::min(buffer.size(), bus::MaxRx)), std::max(offset, 0), dontCheck, echoHandled);
    } catch (const std::exception& e) {
        admem(std::string("Error decoding buffer: ") + common::errorText(e), LineColor::Red);
    }
}

// Returns a copy made under the lock, so the address, name and command in it belong together.
LastFrame Dispatcher::last() const {
    std::lock_guard lock(mx_);
    return d_;
}

// The fallback goes in first, so an unlisted device, or a lookup that throws, leaves a usable name
// such as "(5,7)" with type "all". decodeLocked recognises unlisted devices by the "(" in that
// name.
void Dispatcher::getname() {
    char def[32];
    std::snprintf(def, sizeof def, "(%d,%d)", d_.d_adrh, d_.d_adrl);
    d_.d_devname = def;
    d_.d_devtype = "all";
    try {
        if (auto n = hooks_.deviceName(d_.d_adrh, d_.d_adrl)) {
            d_.d_devname = n->name;
            d_.d_devtype = n->type;
        }
    } catch (const std::exception& e) {
        admem(std::string("Error getting name: ") + e.what(), LineColor::Red);
    }
}

// Worked example with offset 0: the bytes 5, 7, "lEXEC", 0 give start 0, address (5,7), cmdPos 2
// and end 7, so the command text is "lEXEC". With offset T, the address and the command sit T
// bytes further on, counted from the first nonzero byte.
void Dispatcher::decodeLocked(std::span<const std::uint8_t> buf, int offset, bool dontCheck, bool echoHandled) {
    const auto T = static_cast<std::size_t>(offset);
    const std::size_t n = buf.size();
    const std::size_t textEnd = std::find(buf.begin(), buf.end(), 0) - buf.begin();
    // A binary answer settles the echo; the comm thread's reader already did
    // that for its buffers, and doing it again here could cancel the echo
    // awaited by a newer command.
    auto clearEcho = [&] {
        if (!echoHandled) writer_.clearWasSend();
    };
    std::size_t p = 0;
    while (p < n) {
        while (p < n && buf[p] == 0) ++p;
        if (p >= n) break;
        const std::size_t start = p;
        d_.d_adrh = at(buf, start + T);
        d_.d_adrl = at(buf, start + T + 1);
        getname();
        const std::size_t cmdPos = start + T + 2;
        const std::uint8_t cmd = at(buf, cmdPos);
        if (!g_.admins && d_.d_devname.find('(') != std::string::npos &&
            d_.d_devname.find("55,55") == std::string::npos) {
            // A device the registry does not list stays hidden, but its
            // "lEXEC" still settles the request sent to it: else the queue
            // sends it again and again.
            if (!isBinaryFrame(buf, cmdPos, textEnd)) {
                // The length test comes before the string_view is built, because cmdPos may lie
                // beyond `end` in a short frame.
                std::size_t end = start;
                while (end < n && buf[end] != 0) ++end;
                const auto* b = reinterpret_cast<const char*>(buf.data());
                if (end - start > T + 3 && std::string_view(b + cmdPos, b + end) == "lEXEC") {
                    d_.d_command = "lEXEC";
                    lexec();
                }
            }
            // Leaves the buffer altogether, so frames behind the one from a hidden device are not
            // decoded either.
            return;
        }

        if (isBinaryFrame(buf, cmdPos, textEnd)) {
            if (cmd == bus::RxStatus) {
                clearEcho();
                hooks_.broadcastStatus(buf);
                hooks_.statusFrame(buf, offset, dontCheck);
            } else if (cmd == bus::RxIrCapture) {
                clearEcho();
                hooks_.irCapture(buf, offset);
            } else if (cmd == bus::RxRadioCode) {
                clearEcho();
                hooks_.radioCode(buf, offset);
            } else if (cmd >= bus::RxEepromBank0 && cmd <= bus::RxEepromBank4) {
                clearEcho();
                // The bank is passed as the distance from RxEepromBank0, which itself gives 0.
                hooks_.eepromBank(buf, offset, cmd - bus::RxEepromBank0);
            } else if (cmd == bus::RxBluetooth) {
                bluetooth(buf, cmdPos + 1);
            } else if (startsAt(buf, cmdPos, n, "lExt")) {
                externNotice(buf, cmdPos);
            }
            // A binary payload may contain zeros, so there is no telling where a following frame
            // would start; the rest of the buffer belongs to this one.
            return;
        }

        std::size_t end = start;
        while (end < n && buf[end] != 0) ++end;
        p = end;
        // The text needs at least two characters: with T = 0 a one-character command gives end -
        // start = 3 and is skipped. The same test guarantees cmdPos < end for the string built
        // below.
        if (end - start > T + 3) {
            const auto* b = reinterpret_cast<const char*>(buf.data());
            textFrame(std::string(b + cmdPos, b + end));
        }
    }
}

// The tests are independent, so one command can trigger several actions. "ired-" may stand
// anywhere in the text, whereas "lZONE-" must open it. writeAliasCmd has to precede soundClip,
// which builds its file names from d_shortcommand.
void Dispatcher::textFrame(const std::string& command) {
    d_.d_command = command;
    if (command == "lEXEC") lexec();
    if (command.rfind("lZONE-", 0) == 0) zoneChange(command);
    if (const auto at = command.find("ired-"); at != std::string::npos)
        hooks_.runWinamp(common::chkint(std::string_view(command).substr(at + 5), 0, 65535, 0));
    writeAliasCmd();
    soundClip();
}

// Also called straight from decodeLocked for hidden devices, so it relies on the address in d_ and
// not on the alias fields. The timer is stopped before the device is queued and started
// afterwards, so its interval runs anew from this answer. That happens even when no event name
// comes back.
void Dispatcher::lexec() {
    const std::string name = hooks_.takeExecutedEvent(d_.d_adrh, d_.d_adrl);
    if (!name.empty()) admem(name);
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Stop, 0);
    hooks_.pollDeviceNext(d_.d_adrh, d_.d_adrl);
    const bool secu = upper(name).find("SECU") != std::string::npos;
    hooks_.timer(BusTimer::AutoQuery, TimerMode::Start, secu ? g_.iv.OTHER_RECEPTION : g_.iv.SECU_RECEPTION);
}

// The text after "lZONE-" is the zone, so "lZONE-7" passes "7" on. The cancellation message goes
// to smsreports only if revokeAlarm() returns true; the zone message goes to smsadmins either way.
// The timer starts after the messages have been created.
void Dispatcher::zoneChange(const std::string& command) {
    const int zone = common::chkint(std::string_view(command).substr(6), 0, 40, 0);
    if (hooks_.revokeAlarm())
        for (const auto& number : g_.smsreports) hooks_.createsms(number, "Odwolanie Alarmu.");
    const std::string text = hooks_.zoneName(zone) + " -> Zmiana Zabezpieczen.";
    for (const auto& number : g_.smsadmins) hooks_.createsms(number, text);
    hooks_.timer(BusTimer::SmsTimer, TimerMode::Start, 4000);
}

// The raw command and black are set first, so a command without an alias is logged as received and
// no values from the previous frame linger.
void Dispatcher::writeAliasCmd() {
    d_.d_shortcommand = d_.d_command;
    d_.d_longcommand = d_.d_command;
    d_.d_color = LineColor::Black;
    if (auto a = hooks_.alias(d_.d_devtype, d_.d_command)) {
        d_.d_shortcommand = a->shortcommand;
        d_.d_longcommand = a->longcommand;
        d_.d_color = a->color;
    }
    admem(printable(d_.d_devname + " ->    " + d_.d_longcommand), d_.d_color);
}

// With device "Hall", short command "open" and extension ".wav", "Hall (open).wav" is looked for
// first and copied as "Hall-open.wav"; failing that, "open.wav" is copied under its own name. An
// existing target is overwritten, and a failed copy goes unreported.
void Dispatcher::soundClip() {
    // The clip folders are looked up once per buffer.
    if (!clipDirs_) {
        const std::filesystem::path base = common::systemPath(g_.path);
        ClipDirs d;
        d.audios = common::findCaseInsensitive(base, "audios");
        d.toPlay = common::findCaseInsensitive(base, "audio to play");
        std::error_code ec;
        d.present = common::fsx::is_directory(d.audios, ec);
        if (d.present) {
            // One listing per buffer; the first spelling in name order wins.
            for (const common::ListedName& name : common::listSorted(d.audios))
                d.clips.emplace(upper(name.text), name.disk);
        }
        clipDirs_ = std::move(d);
    }
    if (!clipDirs_->present) return;
    // Both names come from the device and the alias table: they must stay
    // inside their folders.
    const std::string own = d_.d_devname + " (" + d_.d_shortcommand + ")" + g_.audioext;
    const std::string plain = d_.d_shortcommand + g_.audioext;
    auto clip = [&](const std::string& name) -> std::optional<std::filesystem::path> {
        if (!common::isSafeName(name)) return std::nullopt;
        const auto it = clipDirs_->clips.find(upper(name));
        if (it == clipDirs_->clips.end()) return std::nullopt;
        return common::partPath(clipDirs_->audios, it->second);
    };
    if (auto file = clip(own)) {
        const std::string target = d_.d_devname + "-" + d_.d_shortcommand + g_.audioext;
        if (common::isSafeName(target)) copyFile(*file, common::textPath(clipDirs_->toPlay, target));
    } else if (auto file2 = clip(plain)) {
        copyFile(*file2, common::textPath(clipDirs_->toPlay, plain));
    }
}

// Commands end with the three bytes ';', ' ' and tab; trailing text without them is discarded. The
// pause is checked once on entry, so several commands in one frame are all accepted. Frames during
// the pause are ignored yet still prolong it: after frames at 0 s and 3 s, commands are accepted
// again from 8 s.
void Dispatcher::bluetooth(std::span<const std::uint8_t> buf, std::size_t dataStart) {
    const bool disabled = bluetoothDisabled_ && clock_() < bluetoothUntil_;
    std::string command;
    std::size_t i = dataStart;
    while (i < buf.size() && buf[i] != 0) {
        if (i + 2 < buf.size() && buf[i] == ';' && buf[i + 1] == ' ' && buf[i + 2] == '\t') {
            const std::string line = oneLine(command);
            if (!disabled && !line.empty()) {
                admem("BlueTooth command: " + printable(line));
                const std::time_t t = std::time(nullptr);
                std::tm tm{};
                localtime_r(&t, &tm);
                // The position `i` keeps the names of several commands in one frame apart, since
                // they usually share the same second.
                const std::string name =
                    "bt-" + common::getfilename(common::fileDateTime(tm)) + "_" + std::to_string(i) + ".run";
                const auto folder = common::findCaseInsensitive(common::systemPath(g_.path), "emails");
                if (auto r = common::replaceFileAtomically(common::partPath(folder, name), line + "\r\n", common::Durability::Durable);
                    !r)
                    admem("Cannot write the Bluetooth command file " + name + ": " + r.error, LineColor::Red);
            }
            command.clear();
            i += 3;
            continue;
        }
        command += static_cast<char>(buf[i]);
        ++i;
    }
    bluetoothDisabled_ = true;
    bluetoothUntil_ = clock_() + std::chrono::seconds(5);
}

// Example: "lExt-12-O-3-1" gives address 12, SETOUTPUT, port 3 and state 1, and the event carries
// that state three times. Missing fields read as empty text, so "lExt-12-I-4" still sends an
// event, with state 255.
void Dispatcher::externNotice(std::span<const std::uint8_t> buf, std::size_t cmdPos) {
    const std::size_t textEnd = std::find(buf.begin(), buf.end(), 0) - buf.begin();
    const auto* b = reinterpret_cast<const char*>(buf.data());
    admem(printable(std::string_view(b, textEnd)));
    // The parts are read from the command word on: address bytes may hold "-".
    const std::string_view text(b + std::min(cmdPos, textEnd), textEnd - std::min(cmdPos, textEnd));
    const auto parts = common::splitOn(text, '-');
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    const int address = common::chkint(part(1), 0, 255, 255);
    // 255 doubles as the fallback handed to chkint, so no event is sent to that address.
    if (address == 255) return;
    const std::string_view letter = part(2);
    const int code = letter.rfind("O", 0) == 0   ? codec::SETOUTPUT
                     : letter.rfind("I", 0) == 0 ? codec::SENDIR
                                                 : codec::COMMANDIGNORE;
    const int port = common::chkint(part(3), 0, 255, 255);
    const std::string_view s = part(4);
    const int state = s.rfind("0", 0) == 0 ? 0 : s.rfind("1", 0) == 0 ? 1 : s.rfind("n", 0) == 0 ? 2 : 255;
    const auto st = static_cast<std::uint8_t>(state);
    link_.execeventextern(bus::ExternHigh, static_cast<std::uint8_t>(address),
                          {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(port), st, st, st});
}

} // namespace domora
