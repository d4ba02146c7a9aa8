/*
 * Plays bus devices on a file descriptor. One worker thread, run, collects the PC's bytes,
 * handleBuffer cuts them into frames and handleFrame decides the reaction: uploaded blocks are
 * stored and answered, commands are echoed and carried out after the PC's "OK". Whatever goes out
 * is queued with schedule and written by the worker, so answers and injected frames do not mix on
 * the line. The mutex mx_ guards the state shared with callers; note, schedule, find and dump take
 * it themselves and are called without it, while takeAddress expects it held.
 */
#include "sim.h"

#include "common/statusrecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace bussim {
namespace {

using namespace common::statusrecord;
using Clock = std::chrono::steady_clock;
// Two of these in a row behind the address bytes mark a frame in hub form.
constexpr std::uint8_t Mark = 0xFE;

std::string hexOf(const Bytes& b) {
    std::string s;
    // Room for a space, two hex digits and the closing zero.
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

std::string decOf(const Bytes& b) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) s += (i ? " " : "") + std::to_string(b[i]);
    return s;
}

} // namespace

// Reads one item per line and stops at the first bad one, so a caller gets either a complete
// configuration or nothing. The error pointer may be null.
std::optional<Config> parseConfig(const std::string& text, std::string* error) {
    Config c;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Blank and comment lines count too. Items given as program options are appended to the file's
    // text, so their numbers run on behind its last line.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        // The cut comes before the words are read, so a path after "keys" or "dump" cannot contain
        // a '#' either.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "zonar" || word == "extern") {
            int h = -1, l = -1;
            int len = int(word == "extern" ? RECORD_72.length : RECORD_52.length);
            words >> h >> l;
            // Without a third number the read fails at the end of the line and leaves len at its
            // default; a given length must be one of RECORD_LENGTHS.
            if (!words.fail()) words >> len;
            if (h < 0 || h > 255 || l < 0 || l > 255) return fail("address wanted: " + word + " <h> <l> [length]");
            if (std::none_of(std::begin(RECORD_LENGTHS), std::end(RECORD_LENGTHS),
                             [&](const RecordLength& r) { return int(r.length) == len; }))
                return fail("status length is 52, 122, 72 or 55");
            Device d;
            d.h = static_cast<std::uint8_t>(h);
            d.l = static_cast<std::uint8_t>(l);
            d.kind = word == "extern" ? Kind::Extern : Kind::Zonar;
            d.statusLength = len;
            // Each channel starts at its own value, so channels that get mixed up show: channel 3
            // starts at 630.
            for (int i = 0; i < ADC_CHANNELS; ++i) d.analog[i] = static_cast<std::uint16_t>(600 + 10 * i);
            // One output on gives changeState a bit to move round.
            d.outputs = 0x1;
            c.devices.push_back(d);
        } else if (word == "heating") {
            Device d;
            d.h = HEATING_ADRH;
            d.l = HEATING_ADRL;
            d.kind = Kind::Heating;
            for (int i = 0; i < HEAT_SENSORS; ++i) d.analog[i] = static_cast<std::uint16_t>(590 + 3 * i);
            d.heating = {0, 0x02, 0x29, 0x94, 0x82};
            c.devices.push_back(d);
        } else if (word == "hub") {
            c.hubFraming = true;
        } else if (word == "keys") {
            std::string file;
            // Takes the rest of the line, so the path may contain spaces.
            std::getline(words >> std::ws, file);
            if (file.empty()) return fail("keys <keymaterial.cfg>");
            c.keyFile = file;
        } else if (word == "dump") {
            std::string folder;
            std::getline(words >> std::ws, folder);
            if (folder.empty()) return fail("dump <folder>");
            c.dumpDir = folder;
        } else {
            // The number is checked before the name: an unknown word alone is reported as lacking
            // a number, and only with a number as an unknown item.
            int v = -1;
            words >> v;
            if (words.fail() || v < 0) return fail("number wanted after " + word);
            // Longer prefixes are cut to 16 without an error: 20 becomes 16.
            if (word == "prefix")
                c.prefix = std::min(v, 16);
            else if (word == "echo-delay")
                c.echoDelayMs = v;
            else if (word == "answer-delay")
                c.answerDelayMs = v;
            else if (word == "change-every")
                c.changeEverySec = v;
            else
                return fail("unknown item " + word);
        }
    }
    return c;
}

