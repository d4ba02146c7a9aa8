/*
 * Translates SMS PDUs between their hex text and windows-1250 text. Decoding turns the whole text
 * into octets first, then walks them with one position through address, time stamp and user data,
 * and reads the text as 7-bit, 8-bit or UCS-2; encoding writes 7-bit text alone. Between the
 * packed octets and the characters stands a vector with one septet per byte, which the pack and
 * unpack functions share with the alphabet functions. Only the joiner keeps state between calls:
 * it holds the parts of a long message until the last one comes.
 */
#include "gateways/textrelay/pdu.h"

#include "common/codepage.h"
#include "common/hex.h"

#include <array>

namespace textrelay::pdu {

namespace {

// One Polish letter in its three codes: octet 2 of an 8-bit text and UCS-2 0105 both become byte
// 185. The 8-bit codes leave out 9, 10 and 13, so tab and line ends pass through Map8BitLetter
// unchanged.
struct Letter {
    unsigned char cp1250;
    int code8;
    char16_t ucs2;
};
constexpr std::array<Letter, 18> kLetters{{
    {185, 2, 0x0105},
    {165, 3, 0x0104},
    {230, 4, 0x0107},
    {198, 5, 0x0106},
    {234, 6, 0x0119},
    {202, 7, 0x0118},
    {179, 8, 0x0142},
    {163, 11, 0x0141},
    {241, 12, 0x0144},
    {209, 14, 0x0143},
    {243, 15, 0x00F3},
    {211, 16, 0x00D3},
    {156, 17, 0x015B},
    {140, 18, 0x015A},
    {191, 19, 0x017C},
    {175, 20, 0x017B},
    {159, 21, 0x017A},
    {143, 22, 0x0179},
}};

// GSM 03.38 default alphabet and its extension table, as code points.
constexpr std::array<char16_t, 128> kGsm{
    0x40,  0xA3, 0x24,  0xA5,  0xE8,  0xE9,  0xF9,  0xEC,  0xF2,  0xC7,  0x0A,  0xD8, 0xF8, 0x0D, 0xC5, 0xE5,
    0x394, 0x5F, 0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398, 0x39E, 0xA0, 0xC6, 0xE6, 0xDF, 0xC9,
    0x20,  0x21, 0x22,  0x23,  0xA4,  0x25,  0x26,  0x27,  0x28,  0x29,  0x2A,  0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30,  0x31, 0x32,  0x33,  0x34,  0x35,  0x36,  0x37,  0x38,  0x39,  0x3A,  0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0xA1,  0x41, 0x42,  0x43,  0x44,  0x45,  0x46,  0x47,  0x48,  0x49,  0x4A,  0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50,  0x51, 0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,  0x59,  0x5A,  0xC4, 0xD6, 0xD1, 0xDC, 0xA7,
    0xBF,  0x61, 0x62,  0x63,  0x64,  0x65,  0x66,  0x67,  0x68,  0x69,  0x6A,  0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70,  0x71, 0x72,  0x73,  0x74,  0x75,  0x76,  0x77,  0x78,  0x79,  0x7A,  0xE4, 0xF6, 0xF1, 0xFC, 0xE0,
};
// A character sent as two septets: the escape, then `septet`.
struct Ext {
    std::uint8_t septet;
    char16_t code;
};
constexpr std::array<Ext, 10> kGsmExt{{{0x0A, 0x0C},
                                       {0x14, 0x5E},
                                       {0x28, 0x7B},
                                       {0x29, 0x7D},
                                       {0x2F, 0x5C},
                                       {0x3C, 0x5B},
                                       {0x3D, 0x7E},
                                       {0x3E, 0x5D},
                                       {0x40, 0x7C},
                                       {0x65, 0x20AC}}};
// The slot of kGsm at this index holds 0xA0, so an escape that ends a text, with nothing after it,
// decodes as a no-break space.
constexpr std::uint8_t kEscape = 0x1B;

// Lower-case letters give -1 too, which readHex takes as the end of the digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits read from the left; a character that is no upper-case digit ends
// the reading and the digits read so far keep their places.
int readHex(std::string_view digits) {
    int value = 0;
    bool stopped = false;
    for (char c : digits) {
        int d = stopped ? -1 : hexValue(c);
        stopped = d < 0;
        // The shift goes on after the stop, which keeps the places: "1G" gives 16, not 1.
        value = value * 16 + (stopped ? 0 : d);
    }
    return value;
}

// Octets of a hex text; nullopt when it is no whole run of hex pairs.
std::optional<std::vector<std::uint8_t>> octetsOf(std::string_view hex) {
    // One bad pair rejects the whole text. An empty text gives an empty vector, not nullopt, so
    // DecodePdu tests for that apart.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!common::isHexDigit(hex[i]) || !common::isHexDigit(hex[i + 1])) return std::nullopt;
        out.push_back(common::hextochars(hex[i], hex[i + 1]));
    }
    return out;
}

// Semi-octet digits, low half first; an "F" filler ends the number.
std::string bcdDigits(const std::uint8_t* p, std::size_t octets, std::size_t maxDigits) {
    static constexpr char kDigits[] = "0123456789*#abcF";
    std::string out;
    for (std::size_t i = 0; i < octets && out.size() < maxDigits; ++i) {
        // Octets 0x21 0xF3 give "123": low half, high half, low half, then the filler.
        for (int half : {p[i] & 0x0F, p[i] >> 4}) {
            if (half == 0x0F || out.size() >= maxDigits) break;
            out.push_back(kDigits[half]);
        }
    }
    return out;
}

// The low half is the tens digit: 0x42 gives "24". A half above 9 is cut to 9, so the result is
// two decimal digits whatever the octet holds.
std::string twoDigits(std::uint8_t octet) {
    std::string s;
    s.push_back(static_cast<char>('0' + std::min(octet & 0x0F, 9)));
    s.push_back(static_cast<char>('0' + std::min(octet >> 4, 9)));
    return s;
}

// The time zone as it comes, its two hexadecimal digits swapped: the sign
// of a zone west of Greenwich is the 8 in its first digit ("A0" for -0).
std::string swappedHex(std::uint8_t octet) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[octet & 0x0F], digits[octet >> 4]};
}

