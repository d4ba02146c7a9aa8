/*
 * Turns the bytes of a challenge and answer link into results and reply bytes. On the server side
 * a six-byte challenge is made and sent, then ServerSession checks the answer, sends the prompt,
 * reads a mode byte and gathers events, times or raw data. ClientSession walks the other side: it
 * answers the challenge, waits for the prompt, sends one packet and, if told to, waits for the
 * acknowledgement. Both keep their state between calls, so bytes may arrive in any split but must
 * be fed in order. Key and password answers share one 13-byte layout and one comparison.
 */
#include "common/tcplink.h"

#include "common/diskname.h"
#include "common/textfile.h"

#include <sys/stat.h>

#include "common/scrambler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace common::tcplink {

std::optional<KeyPairing> loadPairing(const KeyMaterial& material, std::string* error) {
    auto numbers = material.numbers("challenge_pairing", error);
    if (!numbers) return std::nullopt;
    if (numbers->size() != 2 * kChallengeSize) {
        if (error) *error = "challenge_pairing needs 12 numbers, has " + std::to_string(numbers->size());
        return std::nullopt;
    }
    KeyPairing p;
    for (std::size_t i = 0; i < numbers->size(); ++i) {
        int n = (*numbers)[i];
        // KeyTable has nine entries and answerByte() indexes it without a test, so the range is
        // enforced here.
        if (n < 0 || n > 8) {
            if (error) *error = "challenge_pairing: key index " + std::to_string(n) + " is outside 0..8";
            return std::nullopt;
        }
        // The numbers come two for each answer byte: number 7 lands in pairs[3][1].
        p.pairs[i / 2][i % 2] = static_cast<std::uint8_t>(n);
    }
    return p;
}

// A key can come back with *error set, when the file is missing and `initial` stays in use.
// Callers must tell failure by the empty optional, not by the error text.
std::optional<LinkKey> loadLinkKey(const KeyMaterial& material, const Scrambler& scrambler, const KeyTable& initial,
                                   std::string* error) {
    auto pairing = loadPairing(material, error);
    if (!pairing) return std::nullopt;
    LinkKey key{initial, *pairing};
    if (!scrambler.readHashTable(key.table)) {
        // Only a file that is not there leaves the default table; one that
        // is there but cannot be read holds a key nobody may guess.
        std::string why;
        (void)readFile(scrambler.keyFile(), &why);
        struct stat st {};
        if (!why.empty() || ::stat(scrambler.keyFile().c_str(), &st) == 0) {
            // An empty reason here means the stat above ran and succeeded, so st describes what
            // stands under the name.
            if (why.empty()) why = S_ISDIR(st.st_mode) ? "a folder" : "not a readable file";
            if (error) *error = "hsh.cfg cannot be read: " + why + "; no link key is guessed";
            return std::nullopt;
        }
        if (error) *error = "hsh.cfg is missing; the key table keeps its default";
    }
    return key;
}

// Milliseconds can exceed a byte, so only their low eight bits go out: 999 is 0x3E7 and is sent as
// 0xE7.
Challenge makeChallenge(int milliseconds, int second, int minute, int hour, int day, int month) {
    return {static_cast<std::uint8_t>(milliseconds & 0xFF),
            static_cast<std::uint8_t>(second),
            static_cast<std::uint8_t>(minute),
            static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(day),
            static_cast<std::uint8_t>(month)};
}

Challenge makeChallengeNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm_mon counts from 0, while the challenge carries months from 1.
    return makeChallenge(static_cast<int>(ms), tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1);
}

// The index i must be below kChallengeSize. With c = 0x21 and table entries 0x0F and 0x30 the
// answer byte is 0x1E.
static std::uint8_t answerByte(std::uint8_t c, std::size_t i, const LinkKey& key) {
    const auto& p = key.pairing.pairs[i];
    return static_cast<std::uint8_t>(c ^ key.table[p[0]] ^ key.table[p[1]]);
}

// highestIndex is the last index that may be written, not a size. With 12 the loop writes the six
// answer bytes and the CR, stops before the trailing 0 and returns 7.
std::size_t CalculateChalangeResponse(std::uint8_t* buf, std::size_t highestIndex, const LinkKey& key) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < kChallengeSize + 2; ++i) {
        std::size_t at = kChallengeSize + i;
        if (at > highestIndex) break;
        if (i < kChallengeSize)
            buf[at] = answerByte(buf[i], i, key);
        else
            buf[at] = i == kChallengeSize ? kCR : 0;
        ++written;
    }
    return written;
}