// Builds the answer to "q" from the device's present values. It takes no lock itself; handleFrame
// holds mx_ around the call, because changeState can alter the device from another thread.
Bytes statusBuffer(const Device& d, int prefix) {
    const std::size_t len = static_cast<std::size_t>(d.statusLength);
    Bytes rec(len, 0);
    rec[ADDRESS_HIGH] = d.h;
    rec[ADDRESS_LOW] = d.l;
    rec[COMMAND] = STATUS_COMMAND;
    // High byte first. A value that does not fit whole is left out, so one layout serves the short
    // and the long records.
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        if (at + 1 < len) {
            rec[at] = static_cast<std::uint8_t>(v >> 8);
            rec[at + 1] = static_cast<std::uint8_t>(v);
        }
    };
    auto put = [&](std::size_t at, std::uint8_t v) {
        if (at < len) rec[at] = v;
    };
    // Low byte first, the reverse of put16: 0x010203 is stored as 03 02 01.
    auto put24 = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 3; ++i) put(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    };
    if (d.kind == Kind::Heating) {
        for (int v = 0; v < HEAT_SENSORS; ++v) put16(HEAT_TEMPS + 2 * std::size_t(v), d.analog[v]);
        put24(HEAT_OUT, d.outputs);
        put(HEAT_PROGRAM, d.program);
        put(HEAT_PROGRAM2, d.program);
        for (std::size_t i = 0; i < d.heating.size(); ++i) put(HEAT_C + i, d.heating[i]);
    } else {
        for (int c = 0; c < ADC_CHANNELS; ++c) put16(STATUS_ADC + 2 * std::size_t(c), d.analog[c]);
        put24(STATUS_OUT, d.outputs);
        put(STATUS_IN, d.inputs);
        put(STATUS_INT, d.fastInputs);
        // The top byte of the outputs has its own place, since put24 carries only bits 0 to 23.
        put(STATUS_OUT25, static_cast<std::uint8_t>(d.outputs >> 24));
        put(STATUS_PROGRAM, d.program);
        if (d.kind == Kind::Extern) {
            put(STATUS_ZONE_PGM, d.zone);
            // Filler that can be recognised by its position: 0x0F before STATUS_SENSIX_A, then
            // ASCII digits by the last digit of the index, so an index ending in 7 holds '7'.
            for (std::size_t i = STATUS_SENSIX_A_ACTIVE; i < EXTERN_RECORD_READ; ++i)
                put(i, static_cast<std::uint8_t>(i < STATUS_SENSIX_A ? 0x0F : 0x30 + i % 10));
        }
    }
    // The record goes out twice; for 52 and 122 bytes the repeat includes
    // the prefix bytes, for 72 and 55 only the record.
    bool repeatsPrefix = false;
    for (const RecordLength& r : RECORD_LENGTHS)
        if (r.length == len) repeatsPrefix = r.repeatsPrefix;
    // With a prefix of 2, a 52-byte record makes 108 bytes when the prefix is repeated and 106
    // when it is not.
    Bytes pre(static_cast<std::size_t>(prefix), 0x7E);
    Bytes out = pre;
    out.insert(out.end(), rec.begin(), rec.end());
    if (repeatsPrefix) out.insert(out.end(), pre.begin(), pre.end());
    out.insert(out.end(), rec.begin(), rec.end());
    return out;
}

// Answers the four-byte request 05 0A 0F n for bank n, 1 to 5. Any other payload gives nullopt,
// which lets handleFrame treat it as a plain command.
std::optional<Bytes> eepromBankAnswer(const Device& d, const Bytes& payload, int prefix) {
    if (payload.size() != 4 || payload[0] != 0x05 || payload[1] != 0x0A || payload[2] != 0x0F || payload[3] < 1 ||
        payload[3] > 5)
        return std::nullopt;
    // Banks start 248 bytes apart but 250 bytes are sent, so the last two also open the next bank.
    // Bank 3 covers 496 to 745 and carries the tag 10; bytes past the device's memory read as
    // 0xFF.
    const std::size_t from = 248 * std::size_t(payload[3] - 1);
    Bytes b(static_cast<std::size_t>(prefix), 0x7E);
    b.insert(b.end(), {d.h, d.l, static_cast<std::uint8_t>(7 + payload[3])});
    for (std::size_t i = from; i < from + 250; ++i) b.push_back(i < d.eeprom.size() ? d.eeprom[i] : 0xFF);
    return b;
}

// Sets up the wake-up descriptor and, when a key file is configured, the scrambler. If that cannot
// be created the reason is logged and the simulator works on; takeBlock then stores firmware bytes
// as they were received.
Simulator::Simulator(Config config, Log log) : cfg_(std::move(config)), log_(std::move(log)) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!cfg_.keyFile.empty()) {
        std::ifstream in(cfg_.keyFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        scrambler_ = common::BusFirmwareScrambler::create(common::KeyMaterial::fromText(text), &error);
        if (!scrambler_) note("keys " + cfg_.keyFile.string() + ": " + error);
    }
}

