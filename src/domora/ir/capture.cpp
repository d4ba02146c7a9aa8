/*
 * Turns a captured infrared signal into a protocol number and a hexadecimal code. convertCapture
 * scales the raw counts into a buffer where even entries are pulses and odd ones spaces. analyse
 * then tries the timing sets in order, taking the first that fits without errors, and falls back
 * to check_RC05. When no timing set fits and learning is on, TryToGetRemoteType also estimates the
 * bit count for the memo.
 */
#include "domora/ir/capture.h"

#include <algorithm>
#include <cstdio>

namespace domora::ir {
namespace {

// The two corrections cancel out in a pulse plus space sum, so tryProtocol applies them only to
// single entries.
constexpr int kCalibrateH = -50; // added to a pulse compared alone
constexpr int kCalibrateL = 50;  // added to a space compared alone

// Entries past the buffer read as zero: a damaged capture never reads past it.
std::int64_t at(const Capture& c, int k) { return k >= 0 && k < 256 ? c.B[static_cast<std::size_t>(k)] : 0; }

// Both allow 25 percent either way, but within leaves out the limits: for 600, the value 450
// passes inside and fails within. A timing of 0 never matches within.
bool within(std::int64_t x, std::int64_t v) { return 0.75 * v < x && x < 1.25 * v; }
bool inside(std::int64_t x, std::int64_t v) { return 0.75 * v <= x && x <= 1.25 * v; }

// One protocol against the capture: the error count and the code.
int tryProtocol(const Capture& c, const Timing& t, std::uint64_t& code, std::vector<std::string>& words) {
    int errors = 0;
    // A null word counts as an error without adding text to the list.
    auto fail = [&](const char* word) {
        ++errors;
        if (word) words.emplace_back(word);
    };
    const std::int64_t HH = t.HeaderHF, HL = t.HeaderLF, PH = t.PulseHF, PL = t.PulseLF, SH = t.SpaceHF, SL = t.SpaceLF,
                       RD = t.RepeatDelayF;
    const int SB = t.SpaceBitF, ST = t.StopBitF, MB = t.MaxbitsF;
    // A bit count the code word cannot hold is no protocol.
    if (MB > kMaxBits) return 1;
    const std::int64_t b0 = at(c, 0) + kCalibrateH, b1 = at(c, 1) + kCalibrateL;
    if (HH > 0) {
        if (!inside(b0, HH)) fail("header");
    } else if (!within(b0, PH) && !within(b0, PL)) {
        fail("pulsehfl.");
    }
    if (HL > 0) {
        if (!inside(b1, HL)) fail("headerlf");
    } else if (!within(b1, SH) && !within(b1, SL)) {
        fail("spacehf");
    }
    // A wrong start rules the protocol out before its bits are read.
    if (errors) return errors;
    constexpr std::uint64_t top = std::uint64_t{1} << 55;
    // Skips the entries used by the header. Without one, the first pulse and space already belong
    // to the first bit.
    int k = (HH > 0 ? 1 : 0) + (HL > 0 ? 1 : 0);
    int count = 1;
    while (k < c.LastByte) {
        if (count == SB) {
            if (!inside(at(c, k) + kCalibrateL, SH)) {
                fail("spce ht");
                break;
            }
            ++k;
            continue;
        }
        // A bit is judged by its pulse and space together. If a one is 1200 + 600 and a zero 600 +
        // 600, a sum of 1400 fits both ranges (1350 to 2250 and 900 to 1500) and counts as one,
        // which is tested first.
        const std::int64_t s = at(c, k) + at(c, k + 1);
        if (within(s, PH + SH))
            code |= top;
        else if (!inside(s, PL + SL))
            fail("pulself+spacelf");
        k += 2;
        ++count;
        // These look at the next pair, and count is by now one more than the bits read. A gap
        // after 5 of 12 bits finds count at 6, so MB > count means the signal ended too early.
        const bool pulseEnds = at(c, k) > RD, spaceEnds = at(c, k + 1) > RD;
        if (ST == 0) {
            if ((pulseEnds || spaceEnds) && MB > count) fail(nullptr);
            if (spaceEnds && MB == count) {
                // The last bit has no space of its own: its pulse tells. The
                // bit read before it moves down first, so every bit keeps
                // its place (first bit lowest after the final shift).
                code >>= 1;
                const std::int64_t p = at(c, k) + kCalibrateH;
                if (within(p, PH))
                    code |= top;
                else if (!inside(p, PL))
                    fail("pulself");
                break;
            }
            if ((pulseEnds || spaceEnds) && MB < count) break;
        } else if (ST == 1) {
            if (spaceEnds && MB > count) fail("rep delay");
        }
        // All bits are read and the gap follows, so repeats after it are ignored. Leaving before
        // the shift keeps the last bit at the top.
        if (spaceEnds && MB < count) break;
        code >>= 1;
    }
    // Bits enter at bit 55 and move down. After 12 bits the first is at 55 - 11 = 44, and this
    // shift brings it to the bottom.
    if (!errors) code >>= (kMaxBits - MB);
    return errors;
}

} // namespace

// Indexed by protocol number, the same index that selects a timing set, so both must keep one
// order: 0 is SONY20 and 7 is PHILIPS.
const std::array<const char*, kProtocols> Names = {"SONY20",   "SONY15",  "SONY12", "PANASONIC", "PANASONIC2", "JAPAN",
                                                   "JAPAN2",   "PHILIPS", "RC05A",  "DAEWOO",    "MITSUBISHI", "NEC",
                                                   "CANON",    "ORION",   "SANYO",  "JVC",       "PIONEER",    "FUNAI",
                                                   "TECHNICS", "TECHOLD", "TECHUS", "DENON",     "SALORA",     "LG"};

// Gives the index after the last non-zero entry: 26 when entry 25 is the last. Entry 255 is not
// examined, so the result lies between 1 and 255.
int lastByteOf(const std::array<std::int32_t, 256>& b) {
    for (int i = 254; i >= 1; --i)
        if (b[static_cast<std::size_t>(i)] != 0) return i + 1;
    return 1;
}

Capture convertCapture(std::span<const std::uint8_t> frame, int offset, int fosc) {
    Capture c;
    for (int j = 0; j < kCaptureCounts; ++j) {
        // Each count is two bytes, high byte first, starting 4 bytes after offset. A frame that is
        // too short ends the loop, keeping the counts read so far.
        const std::size_t hi = static_cast<std::size_t>(offset) + 4 + 2 * static_cast<std::size_t>(j);
        if (offset < 0 || hi + 1 >= frame.size() || fosc <= 0) break;
        const unsigned ticks = static_cast<unsigned>(frame[hi]) << 8 | frame[hi + 1];
        // Integer arithmetic, cut off at each division: 1000 ticks at fosc 20 give 1333, then
        // 31992, then 1599. The largest count, 65535, still fits in 32 bits.
        c.B[static_cast<std::size_t>(j)] =
            static_cast<std::int32_t>((ticks * 4 / 3) * 24 / static_cast<unsigned>(fosc));
    }
    c.LastByte = lastByteOf(c.B);
    return c;
}

// True when the larger value exceeds the smaller by more than 20 percent: 100 and 120 count as the
// same, 100 and 121 do not.
bool notthesame(std::int64_t a, std::int64_t b) {
    return static_cast<double>(a) > static_cast<double>(b) * 120 / 100 ||
           static_cast<double>(b) > static_cast<double>(a) * 120 / 100;
}

// Only a candidate more than 10 percent larger replaces the current value, so small jitter does
// not move it: 1100 leaves 1000 standing, 1101 replaces it.
std::int64_t getmax(std::int64_t current, std::int64_t candidate) {
    return candidate * 100 > current * 110 ? candidate : current;
}

Decoded CheckPulseSpaceWidth(const Capture& c, const TimingSet& timings) {
    Decoded d;
    for (int i = 0; i < kProtocols; ++i) {
        // Starts at zero for each protocol, since a failed try may have left bits set. Error words
        // of earlier failed tries stay in d.errors even when a later one fits.
        std::uint64_t code = 0;
        if (tryProtocol(c, timings[static_cast<std::size_t>(i)], code, d.errors) == 0) {
            d.protocol = i;
            d.code = code;
            d.memo.push_back("Device Type: " + timings[static_cast<std::size_t>(i)].NameF + " Code: #" +
                             upperHex(code));
            return d;
        }
    }
    return d;
}

std::optional<std::uint16_t> check_RC05(const Capture& c) {
    // The limits used below are 15 percent around 889 and its multiples 1778, 2667 and 3556.
    auto between = [](std::int64_t x, double lo, double hi) { return lo < x && x < hi; };
    auto isLong = [&](std::int64_t x) { return between(x, 1511.3, 2044.7); };
    auto isShort = [&](std::int64_t x) { return between(x, 755.65, 1022.35); };
    const std::int64_t s = at(c, 0) + at(c, 1);
    if (!between(s, 1511.3, 2044.7) && !between(s, 2266.95, 3067.05) && !between(s, 3022.6, 4089.4))
        return std::nullopt;
    for (int i = 0; i < c.LastByte; ++i)
        if (!isLong(at(c, i)) && !isShort(at(c, i))) return std::nullopt;
    std::uint16_t v = 0;
    int level = 1, i = 0;
    while (i < c.LastByte) {
        v = static_cast<std::uint16_t>(v >> 1);
        if (level == 1) v = static_cast<std::uint16_t>(v + 0x8000);
        // A long entry joins halves of two neighbouring bits, so the next bit has the other value.
        // Two short entries mean that the bit value repeats.
        if (isLong(at(c, i))) {
            level = 1 - level;
            i += 1;
        } else {
            i += 2;
        }
    }
    // With 13 bits read the first is at bit 15 - 12 = 3, with 14 at bit 2; the shift moves it to
    // bit 0.
    v = static_cast<std::uint16_t>(i == c.LastByte ? v >> 3 : v >> 2);
    // Clears bit 2, the third bit received. In RC5 this is the toggle bit, which changes between
    // key presses, so one key keeps one code.
    return static_cast<std::uint16_t>(v & 0xFFFB);
}

std::vector<std::string> TryToGetRemoteType(const Capture& c, const std::string& base) {
    std::vector<std::string> lines;
    const int last = c.LastByte;
    std::int64_t m = at(c, 3);
    // Finds the longest space, taken as the gap between repeats. Entry 1 is left out because it
    // may belong to a header.
    for (int i = 5; i < last; i += 2) m = getmax(m, at(c, i));
    int r = -1;
    for (int i = 3; i < last; i += 2)
        if (!notthesame(at(c, i), m)) {
            r = i;
            break;
        }
    if (r < 15) return lines;
    // Counts the pulses up to the gap at r, then drops those that match neither usual width. With
    // r = 27 there are 14, and an odd header pulse leaves 13, which is in the list below.
    int n = (r + 1) / 2;
    const std::int64_t a = at(c, 2);
    std::int64_t b = a;
    for (int j = 4; j < r - 2; j += 2)
        if (notthesame(at(c, j), a)) {
            b = at(c, j);
            break;
        }
    auto odd = [&](std::int64_t x) { return notthesame(x, a) && notthesame(x, b); };
    const bool header = odd(at(c, 0));
    if (header) --n;
    if (odd(at(c, r - 1))) --n;
    for (int j = header ? 2 : 0; j < r - 2; j += 2)
        if (odd(at(c, j))) {
            --n;
            break;
        }
    if (n == 13 || n == 17 || n == 25 || n == 33 || n == 41 || n == 49 || n == 57) {
        lines.push_back("2 possibilities exist: Nr of Bits =" + std::to_string(n) + " , Stopbit = 0 ; and");
        lines.push_back(std::string(23, ' ') + "Nr of Bits =" + std::to_string(n - 2) +
                        " , Stopbit = 1 ; (Default Value)");
        lines.push_back("If the problems persist please modify this settings from default values in table: " + base +
                        "db/ir/...");
    }
    return lines;
}

Outcome analyse(const Capture& c, const TimingSet& timings, const AnalyseOptions& o) {
    Outcome out;
    Decoded d = CheckPulseSpaceWidth(c, timings);
    out.memo = d.memo;
    out.errors = d.errors;
    if (d.protocol < 0 && o.learnCode) {
        // The hook runs only after decoding by timings has failed, and before the estimate.
        // check_RC05 is still tried afterwards, so a decoded result can come with these lines.
        if (o.loadDeviceSet) o.loadDeviceSet();
        for (std::string& l : TryToGetRemoteType(c, o.base)) out.memo.push_back(std::move(l));
    }
    bool decoded = false;
    if (d.protocol >= 0) {
        out.IRMODEZONAR = d.protocol;
        out.result = "#" + upperHex(d.code);
        decoded = true;
    } else if (const auto rc5 = check_RC05(c)) {
        out.IRMODEZONAR = kRc5;
        out.result = "#" + upperHex(*rc5);
        decoded = true;
    }
    // Keeps the index into Names in range when nothing was recognised.
    if (out.IRMODEZONAR < kUnknown) {
        const std::string name = Names[static_cast<std::size_t>(out.IRMODEZONAR)];
        // A match on part of the name is enough: "SONY" accepts SONY20, SONY15 and SONY12. A
        // mismatch only adds a warning; the result stays.
        if ((o.rcType.empty() || name.find(o.rcType) == std::string::npos) && o.irwarn)
            out.memo.push_back(
                "Warning: Wrong Type of remote to contol Zonar (must be SONYxx or PHILIPS) and must "
                "match \"Remote Type\" Settings");
        out.memo.push_back("Press \"Scan\" button again");
    }
    if (!decoded) out.result = "Unknown Remote Type";
    return out;
}

// Protocol 2 with result "#A90" gives "$2#A90".
std::string codeText(int protocol, const std::string& result) { return "$" + std::to_string(protocol) + result; }

std::string upperHex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace domora::ir