Response calculateResponse(const Challenge& challenge, const LinkKey& key) {
    // One byte longer than a Response, as the trailing 0 lands at index 13; the copy below leaves
    // it off.
    std::array<std::uint8_t, kResponseSize + 1> buf{};
    std::copy(challenge.begin(), challenge.end(), buf.begin());
    CalculateChalangeResponse(buf.data(), buf.size() - 1, key);
    Response r;
    std::copy_n(buf.begin(), kResponseSize, r.begin());
    return r;
}

static bool sameResponse(std::span<const std::uint8_t> got, const Response& want) {
    // A wrong length ends here, before the loop indexes `got` by a fixed count.
    if (got.size() != kResponseSize) return false;
    // Compare every byte so the time taken does not tell where it differs.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < kResponseSize; ++i) diff |= static_cast<std::uint8_t>(got[i] ^ want[i]);
    return diff == 0;
}

// The expected answer is built from `sent`, so the challenge echoed in the response is itself
// compared and never used as input.
bool CheckChalangeResponse(std::span<const std::uint8_t> response, const Challenge& sent, const LinkKey& key) {
    return sameResponse(response, calculateResponse(sent, key));
}

std::string padPassword(std::string_view password, char filler) {
    std::string p(password);
    // "abc" with filler '*' becomes "abc***". A longer password keeps its length, and
    // passwordResponse() uses its first six characters.
    if (p.size() < kChallengeSize) p.append(kChallengeSize - p.size(), filler);
    return p;
}

Response passwordResponse(const Challenge& challenge, std::string_view paddedPassword,
                          const std::array<std::int32_t, kChallengeSize>& values) {
    Response r{};
    for (std::size_t i = 0; i < kChallengeSize; ++i) {
        std::uint8_t pw = i < paddedPassword.size() ? static_cast<std::uint8_t>(paddedPassword[i]) : 0;
        r[i] = challenge[i];
        // The mask keeps the low byte of a negative value too: -1 counts as 255.
        r[kChallengeSize + i] = static_cast<std::uint8_t>(challenge[i] ^ pw ^ (values[i] & 0xFF));
    }
    r[12] = kCR;
    return r;
}

bool checkPasswordResponse(std::span<const std::uint8_t> response, const Challenge& sent,
                           std::string_view paddedPassword) {
    return sameResponse(response, passwordResponse(sent, paddedPassword));
}

std::optional<char> loadPasswordFiller(const KeyMaterial& material, std::string* error) {
    auto text = material.text("password_filler", error);
    if (!text) return std::nullopt;
    if (text->size() != 1) {
        if (error) *error = "password_filler must be one character";
        return std::nullopt;
    }
    return (*text)[0];
}

Bytes eventPacket(std::span<const EventRecord> events) {
    // The first byte counts bytes, not records: 25 records give 250, while 26 would give 260 and
    // no longer fit. Records past the 25th are not sent, so a caller with more needs further
    // packets.
    std::size_t n = std::min(events.size(), kMaxEventsPerPacket);
    Bytes out;
    out.reserve(1 + n * kEventSize);
    // The server reads this count as the mode byte. One record gives 10, which is TCP_SEND_EVENTS;
    // an empty span gives 0, which is TCP_END.
    out.push_back(static_cast<std::uint8_t>(n * kEventSize));
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), events[i].begin(), events[i].end());
    return out;
}

TimeRecord timeRecord(int year, int month, int dayOfWeek, int day, int milliseconds, int hour, int minute, int second) {
    // round(ms * 8 / 1000), halves to even as the controllers expect
    double eighth = static_cast<double>(milliseconds) * 8.0 / 1000.0;
    // nearbyint follows the current rounding mode, which is halves to even unless the program
    // changes it. 300 ms gives 2.4 and so 2 eighths of a second.
    int parts = static_cast<int>(std::nearbyint(eighth));
    // Adding 48 turns 2000 into 2048, a multiple of 256, so 2024 is stored as 24. The weekday sits
    // above the low four bits of the month, and the eighths above the low five bits of the day:
    // month 7 on weekday 3 gives 55, day 14 with 2 eighths gives 78.
    return {static_cast<std::uint8_t>((year + 48) & 0xFF),
            static_cast<std::uint8_t>(month + 16 * dayOfWeek),
            static_cast<std::uint8_t>(day + 32 * parts),
            static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(minute),
            static_cast<std::uint8_t>(second)};
}