// The worker polls wakeFd_, so it must have ended before the descriptor is closed. The line's
// descriptor is not closed here; it stays with the caller of start.
Simulator::~Simulator() {
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Everything the worker reads is set before the thread exists, so no lock is needed. The
// descriptor should be non-blocking: write waits for room itself when it meets EAGAIN.
void Simulator::start(int fd) {
    fd_ = fd;
    stopping_ = false;
    if (cfg_.changeEverySec > 0) nextChange_ = Clock::now() + std::chrono::seconds(cfg_.changeEverySec);
    thread_ = std::thread([this] { run(); });
}

// Sets the flag, wakes the worker and waits for its end. A second call finds nothing to join, so
// the destructor may follow an explicit stop. It must not be called from a scheduled action, where
// the thread would join itself.
void Simulator::stop() {
    {
        std::lock_guard lock(mx_);
        stopping_ = true;
    }
    // Without this the worker could sleep in poll with no timeout and not see the flag.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

// Replaces the whole set, including the block counts that takeBlock has been counting down, so
// those start again from the values given.
void Simulator::setFaults(const Faults& f) {
    std::lock_guard lock(mx_);
    faults_ = f;
}

// Queues an action for the worker thread, which runs it without holding mx_, so the action may
// lock, log and schedule more. Callers must not hold mx_ here.
void Simulator::schedule(int delayMs, std::function<void()> action) {
    {
        std::lock_guard lock(mx_);
        timers_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(action));
    }
    // The worker worked out its poll timeout before this timer existed; waking it makes it look at
    // the queue again.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

// Any thread may call this. The bytes are written by the worker, and before start they simply wait
// in the queue.
void Simulator::inject(Bytes bytes) {
    schedule(0, [this, b = std::move(bytes)] {
        note("inject " + hexOf(b));
        write(b);
    });
}

void Simulator::injectSplit(Bytes bytes, int gapMs) {
    schedule(0, [this, b = std::move(bytes), gapMs] {
        note("inject split " + std::to_string(gapMs) + " ms " + hexOf(b));
        writeSplit(b, gapMs);
    });
}

// Prefix, address, text and a closing 0. remoteCommand works out the prefix length from the size
// of an empty frame, so a change to this layout has to be made there too.
Bytes Simulator::textFrame(std::uint8_t h, std::uint8_t l, const std::string& text) const {
    Bytes b(static_cast<std::size_t>(cfg_.prefix), 0x7E);
    b.push_back(h);
    b.push_back(l);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The first byte counts what follows the three leading bytes, 29 - 3 = 26. Bytes without a meaning
// of their own hold their index, so a shifted frame is easy to spot.
Bytes Simulator::relayFrame(char kind, bool hubMarked) const {
    Bytes b(29, 0);
    b[0] = 26;
    b[1] = hubMarked ? Mark : 3;
    b[2] = hubMarked ? Mark : 4;
    b[5] = static_cast<std::uint8_t>(kind);
    for (int i = 6; i < 29; ++i) b[i] = static_cast<std::uint8_t>(i);
    // Has to come after the loop, which would overwrite it with 19.
    b[19] = static_cast<std::uint8_t>(kind);
    return b;
}

// Unlike textFrame it puts no prefix in front. Each command is closed by semicolon, space and tab,
// and one 0 ends the frame: two commands of one letter each make 3 + 4 + 4 + 1 = 12 bytes.
Bytes Simulator::bluetoothFrame(std::uint8_t h, std::uint8_t l, const std::vector<std::string>& commands) const {
    Bytes b{h, l, 254};
    for (const auto& c : commands) {
        b.insert(b.end(), c.begin(), c.end());
        b.push_back(';');
        b.push_back(' ');
        b.push_back('\t');
    }
    b.push_back(0);
    return b;
}

// Moves every device to a new, predictable state. It is called by the worker's timer and directly
// by the "change" command, hence the lock.
void Simulator::changeState() {
    std::lock_guard lock(mx_);
    for (Device& d : cfg_.devices) {
        // Rotates within 24 bits: 0x800000 becomes 1. An empty set would stay empty for good, so
        // it restarts at 1.
        d.outputs = ((d.outputs << 1) | (d.outputs >> 23)) & 0xFFFFFF;
        if (!d.outputs) d.outputs = 1;
        d.inputs = static_cast<std::uint8_t>(d.inputs + 1);
        // Climbs in steps of 7 and drops back to 560 once it has reached 700.
        for (auto& a : d.analog) a = static_cast<std::uint16_t>(a >= 700 ? 560 : a + 7);
        // Runs from 1 to 8: 8 is followed by 1, and a device still at 0 goes to 1 as well.
        d.program = static_cast<std::uint8_t>(d.program % 8 + 1);
        d.zone = static_cast<std::uint8_t>((d.zone + 1) % 4);
        // Counts only the low three bits and keeps the upper five: 0x97 becomes 0x90.
        d.heating[1] = static_cast<std::uint8_t>((d.heating[1] & 0xF8) | ((d.heating[1] + 1) & 7));
    }
}

// Returns a copy, as the other getters do, so the caller can read on while the worker appends.
std::vector<std::string> Simulator::lines() const {
    std::lock_guard lock(mx_);
    return lines_;
}

// True as soon as a line from index `from` on contains the text, including one logged before the
// call. Passing the earlier line count as `from` keeps an old match from counting; false means the
// time ran out.
bool Simulator::waitForLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from) const {
    std::unique_lock lock(mx_);
    return cv_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) return true;
        return false;
    });
}

