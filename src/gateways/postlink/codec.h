#pragma once
// The event mail: the body between the marker lines, its plain and
// enciphered payloads, and the events a received payload holds.
//
// The cipher is obfuscation, not encryption: a XOR with the mail key and a
// date value, with an 8-bit running sum. It keeps the event names from being
// read in passing; it does not stop anyone who has a mail and wants them.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace postlink {

inline constexpr std::string_view kBeginMarker = "+-+-BEGIN_LOG_MESSAGE+-+-";
inline constexpr std::string_view kEndMarker = "+-+-END_LOG_MESSAGE+-+-";
// The separator after every event line of a payload: "; " and a TAB.
inline constexpr std::string_view kRecordEnd = "; \t";
// An enciphered submission carries at most this many payload bytes.
inline constexpr std::size_t kMaxPayloadBytes = 100001;

struct MailKey {
    std::string bytes;         // the key's characters, code page 1250
    std::uint8_t dateSeed = 0; // the same at both ends (key material)
};

// "YYYYMMddHHnnss".
std::string dateLine(const std::tm& time);
std::uint8_t dateValue(std::string_view dateLine, std::uint8_t seed);

// The date line, CRLF and the hex line (check value, enciphered bytes,
// running sum). Empty when the key is empty.
std::string EncipherEvents(std::string_view bytes, std::string_view dateLine, const MailKey& key);

// The body as sent: an empty line, the begin marker, the payload line(s),
// the end marker and "." - every line with CRLF.
std::string eventMailBody(std::string_view payload);

// What ExtractLogMessage finds in a received body.
struct Payload {
    std::string text;     // the payload lines joined without separator
    std::string dateLine; // enciphered mails only
};
Payload ExtractLogMessage(std::vector<std::string> lines, bool enciphered);

// Is a text a "device; event" pair of printable code page 1250 text?
bool isNamedEvent(std::string_view text);

enum class EventKind {
    Named,          // plain payload item: one line
    NamedRecord,    // enciphered record: one line
    NamedRemainder, // enciphered remainder item: line 1, nine empty lines
    Direct,         // direct event
};

struct MailEvent {
    EventKind kind = EventKind::Named;
    std::string text;                     // the event line (named kinds)
    std::array<std::uint8_t, 10> bytes{}; // the ten bytes (direct)
};

struct DecodeResult {
    std::vector<MailEvent> events;
    // The mail is damaged: what `events` holds (the records completed
    // before the damage) is all of it that may be written.
    bool damaged = false;
    std::string why; // for the log when damaged
    // Items that cannot be an event file's line, each with why: logged,
    // never written; the mail's other events are written all the same.
    std::vector<std::string> refused;
    std::vector<std::string> debug; // trace lines for the debug level
};

// Plain payload: every item is a named event; empty items are skipped.
DecodeResult decodePlain(std::string_view payload);
// Enciphered payload (the joined hex line) with its date line. Every record
// ended by its TAB is an event as it stands, whether the running sum holds
// or not; the remainder counts only when it does. A check value that does
// not match the date line gives nothing.
DecodeResult decodeEnciphered(std::string_view hexLine, std::string_view dateLine, const MailKey& key);

// The file name (without ".run") an event is first tried under; after a
// clash "_" goes after it (Named, NamedRecord) or in front (NamedRemainder,
// Direct).
std::string eventFileName(const MailEvent& event);
// The file's bytes, CRLF line ends.
std::string eventFileText(const MailEvent& event);

} // namespace postlink
