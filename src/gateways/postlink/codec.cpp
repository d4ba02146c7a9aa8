/*
 * Turns queued event text into a mail body and a received body back into event files. On the way
 * out EncipherEvents makes the date line and hex line, and eventMailBody puts the markers around a
 * payload. On the way in ExtractLogMessage takes out what lies between the markers, decodePlain or
 * decodeEnciphered splits it into events, and eventFileName and eventFileText give each event its
 * file. The functions keep no state; both ends agree only through the key, the seed and the date
 * line sent along.
 */
#include "gateways/postlink/codec.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace postlink {

namespace {

// Bytes from 0x80 up count as printable, since they are letters and signs in code page 1250.
bool printable(unsigned char c) { return c >= 0x20 && c != 0x7F; }

std::string hexByte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return common::caseInsensitiveEquals(a, b); }

// Trailing ";" removed, then trimmed again.
std::string withoutTrailingSemicolons(std::string text) {
    while (!text.empty() && text.back() == ';') text.pop_back();
    // Only the unbroken run at the end is removed: "A; B;;" gives "A; B", but "A; B; ;" gives "A;
    // B;", because the loop stops at the space.
    return common::trim(text);
}

} // namespace

// tm_year counts from 1900 and tm_mon from 0, so month 0 prints as "01". Each field is padded with
// zeros, which keeps the line at 14 digits.
std::string dateLine(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

// Folds the line into one byte, and the order of the characters matters. With seed 0 and the line
// "12": 0x31 shifted gives 0x62, then 0x62 ^ 0x32 = 0x50 shifted gives 0xA0.
std::uint8_t dateValue(std::string_view line, std::uint8_t seed) {
    unsigned v = seed;
    for (unsigned char c : line) v = ((v ^ c) << 1) & 0xFF;
    return static_cast<std::uint8_t>(v);
}

// Each byte is XORed with a key byte, its position and the date value. With the key "K", seed 0,
// date "12" and the text "A": v is 0xA0, and 0x4B ^ 0x41 ^ 0 ^ 0xA0 = 0xAA, which is also the sum,
// so the hex line is "A0AAAA". An empty text gives just v and the sum "00".
std::string EncipherEvents(std::string_view bytes, std::string_view date, const MailKey& key) {
    if (key.bytes.empty()) return {};
    const std::uint8_t v = dateValue(date, key.dateSeed);
    std::string hex = hexByte(v);
    hex.reserve(2 * bytes.size() + 4);
    unsigned s = 0;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        const unsigned k = static_cast<unsigned char>(key.bytes[j % key.bytes.size()]);
        // The mask keeps the low byte of the position, so its part repeats every 256 bytes.
        // decodeEnciphered must use exactly the same expression, as the XOR undoes itself.
        const unsigned e = (k ^ static_cast<unsigned char>(bytes[j]) ^ j ^ v) & 0xFF;
        // The sum runs over the enciphered bytes, so the receiver can build it from the values as
        // they arrive.
        s = (s + e) & 0xFF;
        hex += hexByte(static_cast<std::uint8_t>(e));
    }
    hex += hexByte(static_cast<std::uint8_t>(s));
    return std::string(date) + "\r\n" + hex;
}

// The closing "." line ends the message in SMTP, so a payload line consisting of a single dot
// would end it early.
std::string eventMailBody(std::string_view payload) {
    std::string body = "\r\n";
    body += kBeginMarker;
    body += "\r\n";
    body += payload;
    body += "\r\n";
    body += kEndMarker;
    body += "\r\n.\r\n";
    return body;
}

// Takes the first begin marker and the last end marker after it. If either is missing, the result
// is empty.
Payload ExtractLogMessage(std::vector<std::string> lines, bool enciphered) {
    Payload out;
    // Both markers must stand as whole lines; a marker text inside a longer
    // line is no marker.
    std::size_t begin = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (equalsIgnoringCase(lines[i], kBeginMarker)) {
            begin = i;
            break;
        }
    if (begin == lines.size()) return out;
    std::size_t end = lines.size();
    // The test comes before the decrement, so i runs from the last line down to begin + 1. With 5
    // lines and begin at 1 it visits 4, 3 and 2.
    for (std::size_t i = lines.size(); i-- > begin + 1;)
        if (equalsIgnoringCase(lines[i], kEndMarker)) {
            end = i;
            break;
        }
    if (end == lines.size()) return out;
    std::size_t first = begin + 1;
    // The date line is taken out here so that it does not end up in the hex text. With nothing
    // between the markers, first equals end and both fields stay empty.
    if (enciphered && first < end) out.dateLine = lines[first++];
    // Joined without a separator, so a hex line that was broken on the way is whole again.
    for (std::size_t i = first; i < end; ++i) out.text += lines[i];
    return out;
}