std::vector<long> Simulator::splitGaps() const {
    std::lock_guard lock(mx_);
    return gaps_;
}

std::vector<Bytes> Simulator::framesFromPc() const {
    std::lock_guard lock(mx_);
    return frames_;
}

std::vector<Simulator::Run> Simulator::runs() const {
    std::lock_guard lock(mx_);
    return runs_;
}

void Simulator::forgetProgrammed() {
    std::lock_guard lock(mx_);
    programmed_.clear();
}

// An address that has received nothing yields an empty record, not an error.
Programmed Simulator::programmed(std::uint8_t h, std::uint8_t l) const {
    std::lock_guard lock(mx_);
    const auto it = programmed_.find({h, l});
    return it == programmed_.end() ? Programmed{} : it->second;
}

// Rewrites the device's files from all it has taken so far; takeBlock calls it after each block it
// answers for, so the files grow with the upload. It works on a copy from programmed, which takes
// mx_, so the lock must be free here.
void Simulator::dump(std::uint8_t h, std::uint8_t l) {
    if (cfg_.dumpDir.empty()) return;
    const Programmed p = programmed(h, l);
    const std::string stem = (cfg_.dumpDir / (std::to_string(h) + "-" + std::to_string(l))).string();
    auto put = [](const std::string& file, const std::uint8_t* data, std::size_t size) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    std::error_code ec;
    std::filesystem::create_directories(cfg_.dumpDir, ec);
    // The tables lie one behind the other in memory, so a single write from the first covers them
    // all; ir and eeprom are written the same way.
    put(stem + ".conf", p.conf[0].data(), sizeof p.conf);
    put(stem + ".ir", p.ir[0].data(), sizeof p.ir);
    put(stem + ".eeprom", p.eeprom[0].data(), sizeof p.eeprom);
    put(stem + ".firmware", p.firmware.data(), p.firmware.size());
    for (const auto& [zone, bytes] : p.zones) put(stem + ".zone-" + zone, bytes.data(), bytes.size());
}

// Carries out an address change in two steps: a 'w' block names the new address, and the 'U' block
// puts it in force. Both must be sent to the device's present address. Returns the line to log,
// empty when nothing moved; the caller holds mx_ and logs it later.
std::string Simulator::takeAddress(std::uint8_t h, std::uint8_t l, std::uint8_t tag, const Bytes& payload) {
    Device* own = nullptr;
    for (Device& d : cfg_.devices)
        if (d.h == h && d.l == l) own = &d;
    if (!own) return {};
    if (tag == 'w' && payload.size() > 2) {
        // Positions 4 and 5 of the block: the address the device is given.
        const std::pair<std::uint8_t, std::uint8_t> to{payload[1], payload[2]};
        // Forget an earlier wish first: a 'w' block that names the present address, or one with a
        // 0 in it, cancels the change.
        own->newAddress.reset();
        if (to != std::pair{h, l} && to.first && to.second) own->newAddress = to;
        return {};
    }
    if (tag != 'U' || !own->newAddress) return {};
    own->h = own->newAddress->first;
    own->l = own->newAddress->second;
    own->newAddress.reset();
    return "address " + std::to_string(h) + "," + std::to_string(l) + " -> " + std::to_string(own->h) + "," +
           std::to_string(own->l);
}