unsigned char ucs2ToCp1250(char32_t code) {
    for (const auto& l : kLetters)
        if (l.ucs2 == code) return l.cp1250;
    return common::unicodeToCp1250(code);
}

} // namespace

// Takes the first two characters at most; a shorter text is filled with zeros on the left, so "7"
// gives 7 and an empty one 0.
int HexToByte(std::string_view text) {
    std::string padded(text.size() < 2 ? 2 - text.size() : 0, '0');
    padded.append(text.substr(0, 2));
    return readHex(padded);
}

unsigned char Map8BitLetter(int code) {
    for (const auto& l : kLetters)
        if (l.code8 == code) return l.cp1250;
    return static_cast<unsigned char>(code);
}

// Like HexToByte but with four digits: "105" is read as "0105" and gives byte 185.
unsigned char MapUcs2Letter(std::string_view text) {
    std::string padded(text.size() < 4 ? 4 - text.size() : 0, '0');
    padded.append(text.substr(0, 4));
    return ucs2ToCp1250(static_cast<char32_t>(readHex(padded)));
}

// An odd count of digits gets a leading zero, since a PDU is read in whole pairs.
std::string IntToHexEven(int number) {
    std::string h = common::hex(number);
    if (h.size() % 2 != 0) h.insert(h.begin(), '0');
    return h;
}

std::string gsmToCp1250(const std::vector<std::uint8_t>& septets) {
    std::string out;
    for (std::size_t i = 0; i < septets.size(); ++i) {
        // The mask keeps the index inside the 128 entries of kGsm.
        std::uint8_t s = septets[i] & 0x7F;
        if (s == kEscape && i + 1 < septets.size()) {
            std::uint8_t e = septets[++i] & 0x7F;
            // Zero means "not found"; no entry of kGsmExt has that code.
            char16_t code = 0;
            for (const auto& x : kGsmExt)
                if (x.septet == e) code = x.code;
            // An unknown escape shows the base character, as handsets do.
            out.push_back(static_cast<char>(common::unicodeToCp1250(code ? code : kGsm[e])));
            continue;
        }
        out.push_back(static_cast<char>(common::unicodeToCp1250(kGsm[s])));
    }
    return out;
}

// The result can be longer than the text: the euro sign becomes the two septets 0x1B 0x65.
// EncodePdu therefore measures its limit on the septets, not on the characters.
std::vector<std::uint8_t> cp1250ToGsm(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (unsigned char c : text) {
        char32_t code = common::cp1250ToUnicode(c);
        bool done = false;
        for (std::size_t s = 0; s < kGsm.size() && !done; ++s) {
            // Without the escape test a no-break space would go out as a bare escape and change
            // the meaning of the septet after it.
            if (kGsm[s] == code && s != kEscape) {
                out.push_back(static_cast<std::uint8_t>(s));
                done = true;
            }
        }
        for (const auto& x : kGsmExt) {
            if (!done && x.code == code) {
                out.push_back(kEscape);
                out.push_back(x.septet);
                done = true;
            }
        }
        if (!done) out.push_back(0x3F); // "?"
    }
    return out;
}