// Splits at the first "; " and wants text on both sides: "A; B" passes, "; B" does not. A TAB or
// line break anywhere also fails.
bool isNamedEvent(std::string_view text) {
    const auto sep = text.find("; ");
    if (sep == std::string_view::npos) return false;
    for (unsigned char c : text)
        if (!printable(c)) return false;
    return !common::trim(text.substr(0, sep)).empty() && !common::trim(text.substr(sep + 2)).empty();
}

DecodeResult decodePlain(std::string_view payload) {
    DecodeResult r;
    r.debug.push_back("POP3: Not Encrypted Message");
    std::string rest = common::trim(payload);
    // From "A; B; \tC; D;" the TAB at index 6 gives the item "A; B" and leaves "C; D;", which has
    // no TAB and loses its semicolon to become "C; D".
    while (!rest.empty()) {
        std::string item;
        const auto tab = rest.find('\t');
        if (tab != std::string::npos) {
            // The text before the "; " that precedes the TAB.
            item = tab >= 2 ? rest.substr(0, tab - 2) : std::string();
            rest = rest.substr(tab + 1);
        } else {
            item = withoutTrailingSemicolons(common::trim(rest));
            rest.clear();
        }
        item = common::trim(item);
        if (item.empty()) continue;
        r.events.push_back({EventKind::Named, item, {}});
    }
    return r;
}

DecodeResult decodeEnciphered(std::string_view hexIn, std::string_view date, const MailKey& key) {
    DecodeResult r;
    // Returns a copy of r as it stands, so events gathered before the damage stay in the result.
    auto damaged = [&r](std::string why) {
        r.damaged = true;
        r.why = std::move(why);
        return r;
    };
    auto refuse = [&r](std::string_view why, std::string_view text) {
        r.refused.push_back(std::string(why) + ": " + std::string(text));
    };
    // One line a file: a line break inside would make lines of its own.
    auto oneLine = [](std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; };
    r.debug.push_back("POP3: Encrypted Message");
    r.debug.push_back("AuxEncoder: " + std::string(date));
    if (key.bytes.empty()) return damaged("no mail key configured");
    const std::string hex = common::trim(hexIn);
    if (hex.empty()) return r; // no payload: nothing to write
    if (hex.size() < 2) return damaged("no check value");
    // The first hex pair is the sender's date value. Another seed or an altered date line usually
    // shows here, before anything is deciphered.
    const std::uint8_t check = common::hextochars(hex[0], hex[1]);
    const std::uint8_t v = dateValue(date, key.dateSeed);
    if (check != v) {
        r.debug.push_back("enc2 <> enc");
        return damaged("check value does not match the date line");
    }
    std::vector<std::uint8_t> values;
    for (std::size_t i = 2; i + 1 < hex.size(); i += 2) {
        values.push_back(common::hextochars(hex[i], hex[i + 1]));
        if (hex[i] == '\r' || hex[i] == '\n') break;
    }
    if (values.empty()) return damaged("no running sum");

    // Assumed until a record ended by a TAB, or a "; " in the remainder, shows that the payload
    // holds named events.
    bool direct = true;
    unsigned s = 0;
    std::string record;
    // Each record counts as it completes: a mail damaged further on loses
    // only what follows its last whole record. The queue judges the text.
    for (std::size_t j = 0; j + 1 < values.size(); ++j) {
        s = (s + values[j]) & 0xFF;
        const unsigned k = static_cast<unsigned char>(key.bytes[j % key.bytes.size()]);
        // The same XOR as in EncipherEvents: 0x4B ^ 0xAA ^ 0 ^ 0xA0 gives 0x41, the "A" again.
        const char d = static_cast<char>((k ^ values[j] ^ j ^ v) & 0xFF);
        record += d;
        // A TAB ends a record unless it is the record's first byte. "A; B; \t" has 7 bytes, of
        // which the first 4, "A; B", become the event.
        if (d != '\t' || record.size() == 1) continue;
        direct = false;
        // The two bytes before the TAB are the separator's place ("; " as
        // a sender writes it): they never belong to the event.
        const std::string text =
            common::trim(std::string_view(record).substr(0, record.size() - std::min<std::size_t>(record.size(), 3)));
        record.clear();
        if (text.size() <= 1) continue;
        if (!oneLine(text))
            refuse("a record holding a line break", text);
        else
            r.events.push_back({EventKind::NamedRecord, text, {}});
    }
    // The text left in `record` has no TAB to vouch for it, so it is dropped when the sum is
    // wrong.
    if (s != values.back()) {
        r.debug.push_back("Data damaged");
        return damaged("running sum does not match");
    }

    std::string rest = common::trim(record);
    if (direct && rest.find("; ", 1) != std::string::npos) direct = false;
    // A remainder of four characters or fewer is ignored without an entry in `refused`.
    while (rest.size() > 4) {
        if (direct) {
            // A direct event is 20 hex digits for ten bytes. A remainder of 45 characters gives
            // two events, and the last 5 are refused.
            if (rest.size() < 20) {
                refuse("a direct event of " + std::to_string(rest.size()) + " characters", rest);
                break;
            }
            const std::string digits = rest.substr(0, 20);
            rest = rest.substr(20);
            MailEvent e{EventKind::Direct, {}, {}};
            for (std::size_t i = 0; i < 10; ++i) e.bytes[i] = common::hextochars(digits[2 * i], digits[2 * i + 1]);
            r.events.push_back(e);
        } else {
            auto cut = rest.find('\t');
            if (cut == std::string::npos) cut = rest.find('\r');
            std::string item = common::trim(rest.substr(0, cut));
            // The delimiter stays at the front of rest and is left to trim; the loop moves on only
            // because trim takes it off.
            rest = cut == std::string::npos ? std::string() : common::trim(rest.substr(cut));
            if (item.empty()) continue;
            if (!oneLine(item))
                refuse("a remainder holding a line break", item);
            else
                r.events.push_back({EventKind::NamedRemainder, item, {}});
        }
    }
    return r;
}

