#pragma once
// SMS PDUs as a GSM modem lists and takes them in hexadecimal: SMS-DELIVER
// decoding and SMS-SUBMIT encoding. Texts are code page 1250 bytes.
// No Qt and no I/O here, so the codec is testable on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace textrelay::pdu {

// Two upper-case hex digits (left-padded with "0"); reading stops at the
// first other character.
int HexToByte(std::string_view text);
// The letter of the 8-bit map, else the code itself.
unsigned char Map8BitLetter(int code);
// Up to four upper-case hex digits read as HexToByte does; the code page
// 1250 letter of that UCS2 code, '?' when the page has none.
unsigned char MapUcs2Letter(std::string_view text);
// The number in hex digits, a leading "0" when their count is odd.
std::string IntToHexEven(int number);

// GSM default alphabet (with its extension table) to and from code page 1250.
std::string gsmToCp1250(const std::vector<std::uint8_t>& septets);
std::vector<std::uint8_t> cp1250ToGsm(std::string_view text);

// Septets packed least significant bit first; `skipBits` leading bits are a
// header with its fill bits.
std::vector<std::uint8_t> unpackSeptets(const std::vector<std::uint8_t>& octets, std::size_t count,
                                        std::size_t skipBits = 0);
std::vector<std::uint8_t> packSeptets(const std::vector<std::uint8_t>& septets);

// A concatenation header (8-bit or 16-bit reference).
struct Concat {
    bool present = false;
    int reference = 0;
    int parts = 0;
    int number = 0;
};

struct Decoded {
    bool ok = false; // false: not an SMS-DELIVER this codec reads
    std::string serviceCentre;
    std::string sender; // digits, or the alphanumeric name
    bool alphanumericSender = false;
    std::string timeStamp; // "yy/mm/dd hh:mm:ss.zz"
    std::string text;
    Concat concat;
};

Decoded DecodePdu(std::string_view hex);

struct Encoded {
    std::string pdu;
    int length = 0; // octets after the service centre octet, for "AT+CMGS="
};
// `number` is digits only (no "+"). Texts longer than one message are cut
// to 160 septets, which is all the length field of a single SMS can carry.
Encoded EncodePdu(std::string_view number, std::string_view text);

// Joins the parts of concatenated messages that arrive in any order and
// interleaved with others: a part belongs to (sender, reference, parts).
class ConcatJoiner {
public:
    struct Joined {
        std::string text;
        std::vector<int> indices; // the modem's message numbers of all parts
    };
    // nullopt while parts are missing.
    std::optional<Joined> add(const std::string& sender, const Concat& concat, const std::string& text, int index);
    void clear() { pending_.clear(); }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    using Key = std::tuple<std::string, int, int>;
    struct Part {
        std::string text;
        int index = 0;
    };
    std::map<Key, std::map<int, Part>> pending_;
};

} // namespace textrelay::pdu