// Septet i starts at bit skipBits + 7 * i, lowest bit first, and may span two octets: E8 32 gives
// 0x68 and 0x65. When the octets run out before `count`, the result is shorter, and a septet that
// is not whole is dropped.
std::vector<std::uint8_t> unpackSeptets(const std::vector<std::uint8_t>& octets, std::size_t count,
                                        std::size_t skipBits) {
    std::vector<std::uint8_t> out;
    std::size_t totalBits = octets.size() * 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t bit = skipBits + i * 7;
        if (bit + 7 > totalBits) break;
        unsigned value = 0;
        for (int b = 0; b < 7; ++b) {
            std::size_t at = bit + static_cast<std::size_t>(b);
            if (octets[at / 8] & (1u << (at % 8))) value |= 1u << b;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

std::vector<std::uint8_t> packSeptets(const std::vector<std::uint8_t>& septets) {
    // Rounded up to whole octets: 8 septets fit in 7 octets, 160 in 140. Bits left over at the end
    // stay zero.
    std::vector<std::uint8_t> out((septets.size() * 7 + 7) / 8, 0);
    for (std::size_t i = 0; i < septets.size(); ++i) {
        for (int b = 0; b < 7; ++b) {
            if (septets[i] & (1u << b)) {
                std::size_t at = i * 7 + static_cast<std::size_t>(b);
                out[at / 8] = static_cast<std::uint8_t>(out[at / 8] | (1u << (at % 8)));
            }
        }
    }
    return out;
}

// `ok` stays false until all fixed fields have been read, though fields read before a failure
// remain filled in. Each step must check with `have` before it moves `pos`.
Decoded DecodePdu(std::string_view hex) {
    Decoded d;
    auto octets = octetsOf(hex);
    if (!octets || octets->empty()) return d;
    const auto& o = *octets;
    std::size_t pos = 0;
    auto have = [&](std::size_t n) { return pos + n <= o.size(); };

    std::size_t scLen = o[pos++];
    // The length counts the type octet and the digits, so 11 leaves 10 octets, or 20 digits. Zero
    // means that no service centre is given.
    if (scLen > 11 || !have(scLen)) return d;
    if (scLen > 0) d.serviceCentre = bcdDigits(&o[pos + 1], scLen - 1, 20);
    pos += scLen;

    if (!have(2)) return d;
    std::uint8_t first = o[pos++];
    if ((first & 0x03) != 0) return d; // only SMS-DELIVER
    bool hasHeader = first & 0x40;
    std::size_t senderDigits = o[pos++];
    // The sender's length counts digits, not octets: 11 digits take 6 octets, plus one for the
    // type.
    if (senderDigits > 20 || !have(1 + (senderDigits + 1) / 2)) return d;
    std::uint8_t toa = o[pos++];
    std::size_t senderOctets = (senderDigits + 1) / 2;
    if ((toa & 0x70) == 0x50) {
        std::vector<std::uint8_t> raw(o.begin() + static_cast<long>(pos),
                                      o.begin() + static_cast<long>(pos + senderOctets));
        // An alphanumeric sender is packed in septets, while its length still counts half octets:
        // 11 of them are 44 bits, so 6 characters.
        d.sender = gsmToCp1250(unpackSeptets(raw, senderDigits * 4 / 7));
        d.alphanumericSender = true;
    } else {
        d.sender = bcdDigits(&o[pos], senderOctets, senderDigits);
    }
    pos += senderOctets;

    // Covers the protocol identifier, the coding scheme, the seven octets of the time stamp and
    // the length of the user data, so the reads down to `udl` need no check of their own.
    if (!have(2 + 7 + 1)) return d;
    pos++; // protocol identifier
    std::uint8_t dcs = o[pos++];
    const std::uint8_t* ts = &o[pos];
    // Octets 42 50 71 give "24/05/17".
    d.timeStamp = twoDigits(ts[0]) + "/" + twoDigits(ts[1]) + "/" + twoDigits(ts[2]) + " " + twoDigits(ts[3]) + ":" +
                  twoDigits(ts[4]) + ":" + twoDigits(ts[5]) + "." + swappedHex(ts[6]);
    pos += 7;
    std::size_t udl = o[pos++];
    // From here on the message counts as decoded, even when its text turns out empty or shorter
    // than announced.
    d.ok = true;

    int group = dcs >> 4;
    if (group >= 12 && group <= 14) return d; // message waiting indication, no text
    enum { Seven, Eight, Ucs2 } alphabet = Seven;
    if (dcs < 0x80) {
        // Bits 2 and 3 choose the alphabet: 0x04 is 8-bit, 0x08 is UCS-2, and the values 0 and 3
        // are read as 7-bit.
        int a = (dcs >> 2) & 3;
        alphabet = a == 1 ? Eight : a == 2 ? Ucs2 : Seven;
    } else if (group == 15) {
        alphabet = (dcs & 0x04) ? Eight : Seven;
    }

    std::vector<std::uint8_t> ud(o.begin() + static_cast<long>(pos), o.end());
    std::size_t headerOctets = 0;
    if (hasHeader && !ud.empty()) {
        std::size_t udhl = ud[0];
        // The first octet does not count itself, hence the 1 added; the header can not reach past
        // the data that came.
        headerOctets = std::min(udhl + 1, ud.size());
        std::size_t i = 1;
        while (i + 2 <= headerOctets) {
            std::uint8_t iei = ud[i];
            std::size_t len = ud[i + 1];
            const std::uint8_t* v = &ud[i + 2];
            if (i + 2 + len > headerOctets) break;
            // Header 05 00 03 2A 02 01 is part 1 of 2 with reference 42. Element 08 carries the
            // reference in two octets, high one first. Other elements are stepped over by their
            // length.
            if (iei == 0x00 && len == 3) {
                d.concat = {true, v[0], v[1], v[2]};
            } else if (iei == 0x08 && len == 4) {
                d.concat = {true, (v[0] << 8) | v[1], v[2], v[3]};
            }
            i += 2 + len;
        }
        // Parts count from 1. Numbers that do not fit together make it a single message, because
        // the joiner finds a set complete by counting its parts.
        if (d.concat.present && (d.concat.parts == 0 || d.concat.number == 0 || d.concat.number > d.concat.parts))
            d.concat = {};
    }

    if (alphabet == Seven) {
        // In 7-bit text `udl` counts the header too, and the text starts on a septet boundary
        // after it. A header of 6 octets is 48 bits, so 7 septets are dropped, the last bit of
        // them being fill.
        std::size_t skipSeptets = (headerOctets * 8 + 6) / 7;
        auto septets = unpackSeptets(ud, udl);
        if (skipSeptets < septets.size())
            septets.erase(septets.begin(), septets.begin() + static_cast<long>(skipSeptets));
        else
            septets.clear();
        d.text = gsmToCp1250(septets);
        return d;
    }
    std::size_t end = std::min(udl, ud.size());
    if (alphabet == Eight) {
        for (std::size_t i = headerOctets; i < end; ++i) d.text.push_back(static_cast<char>(Map8BitLetter(ud[i])));
    } else {
        // For this alphabet `udl` counts octets; an odd one at the end is dropped.
        for (std::size_t i = headerOctets; i + 1 < end; i += 2) {
            char32_t code = (static_cast<char32_t>(ud[i]) << 8) | ud[i + 1];
            d.text.push_back(static_cast<char>(ucs2ToCp1250(code)));
        }
    }
    return d;
}

// `number` must be digits alone, without a "+": each character is counted and swapped as a digit.
// Text beyond 160 septets is cut off.
Encoded EncodePdu(std::string_view number, std::string_view text) {
    Encoded e;
    std::string digits(number);
    e.pdu = "001100" + IntToHexEven(static_cast<int>(digits.size()));
    e.pdu += digits.size() > 10 ? "91" : "81";
    // The filler comes after the length was written, which must count real digits only:
    // "48123456789" gives length 0B, type 91 and 8421436587F9.
    if (digits.size() % 2 != 0) digits.push_back('F');
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        e.pdu.push_back(digits[i + 1]);
        e.pdu.push_back(digits[i]);
    }
    auto septets = cp1250ToGsm(text);
    if (septets.size() > 160) {
        septets.resize(160);
        // The cut may part an escape from its second septet; the lone escape goes, which leaves
        // 159.
        if (septets.back() == kEscape) septets.pop_back();
    }
    e.pdu += "0000AA" + common::hex(static_cast<int>(septets.size()));
    for (std::uint8_t octet : packSeptets(septets)) e.pdu += common::hex(octet);
    // The length for the modem leaves out the service centre field, here the single leading octet
    // 00.
    e.length = static_cast<int>(e.pdu.size() / 2) - 1;
    return e;
}

// Gives nullopt until every part of the set is there. A part that comes again replaces the earlier
// one and does not count twice: of three parts, 1, 3 and 3 still wait for 2. An unfinished set
// stays pending.
std::optional<ConcatJoiner::Joined> ConcatJoiner::add(const std::string& sender, const Concat& concat,
                                                      const std::string& text, int index) {
    Key key{sender, concat.reference, concat.parts};
    auto& parts = pending_[key];
    parts[concat.number] = {text, index};
    if (static_cast<int>(parts.size()) < concat.parts) return std::nullopt;
    Joined joined;
    // The walk must go by rising part number, as the text is put together on the way.
    for (const auto& [number, part] : parts) {
        joined.text += part.text;
        joined.indices.push_back(part.index);
    }
    // Has to come last: `parts` refers into the entry erased here.
    pending_.erase(key);
    return joined;
}

} // namespace textrelay::pdu