// Stores an uploaded block under the address it was sent to, then settles the answer. False means
// the payload is no known block and handleFrame goes on to treat it as a command; true covers
// refused and unanswered blocks too, whose data is stored all the same.
bool Simulator::takeBlock(std::uint8_t h, std::uint8_t l, const Bytes& frame, const Bytes& payload, bool marked) {
    // Blocks fill (or, in hub form, nearly fill) a frame; commands are short.
    if (payload.size() < 200) return false;
    // At least 200 bytes are present from here on, so the fixed payload indices below are in
    // range.
    const std::uint8_t kind = payload[0];
    // The place in this list is the table's index in ir: 0x7B selects table 2.
    static const std::uint8_t irIds[14] = {0x70, 0x78, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
                                           0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    // Positions of the command buffer: payload byte i is position 3 + i.
    auto place = [&](std::uint8_t* dst, std::size_t size) {
        dst[0] = 254;
        dst[1] = h;
        dst[2] = l;
        for (std::size_t i = 0; i < payload.size() && 3 + i < size; ++i) dst[3 + i] = payload[i];
    };
    std::string what;
    {
        std::lock_guard lock(mx_);
        Programmed& p = programmed_[{h, l}];
        const char* tags = "wuWU";
        // strchr also finds the closing zero of the tags, so a kind of 0 has to be ruled out or it
        // would give index 4. This test comes before the letters 'a' to 'z', so 'u' and 'w' are
        // not taken for zones.
        if (const char* t = std::strchr(tags, kind); t && kind) {
            const std::size_t i = static_cast<std::size_t>(t - tags);
            p.conf[i].fill(0);
            place(p.conf[i].data(), p.conf[i].size());
            p.confBytes[i] = static_cast<int>(std::min<std::size_t>(3 + payload.size(), 265));
            what = std::string("conf ") + static_cast<char>(kind);
        } else if (const auto* id = std::find(std::begin(irIds), std::end(irIds), kind); id != std::end(irIds)) {
            auto& t = p.ir[static_cast<std::size_t>(id - irIds)];
            t.fill(0);
            place(t.data(), t.size());
            what = "ir " + std::to_string(id - irIds);
        } else if (kind == 7 && payload[1] >= 1 && payload[1] <= 5) {
            auto& b = p.eeprom[payload[1] - 1u];
            b.fill(0);
            place(b.data(), b.size());
            what = "eeprom " + std::to_string(payload[1]);
        } else if (kind == 0xFF && !marked && payload[1] >= 0xFD) {
            // A firmware block: the frame as the PC built it, descrambled.
            std::array<std::uint8_t, common::BusFirmwareScrambler::kFrameSize> f{};
            f[0] = static_cast<std::uint8_t>(frame[0] + 2);
            f[1] = h;
            f[2] = l;
            // The count byte and the address go back in front, because the descrambler is given
            // the whole frame; only the 248 bytes from position 6 are kept.
            for (std::size_t i = 0; i < payload.size() && 3 + i < f.size(); ++i) f[3 + i] = payload[i];
            if (scrambler_) scrambler_->load_decrypt(f);
            // The block number has a high part that starts at 0xFD: FE 02 is block 1 * 256 + 2 =
            // 258, stored from byte 258 * 248 = 63984.
            const std::size_t index = static_cast<std::size_t>((payload[1] - 0xFD) * 256 + payload[2]);
            // Blocks may come in any order; gaps before the highest one read as 0xFF until they
            // are filled.
            if (p.firmware.size() < (index + 1) * 248) p.firmware.resize((index + 1) * 248, 0xFF);
            std::copy_n(f.begin() + 6, 248, p.firmware.begin() + static_cast<std::ptrdiff_t>(index * 248));
            what = "firmware " + std::to_string(index);
        } else if (kind == 251 && payload[1] >= 'a' && payload[1] <= 'e') {
            // Extender masks: stored without an answer.
            auto& e = p.extenders[static_cast<char>(payload[1])];
            e.assign(3 + payload.size(), 0);
            place(e.data(), e.size());
            what = std::string("extender ") + static_cast<char>(payload[1]);
        } else if (kind >= 'a' && kind <= 'z') {
            auto& z = p.zones[static_cast<char>(kind)];
            // Each zone block has its own 248-byte place: index 2 fills bytes 496 to 743, and
            // places not yet received hold 0.
            const std::size_t index = payload[1];
            if (z.size() < (index + 1) * 248) z.resize((index + 1) * 248, 0);
            for (std::size_t i = 0; i < 248 && 2 + i < payload.size(); ++i) z[index * 248 + i] = payload[2 + i];
            what = std::string("zone ") + static_cast<char>(kind) + " " + std::to_string(index);
        } else {
            return false;
        }
    }
    // Leaves before the faults are looked at, so such a table does not use up a refusal meant for
    // an answered block.
    if (kind == 251) {
        note("table " + std::to_string(h) + "," + std::to_string(l) + " " + what);
        return true;
    }
    bool refuse = false, silent = false, late = false;
    std::optional<Bytes> owed;
    std::string moved;
    {
        std::lock_guard lock(mx_);
        // One fault applies per block, refusal before silence. Only an accepted block is counted,
        // can move the address and releases an answer held back earlier.
        if (faults_.refuseBlocks > 0) {
            --faults_.refuseBlocks;
            refuse = true;
        } else if (faults_.silentBlocks > 0) {
            --faults_.silentBlocks;
            silent = true;
        } else {
            ++programmed_[{h, l}].blocks;
            // Takes over the answer a late block left behind and empties the slot for this one.
            // With one late block, the first gets no reply, and the second is followed by its own
            // answer and then the first one's.
            owed.swap(heldAnswer_);
            if (faults_.lateBlocks > 0) {
                --faults_.lateBlocks;
                late = true;
            }
            moved = takeAddress(h, l, kind, payload);
        }
    }
    // Outside the lock, since dump takes it again. It uses the address the block was sent to, even
    // if the device has just moved.
    dump(h, l);
    note("block " + std::to_string(h) + "," + std::to_string(l) + " " + what +
         (refuse   ? " refused"
          : silent ? " unanswered"
                   : ""));
    if (!moved.empty()) note(moved);
    if (silent) return true;
    const Bytes answer = textFrame(h, l, refuse ? "lERWRROM" : "lOKWRROM");
    if (late) {
        std::lock_guard lock(mx_);
        heldAnswer_ = answer;
        // With an older answer owed, the timer below still has something to send, though not this
        // block's own answer.
        if (!owed) return true;
    }
    // These answers are written whole; the split fault does not apply to them.
    schedule(cfg_.answerDelayMs, [this, answer, late, owed] {
        if (!late) write(answer);
        if (owed) write(*owed);
    });
    return true;
}

// Arms a one-time answer for the next command with exactly this text. Only the text is compared,
// so the command may go to any device the simulator plays; the frame carries its own address.
void Simulator::answerAfterOk(const std::string& payload, Bytes answer) {
    std::lock_guard lock(mx_);
    afterOk_.emplace(payload, std::move(answer));
}

// The answer is taken when the command arrives, not when the "OK" does. If the PC never confirms
// the echo, the answer is gone with it.
std::optional<Bytes> Simulator::takeAnswerAfterOk(const std::string& payload) {
    std::lock_guard lock(mx_);
    const auto it = afterOk_.lower_bound(payload); // the first one armed
    // lower_bound may stop at a later text, so the key has to be compared as well.
    if (it == afterOk_.end() || it->first != payload) return std::nullopt;
    Bytes b = std::move(it->second);
    afterOk_.erase(it);
    return b;
}

// The lock is released before the callback runs, so a log function may call lines or schedule. For
// the same reason no caller may hold mx_.
void Simulator::note(const std::string& line) {
    {
        std::lock_guard lock(mx_);
        lines_.push_back(line);
    }
    cv_.notify_all();
    if (log_) log_(line);
}

// A present address wins over one that is only announced. The pointer stays usable because the
// device list does not change in size after construction, but reading the fields another thread
// may change needs mx_.
Device* Simulator::find(std::uint8_t h, std::uint8_t l) {
    std::lock_guard lock(mx_);
    for (Device& d : cfg_.devices)
        if (d.h == h && d.l == l) return &d;
    // Within an upload that changes its address the device also answers at
    // the new one.
    for (Device& d : cfg_.devices)
        if (d.newAddress && d.newAddress->first == h && d.newAddress->second == l) return &d;
    return nullptr;
}

// Keeps on until all bytes are out, since the line may take only part of them. When it is full,
// poll waits up to 100 ms for room and the write is tried again; after an interruption it repeats
// at once, and any other failure drops the rest.
void Simulator::write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

// Sends the bytes in two halves with a pause, 9 bytes as 4 and 5. It sleeps on the worker thread,
// so nothing else is read or sent meanwhile.
void Simulator::writeSplit(const Bytes& bytes, int gapMs) {
    const std::size_t half = bytes.size() / 2;
    write(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)));
    const auto t0 = Clock::now();
    timespec ts{gapMs / 1000, (gapMs % 1000) * 1'000'000L};
    // The time left is written back into ts, so an interrupted sleep goes on with the remainder
    // instead of starting over.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {}
    // Measures the real pause in microseconds, as a sleep can last longer than asked; splitGaps
    // hands these values out.
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    write(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end()));
    std::lock_guard lock(mx_);
    gaps_.push_back(static_cast<long>(gap));
}

