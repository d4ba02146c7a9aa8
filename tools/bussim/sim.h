#pragma once
// A bus-controller simulator: plays a set of bus devices on one end of a
// serial line (a pty), the way domora's comm thread expects them to answer.
// The protocol logic lives here so tests can run it in-process; main.cpp
// wraps it in the `bussim` program.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/busfirmware.h"

namespace bussim {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Zonar, Heating, Extern };

struct Device {
    std::uint8_t h = 1, l = 2;
    Kind kind = Kind::Zonar;
    int statusLength = 52; // 52, 122, 72 or 55
    // Live state the status record reports.
    std::array<std::uint16_t, 16> analog{}; // 8 channels (16 temperatures for the heating controller)
    std::uint32_t outputs = 0;              // outputs 1..32
    std::uint8_t inputs = 0, fastInputs = 0, program = 1, zone = 0;
    std::array<std::uint8_t, 5> heating{}; // bytes C, A, F, R, W of the heating controller
    // The EEPROM image (output and analogue profiles, heating programs):
    // bank n (1..5) answers positions 248(n-1) .. 248(n-1) + 249.
    Bytes eeprom = Bytes(1501, 0xFF);
    // The address block "w" of an upload carries (positions 4, 5) when it
    // differs from the device's own: the device answers at both from then on
    // and keeps only the new one once block "U" is stored.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> newAddress;
};

// The answer to the bank read request 05 0A 0F n: address, 7 + n and the
// bank's 250 bytes; nullopt for any other payload.
std::optional<Bytes> eepromBankAnswer(const Device& d, const Bytes& payload, int prefix);

struct Config {
    std::vector<Device> devices;
    bool hubFraming = false;
    int prefix = 0;         // leading bytes before the address (/extendedaddress: 3)
    int echoDelayMs = 5;    // gap before an echo
    int answerDelayMs = 20; // gap before an answer (status, lEXEC, lRESTART)
    int okTimeoutMs = 500;  // how long an echo waits for "OK"
    int changeEverySec = 0; // change the devices' state every so often (0: never)
    // keymaterial.cfg with the firmware scrambler's constants ("keys <path>").
    std::filesystem::path keyFile;
    // Where each device's uploads are written ("dump <folder>"), as
    // "<h>-<l>.conf" (the four blocks, 265 bytes each), ".ir" (14 x 259),
    // ".eeprom" (5 x 259), ".firmware" and ".zone-<letter>"; none when empty.
    std::filesystem::path dumpDir;
};

// Config text: one item a line, "#" starts a comment.
//   zonar <h> <l> [length]   heating   extern <h> <l> [length]
//   hub   prefix <n>   echo-delay <ms>   answer-delay <ms>   change-every <s>
//   keys <keymaterial.cfg>   dump <folder>
std::optional<Config> parseConfig(const std::string& text, std::string* error);

struct Faults {
    bool silence = false;   // answer nothing
    bool wrongEcho = false; // echo with the last byte changed
    int splitGapMs = 0;     // write every answer in two halves this far apart
    // Uploaded blocks: the next refuseBlocks are refused ("lERWRROM"), the
    // next silentBlocks after those get no answer at all.
    int refuseBlocks = 0;
    int silentBlocks = 0;
    // Then the next lateBlocks are acknowledged late, as a device on a loaded
    // bus does once the PC has timed out: only when the block has come again,
    // right after the answer to that copy.
    int lateBlocks = 0;
    // The echo of the text command `lateEchoOf` comes this much later than
    // the others, as from a busy line.
    std::string lateEchoOf;
    int lateEchoMs = 0;
};

// What a device has been programmed with, reassembled from the blocks as a
// controller stores them (positions of the command buffers; bytes that did
// not travel stay 0).
struct Programmed {
    std::array<std::array<std::uint8_t, 265>, 4> conf{}; // "w", "u", "W", "U"
    std::array<int, 4> confBytes{};                      // positions received of each (3 + payload)
    std::array<std::array<std::uint8_t, 259>, 14> ir{};  // identifiers 0x70, 0x78, 0x7B .. 0x86 in upload order
    std::array<std::array<std::uint8_t, 259>, 5> eeprom{};
    std::vector<std::uint8_t> firmware;              // descrambled image, 248 bytes a block
    std::map<char, std::vector<std::uint8_t>> zones; // flash zones by letter
    // Extender mask frames by extender letter, as command buffers (0..254).
    std::map<char, std::vector<std::uint8_t>> extenders;
    int blocks = 0;                                  // blocks acknowledged
    bool flashCleared = false, programStarted = false;
};