// Direct events all get the same name, so a second one clashes with the first. For the others the
// event line is made fit for a file name: "A; B" becomes "A- B".
std::string eventFileName(const MailEvent& e) {
    if (e.kind == EventKind::Direct) return "direct_event";
    std::string name;
    name.reserve(e.text.size());
    for (char c : e.text) {
        switch (c) {
        case ';': name += '-'; break;
        case '>':
        case '<':
        case ':':
        case '"':
        case '?':
        case '/':
        case '\\': name += ' '; break;
        default:
            // No control byte (TAB, CR, LF among them) reaches a file name.
            name += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
        }
    }
    // A name of 250 bytes stays whole, while one of 251 is cut to 100, which leaves ample room for
    // a suffix.
    if (name.size() > 250) name.resize(100);
    // "." runs and a leading dot are refused by the name check; the event
    // itself is the file's text, so the name may differ.
    if (!common::isSafeName(name))
        for (char& c : name)
            if (c == '.') c = '_';
    return name;
}

// The number of lines depends on the kind. A named event or record has one line and a remainder
// item ten. A direct event has ten lines of heading, then its ten bytes in decimal, one a line, so
// 0x0A is written as "10".
std::string eventFileText(const MailEvent& e) {
    switch (e.kind) {
    case EventKind::Named:
    case EventKind::NamedRecord: return e.text + "\r\n";
    case EventKind::NamedRemainder: {
        std::string t = e.text + "\r\n";
        for (int i = 0; i < 9; ++i) t += "\r\n";
        return t;
    }
    case EventKind::Direct: {
        std::string t = "Email Event; Direct Event\r\n";
        for (int i = 0; i < 8; ++i) t += "\r\n";
        t += "Direct Event Dont change this file\r\n";
        for (auto b : e.bytes) t += std::to_string(b) + "\r\n";
        return t;
    }
    }
    return {};
}

} // namespace postlink