// ServerSession acknowledges only after two whole records, so a single copy would leave it
// waiting.
Bytes timePacket(const TimeRecord& record) {
    Bytes out{TCP_SEND_TIME};
    out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

// With 4 bytes held and 5 fed, 2 complete the challenge and 3 go to rest_. The next call clears
// rest_, so the caller must use it before feeding again. buf_ is emptied on success, and a later
// feed starts a new challenge.
std::optional<Challenge> ChallengeCollector::feed(std::span<const std::uint8_t> bytes) {
    rest_.clear();
    std::size_t take = std::min(bytes.size(), kChallengeSize - buf_.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (buf_.size() < kChallengeSize) return std::nullopt;
    rest_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(take), bytes.end());
    Challenge c;
    std::copy(buf_.begin(), buf_.end(), c.begin());
    buf_.clear();
    return c;
}

ServerSession::ServerSession(const Challenge& challenge, Checker checker)
    : challenge_(challenge), checker_(std::move(checker)) {}

// Shared by feed(), when the announced bytes are in, and timeout(), when the peer stops short.
// Either way the peer gets its acknowledgement and the session waits for the end byte.
void ServerSession::finishEvents(Output& out) {
    // Only whole records count; a fragment never becomes an event.
    buf_.clear();
    out.send.push_back(kAck);
    state_ = State::AwaitEnd;
}

// Each state but Closed takes at least one byte a turn, so the loop ends; bytes left after closing
// are dropped. The Output holds the results of this call only. When the last data and the end byte
// arrive together, `send` and `close` are both set, and the bytes must be written before the
// connection is closed.
ServerSession::Output ServerSession::feed(std::span<const std::uint8_t> bytes) {
    Output out;
    std::size_t i = 0;
    while (i < bytes.size() && state_ != State::Closed) {
        switch (state_) {
        case State::AwaitResponse: {
            std::size_t take = std::min(bytes.size() - i, kResponseSize - buf_.size());
            buf_.insert(buf_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                        bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
            i += take;
            if (buf_.size() == kResponseSize) {
                // An empty checker counts as a refusal; calling it would throw.
                bool ok = checker_ && checker_(buf_, challenge_);
                buf_.clear();
                if (!ok) {
                    out.rejected = true;
                    out.close = true;
                    state_ = State::Closed;
                } else {
                    out.send.push_back(kPrompt);
                    state_ = State::AwaitMode;
                }
            }
            break;
        }
        case State::AwaitMode: {
            mode_ = bytes[i++];
            if (mode_ == TCP_END) {
                out.close = true;
                state_ = State::Closed;
            } else if (mode_ >= TCP_SEND_EVENTS) {
                // From 10 up the mode byte is itself the number of event bytes to come: 30
                // announces three records, 25 two records and a fragment of five bytes.
                outstanding_ = mode_;
                state_ = State::Events;
            } else if (mode_ == TCP_QUERY) {
                state_ = State::Query;
            } else if (mode_ == TCP_TRANSPARENT_ETHERNET || mode_ == TCP_TRANSPARENT_ETHERNET2) {
                state_ = State::Transparent;
            } else if (mode_ == TCP_SEND_TIME) {
                state_ = State::Time;
            } else {
                state_ = State::OtherMode;
            }
            break;
        }
        case State::Events: {
            // The cap leaves bytes after the upload for AwaitEnd. buf_ carries a split record over
            // to the next call: 14 bytes give one record and keep 4, and 6 more complete the
            // second.
            std::size_t take = std::min(bytes.size() - i, static_cast<std::size_t>(outstanding_));
            for (std::size_t k = 0; k < take; ++k) {
                buf_.push_back(bytes[i + k]);
                if (buf_.size() == kEventSize) {
                    EventRecord r;
                    std::copy(buf_.begin(), buf_.end(), r.begin());
                    // A record with 0 in byte 2 is left out, but its ten bytes still count against
                    // outstanding_.
                    if (r[2] != 0) out.events.push_back(r);
                    buf_.clear();
                }
            }
            i += take;
            outstanding_ -= static_cast<int>(take);
            if (outstanding_ <= 0) finishEvents(out);
            break;
        }
        case State::Time: {
            buf_.push_back(bytes[i++]);
            // buf_ holds both copies until the end, so this fires at 6 and at 12 bytes and takes
            // the last six. Both records are handed out without being compared, in separate
            // Outputs if the bytes arrive in separate calls.
            if (buf_.size() % kTimeRecordSize == 0) {
                TimeRecord r;
                std::copy(buf_.end() - kTimeRecordSize, buf_.end(), r.begin());
                out.times.push_back(r);
            }
            if (buf_.size() == 2 * kTimeRecordSize) {
                buf_.clear();
                out.send.push_back(kAck);
                state_ = State::AwaitEnd;
            }
            break;
        }
        case State::AwaitEnd: {
            std::uint8_t b = bytes[i++];
            // After the acknowledgement the peer may go on with a query on the same connection;
            // any other byte closes, not just 0.
            if (b == TCP_QUERY) {
                state_ = State::Query;
            } else {
                out.close = true;
                state_ = State::Closed;
            }
            break;
        }
        case State::Transparent:
            // No byte ends this state: a 0 is plain data here, and timeout() does not leave it
            // either.
            out.transparent.insert(out.transparent.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
            i = bytes.size();
            break;
        case State::Query:
        case State::OtherMode: {
            // The owner serves these modes; a 0 ends them.
            std::uint8_t b = bytes[i++];
            // Other bytes are consumed without appearing in the Output, so an owner that needs
            // them must take them from what it fed.
            if (b == TCP_END) {
                out.close = true;
                state_ = State::Closed;
            }
            break;
        }
        case State::Closed: break;
        }
    }
    return out;
}

ServerSession::Output ServerSession::timeout() {
    Output out;
    // An upload cut short is acknowledged but not closed, so the peer can still send its end byte.
    // A second timeout then finds AwaitEnd and closes.
    if (state_ == State::Events) {
        finishEvents(out);
        return out;
    }
    // Query, Transparent and OtherMode are not in this list: silence leaves them open, and ending
    // them is up to the owner.
    if (state_ == State::AwaitResponse || state_ == State::AwaitMode || state_ == State::Time ||
        state_ == State::AwaitEnd) {
        out.close = true;
        state_ = State::Closed;
    }
    return out;
}

// The answerer must not be empty, as feed() calls it without a test.
ClientSession::ClientSession(Bytes packet, bool expectsAck, Answerer answerer)
    : packet_(std::move(packet)), expectsAck_(expectsAck), answerer_(std::move(answerer)) {}

ClientSession::Output ClientSession::feed(std::span<const std::uint8_t> bytes) {
    Output out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        switch (state_) {
        case State::AwaitChallenge: {
            auto c = collector_.feed(bytes.subspan(i));
            if (!c) return out;
            // rest() is the tail of this span, so its size gives the first unused byte: 8 bytes
            // fed at once leave 2, and i becomes 6.
            i = bytes.size() - collector_.rest().size();
            Response r = answerer_(*c);
            out.send.insert(out.send.end(), r.begin(), r.end());
            out.challengeTaken = true;
            state_ = State::AwaitPrompt;
            break;
        }
        case State::AwaitPrompt:
            if (bytes[i++] != kPrompt) {
                state_ = State::Failed;
                failure_ = Failure::NoPrompt;
                return out;
            }
            out.send.insert(out.send.end(), packet_.begin(), packet_.end());
            // Without an expected acknowledgement the exchange is done as soon as the packet is
            // handed out, and no closing 0 follows.
            state_ = expectsAck_ ? State::AwaitAck : State::Done;
            break;
        case State::AwaitAck:
            if (bytes[i++] != kAck) {
                state_ = State::Failed;
                failure_ = Failure::NotConfirmed;
                return out;
            }
            // This byte takes the server from AwaitEnd to Closed.
            out.send.push_back(TCP_END);
            state_ = State::Done;
            break;
        case State::Done:
        case State::Failed: return out;
        }
    }
    return out;
}

void ClientSession::closed() {
    // A close after Done is the normal end and keeps the success; after a failure the first reason
    // stays.
    if (state_ != State::Done && state_ != State::Failed) {
        state_ = State::Failed;
        failure_ = Failure::Closed;
    }
}

} // namespace common::tcplink