// The status buffer a device sends for "q": the record doubled as the
// decoder expects for its length, with the prefix bytes.
Bytes statusBuffer(const Device& d, int prefix);

class Simulator {
public:
    using Log = std::function<void(const std::string&)>;

    explicit Simulator(Config config, Log log = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Plays the devices on `fd` (not closed by the simulator) until stop().
    void start(int fd);
    void stop();

    void setFaults(const Faults& f);
    // Unsolicited frames.
    void inject(Bytes bytes);                                                       // one write
    void injectSplit(Bytes bytes, int gapMs);                                       // two halves with a gap
    Bytes textFrame(std::uint8_t h, std::uint8_t l, const std::string& text) const; // [prefix][h][l]text NUL
    Bytes relayFrame(char kind, bool hubMarked) const;
    Bytes bluetoothFrame(std::uint8_t h, std::uint8_t l, const std::vector<std::string>& commands) const;
    void changeState(); // one step of the demo's state changes
    // The frame a device sends once the PC confirmed its echo of the next
    // command `payload` ("eIRSCAN": a capture, "eLRNRF": a learnt code).
    void answerAfterOk(const std::string& payload, Bytes answer);

    // What the simulator has seen (each log line), for tests.
    std::vector<std::string> lines() const;
    // Waits until a log line contains `text` (counting from line `from`).
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) const;
    // Measured gaps of split writes, in microseconds.
    std::vector<long> splitGaps() const;
    // Frames of the PC as received, one entry per frame.
    std::vector<Bytes> framesFromPc() const;
    // An event a device ran (and answered "lEXEC"): its frame, and how many
    // frames of the PC had come by then.
    struct Run {
        Bytes frame;
        std::size_t after = 0;
    };
    std::vector<Run> runs() const;
    Programmed programmed(std::uint8_t h, std::uint8_t l) const;
    // Forgets what every device was programmed with.
    void forgetProgrammed();

private:
    struct Pending;
    void run();
    void handleBuffer(const Bytes& buf);
    void handleFrame(const Bytes& frame);
    void schedule(int delayMs, std::function<void()> action);
    void write(const Bytes& bytes);
    void writeSplit(const Bytes& bytes, int gapMs);
    void note(const std::string& line);
    Device* find(std::uint8_t h, std::uint8_t l);
    // A block of an upload: stored, then acknowledged (or not); false when
    // the frame is no block.
    bool takeBlock(std::uint8_t h, std::uint8_t l, const Bytes& frame, const Bytes& payload, bool marked);
    void dump(std::uint8_t h, std::uint8_t l);
    // The address change an acknowledged configuration block makes (mx_
    // held); the log line, or "" when none.
    std::string takeAddress(std::uint8_t h, std::uint8_t l, std::uint8_t tag, const Bytes& payload);
    std::optional<Bytes> takeAnswerAfterOk(const std::string& payload);

    Config cfg_;
    Log log_;
    Faults faults_;
    std::optional<Bytes> heldAnswer_; // of a late block, until it comes again
    int fd_ = -1;
    int wakeFd_ = -1;
    bool stopping_ = false;
    std::thread thread_;
    mutable std::mutex mx_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::vector<long> gaps_;
    std::vector<Bytes> frames_;
    std::vector<Run> runs_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
    // An echo waiting for "OK": the address and what follows the "OK".
    struct AwaitOk {
        std::uint8_t h, l;
        std::chrono::steady_clock::time_point until;
        // What the device does at the "OK", before it reads the next frame
        // (clearing its flash, starting its program) ...
        std::function<void()> now;
        // ... and its answer, after its answer delay.
        std::function<void()> then;
    };
    std::optional<AwaitOk> awaitOk_;
    std::chrono::steady_clock::time_point nextChange_{};
    std::map<std::pair<int, int>, Programmed> programmed_;
    std::optional<common::BusFirmwareScrambler> scrambler_;
    std::multimap<std::string, Bytes> afterOk_;
};

} // namespace bussim