// Each round takes the due timers, runs them, and otherwise waits for bytes, a wake-up or the next
// deadline. Received bytes gather in buf until the line falls quiet.
void Simulator::run() {
    Bytes buf;
    std::uint8_t chunk[4096];
    for (;;) {
        // Actions are moved out under the lock and run after it, because they take mx_ themselves.
        std::vector<std::function<void()>> due;
        int timeoutMs = -1;
        {
            std::lock_guard lock(mx_);
            if (stopping_) return;
            const auto now = Clock::now();
            while (!timers_.empty() && timers_.begin()->first <= now) {
                due.push_back(std::move(timers_.begin()->second));
                timers_.erase(timers_.begin());
            }
            if (awaitOk_ && awaitOk_->until <= now) {
                // Written straight into lines_, since note would take the lock that is held here.
                // The notify_all below tells those who wait.
                lines_.push_back("no OK from the PC for " + std::to_string(awaitOk_->h) + "," +
                                 std::to_string(awaitOk_->l));
                awaitOk_.reset();
            }
            auto next = Clock::time_point::max();
            if (!timers_.empty()) next = timers_.begin()->first;
            if (awaitOk_) next = std::min(next, awaitOk_->until);
            if (cfg_.changeEverySec > 0) next = std::min(next, nextChange_);
            // The cast to milliseconds rounds down, so one is added: 2.7 ms becomes 3, where 2
            // would wake the loop before the timer is due. With no deadline the timeout stays -1
            // and poll waits without limit.
            if (next != Clock::time_point::max())
                timeoutMs = static_cast<int>(
                    std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        }
        cv_.notify_all();
        for (auto& a : due) a();
        // The actions may have set new timers or begun to wait for an "OK", so the timeout is
        // worked out afresh.
        if (!due.empty()) continue;
        if (cfg_.changeEverySec > 0 && Clock::now() >= nextChange_) {
            changeState();
            nextChange_ = Clock::now() + std::chrono::seconds(cfg_.changeEverySec);
            note("state changed");
        }
        // Frames from the PC end after 3 ms of silence, as on the bus.
        if (!buf.empty()) timeoutMs = timeoutMs < 0 ? 3 : std::min(timeoutMs, 3);
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(p, 2, timeoutMs);
        // Reading resets the event counter, however many wake-ups it holds. Left unread, it would
        // make each following poll return at once.
        if (p[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(wakeFd_, &v, sizeof v);
        }
        // Nothing arrived within the timeout, so the collected bytes are taken as complete.
        if (r == 0 && !buf.empty()) {
            handleBuffer(buf);
            buf.clear();
            continue;
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) buf.insert(buf.end(), chunk, chunk + n);
        } else if (p[0].revents & (POLLHUP | POLLERR)) {
            // No reader on the other side yet: look again shortly.
            pollfd w{wakeFd_, POLLIN, 0};
            ::poll(&w, 1, 50);
        }
    }
}

// One buffer may hold several frames. In the plain form the count is the payload's length: 01 h l
// 'q' is 1 + 3 = 4 bytes.
void Simulator::handleBuffer(const Bytes& buf) {
    // Split the PC's frames by their count bytes. A hub-marked frame counts
    // either the bytes after the address (text commands, events) or all
    // bytes after the count (blocks with the address inserted).
    std::size_t p = 0;
    while (p + 3 <= buf.size()) {
        const std::size_t n = buf[p];
        std::size_t total = n + 3;
        const bool marked = p + 4 < buf.size() && buf[p + 3] == Mark && buf[p + 4] == Mark;
        // The buffer's end decides between the two ways of counting. In a marked buffer of 12
        // bytes, a count of 9 fits as 9 + 3, while a count of 11 would overrun that way and is
        // read as 11 + 1. If more bytes follow either reading, the first one stands.
        if (marked && p + n + 3 != buf.size() && p + n + 1 <= buf.size()) {
            if (p + n + 1 == buf.size() || p + n + 3 > buf.size()) total = n + 1;
        }
        // A count that runs past the buffer gives a shortened frame; the rest is not waited for.
        total = std::min(total, buf.size() - p);
        handleFrame(
            Bytes(buf.begin() + static_cast<std::ptrdiff_t>(p), buf.begin() + static_cast<std::ptrdiff_t>(p + total)));
        p += total;
    }
    if (p < buf.size()) note("rx stray " + hexOf(Bytes(buf.begin() + static_cast<std::ptrdiff_t>(p), buf.end())));
}

// Reacts to one frame, and the order of the tests matters: "OK" first, then messages that are only
// logged, the status request, broadcasts, uploaded blocks and last the commands, which take
// whatever is left.
void Simulator::handleFrame(const Bytes& frame) {
    {
        // Recorded before any test, so framesFromPc also shows frames that a silent or unknown
        // device does not answer.
        std::lock_guard lock(mx_);
        frames_.push_back(frame);
    }
    note("rx " + hexOf(frame));
    Faults f;
    {
        std::lock_guard lock(mx_);
        // Answers scheduled below keep this copy; a later setFaults does not change how they are
        // sent.
        f = faults_;
    }
    if (f.silence || frame.size() < 3) return;
    const std::uint8_t h = frame[1], l = frame[2];
    const bool marked = frame.size() >= 5 && frame[3] == Mark && frame[4] == Mark;
    const Bytes payload(frame.begin() + (marked ? 5 : 3), frame.end());
    const std::string text(payload.begin(), payload.end());
    const bool broadcast = h == 0 && l == 0;
    Device* dev = find(h, l);
    if (!dev && !broadcast) return;

    auto send = [this, f](const Bytes& b) {
        if (f.splitGapMs > 0)
            writeSplit(b, f.splitGapMs);
        else
            write(b);
    };

    // Only an "OK" from the address that is awaited ends the wait. The actions are moved out under
    // the lock and run without it, because they lock and log.
    if (text == "OK") {
        std::function<void()> now, then;
        {
            std::lock_guard lock(mx_);
            if (awaitOk_ && awaitOk_->h == h && awaitOk_->l == l) {
                now = std::move(awaitOk_->now);
                then = std::move(awaitOk_->then);
                awaitOk_.reset();
            }
        }
        note("OK " + std::to_string(h) + "," + std::to_string(l) + (then ? "" : " (none awaited)"));
        // A frame right behind the "OK" (the first firmware block behind the
        // flash's clearing) finds the device as the "OK" left it.
        if (now) now();
        if (then) schedule(cfg_.answerDelayMs, then);
        return;
    }
    if (!payload.empty() && payload[0] == 'c' && payload.size() >= 17) {
        note("settime " + std::to_string(h) + "," + std::to_string(l) + ": " + decOf(frame));
        return;
    }
    if (!payload.empty() && payload[0] == 'T') {
        note("temperatures " + std::to_string(h) + "," + std::to_string(l) + ": " + decOf(frame));
        return;
    }
    // Answered directly, without echo and "OK". The record is built now and sent after the delay,
    // so a state change in between does not show in it.
    if (text == "q") {
        if (!dev) return;
        Bytes status;
        {
            std::lock_guard lock(mx_);
            status = statusBuffer(*dev, cfg_.prefix);
        }
        schedule(cfg_.answerDelayMs, [this, status, send, h, l] {
            note("status " + std::to_string(h) + "," + std::to_string(l) + " " + std::to_string(status.size()) +
                 " bytes");
            send(status);
        });
        return;
    }
    if (broadcast) {
        if (text == "eRESET") {
            int i = 0;
            for (const Device& d : cfg_.devices) {
                const Bytes answer = textFrame(d.h, d.l, "lRESTART");
                // The devices answer 10 ms apart, so their frames follow each other: with three
                // devices at the answer delay, then 10 and 20 ms after it.
                schedule(cfg_.answerDelayMs + 10 * i++, [this, answer, send] {
                    note("restart");
                    send(answer);
                });
            }
        }
        return;
    }

    // Blocks get a written answer and no echo, so they leave before the command part. Broadcasts
    // have already returned, so dev is not null from here on.
    if (takeBlock(h, l, frame, payload, marked)) return;

    // A command: echoed after a gap, then the device waits for "OK".
    Bytes echo(static_cast<std::size_t>(cfg_.prefix), 0x7E);
    if (cfg_.hubFraming && marked) {
        // In hub form the address follows the two marks, whereas the PC's frame has it in front of
        // them.
        echo.insert(echo.end(), {frame[0], Mark, Mark, h, l});
    } else {
        echo.insert(echo.end(), {h, l});
    }
    echo.insert(echo.end(), payload.begin(), payload.end());
    // Spoils just the last byte, so length and address still match: 'K' (4B) becomes 1E.
    if (f.wrongEcho) echo.back() ^= 0x55;
    // `now` runs the moment the "OK" arrives, `then` after the answer delay. Each command sets
    // `then`, if only to an empty action, because an unset one is logged as "none awaited".
    std::function<void()> now, then;
    if (text.rfind("eEV", 0) == 0) {
        const Bytes answer = textFrame(h, l, "lEXEC");
        then = [this, answer, send, h, l, frame] {
            {
                std::lock_guard lock(mx_);
                // The number of frames received so far places the run among them; the frame of the
                // "OK" is already counted.
                runs_.push_back(Run{frame, frames_.size()});
            }
            note("exec " + std::to_string(h) + "," + std::to_string(l) + " " + hexOf(frame));
            send(answer);
        };
    } else if (text == "eRESET") {
        const Bytes answer = textFrame(h, l, "lRESTART");
        then = [this, answer, send] {
            note("restart");
            send(answer);
        };
    } else if (text == "eFCLR") {
        // Clearing in `then` would come after the delay and wipe a firmware block that had arrived
        // in the meantime.
        now = [this, h, l] {
            {
                std::lock_guard lock(mx_);
                Programmed& p = programmed_[{h, l}];
                p.firmware.clear();
                p.flashCleared = true;
            }
            note("flash cleared " + std::to_string(h) + "," + std::to_string(l));
        };
        then = [] {};
    } else if (text == "ePROK") {
        // The new program starts, and says so as a restarted device does.
        const Bytes answer = textFrame(h, l, "lRESTART");
        now = [this, h, l] {
            {
                std::lock_guard lock(mx_);
                programmed_[{h, l}].programStarted = true;
            }
            note("program started " + std::to_string(h) + "," + std::to_string(l));
        };
        then = [answer, send] { send(answer); };
    } else if (auto answer = takeAnswerAfterOk(text)) {
        then = [this, a = *answer, send, text] {
            note("answer " + text);
            send(a);
        };
    } else if (auto bank = eepromBankAnswer(*dev, payload, cfg_.prefix)) {
        then = [this, answer = *bank, send, h, l] {
            // The tag sits before the 250 data bytes, 251 from the end whatever the prefix length;
            // less 7 it is the bank number.
            note("eeprom bank " + std::to_string(answer[answer.size() - 251] - 7) + " " + std::to_string(h) + "," +
                 std::to_string(l));
            send(answer);
        };
    } else {
        then = [] {};
    }
    const int echoDelay = cfg_.echoDelayMs + (text == f.lateEchoOf ? f.lateEchoMs : 0);
    schedule(echoDelay, [this, echo, send, h, l, now, then] {
        {
            std::lock_guard lock(mx_);
            // The wait starts with the echo, not with the command, so a late echo does not shorten
            // it. There is one slot only: the echo of a further command replaces an open wait, and
            // the earlier actions do not run.
            awaitOk_ = AwaitOk{h, l, Clock::now() + std::chrono::milliseconds(cfg_.okTimeoutMs), now, then};
        }
        note("echo " + hexOf(echo));
        send(echo);
    });
}

} // namespace bussim
