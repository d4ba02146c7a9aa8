#pragma once
// The TCP 9876 link between the PC programs, the controllers and the hub:
// challenge, answer, prompt, mode byte and the data of each mode.
//
// Pure byte-buffer code, no sockets: a server or client feeds the bytes it
// read into a session object and writes out what the session returns. Every
// peer of the link (domora, nodeplan, zonedeck, the simulators) uses this one
// codec, so the key pairing and the framing cannot drift apart.
#include "common/keymaterial.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {
class Scrambler;
}

namespace common::tcplink {

inline constexpr std::uint16_t kPort = 9876;
inline constexpr std::size_t kChallengeSize = 6;
inline constexpr std::size_t kResponseSize = 13;
inline constexpr std::size_t kEventSize = 10; // EVENT_SIZE
inline constexpr std::size_t kTimeRecordSize = 6;
inline constexpr std::size_t kMaxEventsPerPacket = 25; // the mode byte counts bytes
inline constexpr std::uint8_t kPrompt = '>';
inline constexpr std::uint8_t kAck = '+';
inline constexpr std::uint8_t kCR = 13;

// Mode byte constants.
inline constexpr std::uint8_t TCP_END = 0;
inline constexpr std::uint8_t TCP_QUERY = 1;
inline constexpr std::uint8_t TCP_LOGINFO = 2;
inline constexpr std::uint8_t TCP_TRANSPARENT_ETHERNET = 3;
inline constexpr std::uint8_t TCP_TRANSPARENT_ETHERNET2 = 4;
inline constexpr std::uint8_t TCP_SEND_TIME = 5;
inline constexpr std::uint8_t TCP_SEND_EVENTS = 10;

using Bytes = std::vector<std::uint8_t>;
using Challenge = std::array<std::uint8_t, kChallengeSize>;
using Response = std::array<std::uint8_t, kResponseSize>;
using KeyTable = std::array<std::uint8_t, 9>;
using EventRecord = std::array<std::uint8_t, kEventSize>;
using TimeRecord = std::array<std::uint8_t, kTimeRecordSize>;

// For each answer byte, the two key-table entries XORed into it.
struct KeyPairing {
    std::array<std::array<std::uint8_t, 2>, kChallengeSize> pairs{};
};

// The pairing from the key material entry "challenge_pairing" (twelve
// numbers 0..8). Nothing, with *error set, when missing or damaged.
std::optional<KeyPairing> loadPairing(const KeyMaterial& material, std::string* error = nullptr);

// The key of a peer: its key table (from "hsh.cfg") and the pairing.
struct LinkKey {
    KeyTable table{};
    KeyPairing pairing{};
};

// Pairing from the key material, table from "hsh.cfg" of the scrambler's base
// directory. A missing "hsh.cfg" leaves `initial`; *error tells it.
std::optional<LinkKey> loadLinkKey(const KeyMaterial& material, const Scrambler& scrambler,
                                   const KeyTable& initial = {}, std::string* error = nullptr);

// The challenge a server sends at connection time: milliseconds (low byte),
// second, minute, hour, day of month, month.
Challenge makeChallenge(int milliseconds, int second, int minute, int hour, int day, int month);
Challenge makeChallengeNow();

// Keeps the challenge at buf[0..5] and writes the six answer bytes, CR and a
// 0 after it, never beyond buf[highestIndex]. Returns the bytes written
// after the challenge.
std::size_t CalculateChalangeResponse(std::uint8_t* buf, std::size_t highestIndex, const LinkKey& key);
Response calculateResponse(const Challenge& challenge, const LinkKey& key);

// True when the response repeats exactly the challenge this server sent,
// its six answer bytes are what the key gives and byte 12 is CR. A response
// copied from an earlier connection therefore fails.
bool CheckChalangeResponse(std::span<const std::uint8_t> response, const Challenge& sent, const LinkKey& key);

// Password answer of the controllers ("XOR'ed password"): answer byte i is
// challenge byte i XOR password character i XOR the low byte of value i.
// The password is first padded with `filler` to six characters.
std::string padPassword(std::string_view password, char filler);
Response passwordResponse(const Challenge& challenge, std::string_view paddedPassword,
                          const std::array<std::int32_t, kChallengeSize>& values = {});
bool checkPasswordResponse(std::span<const std::uint8_t> response, const Challenge& sent,
                           std::string_view paddedPassword);

// The filler of short passwords, from the key material entry "password_filler".
std::optional<char> loadPasswordFiller(const KeyMaterial& material, std::string* error = nullptr);

// Client packets sent after the prompt.
Bytes eventPacket(std::span<const EventRecord> events); // count byte + records; at most 25
TimeRecord timeRecord(int year, int month, int dayOfWeek, int day, int milliseconds, int hour, int minute,
                      int second);          // dayOfWeek 1 = Sunday .. 7
Bytes timePacket(const TimeRecord& record); // mode 5 + the record twice

// Collects a challenge that may arrive split over several reads.
class ChallengeCollector {
public:
    // Returns the challenge once six bytes are in; later bytes stay in rest().
    std::optional<Challenge> feed(std::span<const std::uint8_t> bytes);
    void reset() { buf_.clear(); }
    std::size_t pending() const { return buf_.size(); }
    const Bytes& rest() const { return rest_; }

private:
    Bytes buf_;
    Bytes rest_;
};

// Server side of one connection, after the challenge has been sent.
class ServerSession {
public:
    using Checker = std::function<bool(std::span<const std::uint8_t> response, const Challenge& sent)>;
    enum class State { AwaitResponse, AwaitMode, Events, Time, AwaitEnd, Query, Transparent, OtherMode, Closed };

    struct Output {
        Bytes send;                      // bytes to write to the peer
        std::vector<EventRecord> events; // whole records with a code byte other than 0
        std::vector<TimeRecord> times;
        Bytes transparent;     // data of modes 3 and 4
        bool rejected = false; // wrong answer: close, nothing sent
        bool close = false;
    };

    ServerSession(const Challenge& challenge, Checker checker);

    const Challenge& challenge() const { return challenge_; }
    State state() const { return state_; }
    std::uint8_t mode() const { return mode_; }
    Output feed(std::span<const std::uint8_t> bytes);
    // The peer fell silent: an event upload is acknowledged for the whole
    // records that arrived (a trailing fragment is dropped); other states close.
    Output timeout();

private:
    void finishEvents(Output& out);

    Challenge challenge_;
    Checker checker_;
    State state_ = State::AwaitResponse;
    std::uint8_t mode_ = 0;
    int outstanding_ = 0;
    Bytes buf_;
};

// Client side of one exchange: challenge, answer, prompt, one packet, and
// for an event or time packet the "+" and the closing 0.
class ClientSession {
public:
    using Answerer = std::function<Response(const Challenge&)>;
    enum class State { AwaitChallenge, AwaitPrompt, AwaitAck, Done, Failed };
    enum class Failure { None, NoPrompt, NotConfirmed, Closed };

    struct Output {
        Bytes send;
        bool challengeTaken = false;
    };

    ClientSession(Bytes packet, bool expectsAck, Answerer answerer);

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    Output feed(std::span<const std::uint8_t> bytes);
    // The peer closed the connection.
    void closed();

private:
    Bytes packet_;
    bool expectsAck_;
    Answerer answerer_;
    ChallengeCollector collector_;
    State state_ = State::AwaitChallenge;
    Failure failure_ = Failure::None;
};

} // namespace common::tcplink
