/*
 * Turns infrared capture frames into mark and space durations, then recognises or learns the
 * remote behind them. convertCapture builds a Capture that the other functions only read.
 * CheckPulseSpaceWidth tries decodePulseWidth on the loaded types in turn, check_RC05 reads a
 * bi-phase code on its own, and TryToGetRemoteType measures an unknown remote into the kind of
 * record decodePulseWidth takes. Marks stand at even indexes and spaces at odd ones, which the
 * index arithmetic relies on.
 */
#include "nodeplan/ir/decode.h"

#include "nodeplan/start/helpers.h"

#include <algorithm>
#include <cstdio>

namespace nodeplan::ir {

// Each division drops its remainder, so the order of the steps matters: 1000 ticks give 1333, then
// 31992, then 761. The largest input, 65535, gives 49931 and no step leaves 32 bits.
std::int32_t ticksToMicroseconds(std::uint16_t ticks) {
    const std::uint32_t t = ticks;
    return static_cast<std::int32_t>((t * 4 / 3) * 24 / 42);
}

int countDurations(const IredBuffer& d) {
    int count = 255;
    for (int i = 254; i >= 1 && d[i] == 0; --i) --count;
    return count;
}

std::optional<Capture> convertCapture(std::span<const std::uint8_t> frame, std::string* why) {
    if (frame.size() > kMaxCaptureFrame) {
        if (why)
            *why = "Capture of " + std::to_string(frame.size()) + " bytes refused: the capture buffer holds " +
                   std::to_string(kMaxCaptureFrame);
        return std::nullopt;
    }
    auto byteAt = [&](std::size_t i) -> std::uint32_t { return i < frame.size() ? frame[i] : 0; };
    Capture c;
    // j = 0 fills entry 0 from bytes 1 and 2, j = 252 fills entry 126 from bytes 253 and 254. The
    // entries after that keep their zeros, so count is at most 127 here.
    for (int j = 0; j <= 252; j += 2)
        c.d[j / 2] = ticksToMicroseconds(static_cast<std::uint16_t>(byteAt(j + 1) << 8 | byteAt(j + 2)));
    c.count = countDurations(c.d);
    return c;
}

std::string captureLogText(const Capture& c) {
    std::string t;
    for (int i = 0; i < kCapturedEntries; ++i) t += std::to_string(c.d[i]) + "\r\n";
    return t;
}

std::string pairLogText(const Capture& c) {
    std::string t;
    for (int m = 0; m < kCapturedEntries; ++m)
        t += std::to_string(static_cast<std::int64_t>(c.d[2 * m]) + c.d[2 * m + 1]) + "\r\n";
    return t;
}

// Compares by ratio: 600 and 500 are still the same, 601 and 500 are not. A positive value never
// matches zero, so a timing present in only one of two records counts as a difference.
bool notthesame(std::int64_t a, std::int64_t b) {
    return static_cast<double>(a) > static_cast<double>(b * 120) / 100.0 ||
           static_cast<double>(b) > static_cast<double>(a * 120) / 100.0;
}

namespace {

// With a reference of 0, inclusive accepts only 0 and exclusive accepts nothing.
bool inclusive(double x, double ref) { return x >= 0.75 * ref && x <= 1.25 * ref; }
bool exclusive(double x, double ref) { return x > 0.75 * ref && x < 1.25 * ref; }

std::string upperHex(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

// Reads one bit per mark and space pair by comparing the pair's sum with the sums for one and
// zero. Bits enter at bit 55 and move down as later ones arrive, so the first bit received ends up
// lowest. A single mismatch rejects the type.
std::optional<std::uint64_t> decodePulseWidth(const Capture& c, const RemoteTiming& t) {
    // Reads past the buffer see zeros: the walk may look two entries beyond
    // the last duration.
    auto d = [&c](int i) -> std::int64_t { return i >= 0 && i < kBufferEntries ? c.d[i] : 0; };
    const int count = c.count;
    int err = 0;
    const double x0 = static_cast<double>(d(0) + calibrateh);
    // Without a header the first mark is already data, so it must fit the mark of a one or of a
    // zero.
    if (t.HeaderHF > 0 ? !inclusive(x0, t.HeaderHF) : !(exclusive(x0, t.PulseHF) || exclusive(x0, t.PulseLF))) ++err;
    const double y0 = static_cast<double>(d(1) + calibratel);
    if (t.HeaderLF > 0 ? !inclusive(y0, t.HeaderLF) : !(exclusive(y0, t.SpaceHF) || exclusive(y0, t.SpaceLF))) ++err;

    int i = (t.HeaderHF > 0 ? 1 : 0) + (t.HeaderLF > 0 ? 1 : 0);
    std::int64_t b = 1;
    std::uint64_t acc = 0;
    constexpr std::uint64_t kTop = std::uint64_t{1} << 55;
    // The two calibrations, -50 and 50, cancel out in a sum, so pairs are compared as captured.
    const double one = static_cast<double>(t.PulseHF + t.SpaceHF);
    const double zero = static_cast<double>(t.PulseLF + t.SpaceLF);
    if (err == 0) {
        while (i < count) {
            if (b == t.SpaceBitF) {
                if (inclusive(static_cast<double>(d(i) + calibratel), static_cast<double>(t.SpaceHF))) {
                    ++i;
                    continue;
                }
                ++err;
                break;
            }
            const double p = static_cast<double>(d(i) + d(i + 1));
            if (exclusive(p, one))
                acc |= kTop;
            else if (!inclusive(p, zero))
                ++err;
            i += 2;
            b += 1;
            // b now numbers the next bit. While it is below MaxBitsF, a gap longer than
            // RepeatDelayF means the code ended too early for this type.
            if (t.StopBitF == 0) {
                if (b < t.MaxBitsF) {
                    if (d(i) > t.RepeatDelayF || d(i + 1) > t.RepeatDelayF) ++err;
                } else if (b == t.MaxBitsF && d(i + 1) > t.RepeatDelayF) {
                    // The last bit's space runs into the repeat gap: its mark
                    // alone decides. It shares the previous bit's place, as
                    // the controllers read these codes, so the code keeps
                    // MaxBits - 1 places.
                    if (exclusive(static_cast<double>(d(i) + calibrateh), static_cast<double>(t.PulseHF)))
                        acc |= kTop;
                    else if (!inclusive(static_cast<double>(d(i) + calibratel), static_cast<double>(t.PulseLF)))
                        ++err;
                    acc >>= 1;
                    break;
                } else if (b > t.MaxBitsF && (d(i) > t.RepeatDelayF || d(i + 1) > t.RepeatDelayF)) {
                    break;
                }
            } else if (b < t.MaxBitsF && d(i + 1) > t.RepeatDelayF) {
                ++err;
            }
            // Leaving before the shift keeps the last bit at bit 55, which the final shift counts
            // on.
            if (b > t.MaxBitsF && d(i + 1) > t.RepeatDelayF) break;
            acc >>= 1;
        }
    }
    if (err != 0) return std::nullopt;
    // The bit count is clamped to the code word: 0..56 bits.
    const std::int64_t shift = 56 - std::clamp<std::int64_t>(t.MaxBitsF, 0, 56);
    // With MaxBitsF 12 the first bit has moved from bit 55 to bit 44 when the walk stops at the
    // gap; shifting by 56 - 12 = 44 brings it to bit 0.
    return acc >> shift;
}

std::optional<Decoded> CheckPulseSpaceWidth(const Capture& c, const std::vector<RemoteTiming>& loaded,
                                            std::vector<std::string>& lines, DtaTable* dta) {
    // The list is emptied first, so it holds one line after a match and none otherwise. Entries of
    // dta behind the matching type keep their old values.
    lines.clear();
    for (int type = 0; type < kRemoteTypes && type < static_cast<int>(loaded.size()); ++type) {
        auto code = decodePulseWidth(c, loaded[type]);
        if (dta) {
            dta->DtaCode[type] = code.value_or(0);
            dta->DtaType[type] = code ? type : 0;
        }
        if (code) {
            lines.push_back("Device Type: " + loaded[type].Name + " Code: #" + upperHex(*code));
            return Decoded{type, *code};
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> check_RC05(const Capture& c) {
    auto d = [&c](int i) -> double { return i >= 0 && i < kBufferEntries ? c.d[i] : 0; };
    // The limits lie 15 percent either side of multiples of 889: 755.65 to 1022.35 for one unit,
    // 1511.3 to 2044.7 for two.
    auto isLong = [](double v) { return v > 1511.3 && v < 2044.7; };
    auto isShort = [](double v) { return v > 755.65 && v < 1022.35; };
    const double s = d(0) + d(1);
    if (!(isLong(s) || (s > 2266.95 && s < 3067.05) || (s > 3022.6 && s < 4089.4))) return std::nullopt;
    for (int i = 0; i < c.count; ++i)
        if (!isLong(d(i)) && !isShort(d(i))) return std::nullopt;
    std::uint16_t r = 0;
    int level = 1;
    int i = 0;
    // Each turn reads one bit from the level of its second half. A long duration runs into the
    // next bit, so the level flips and one entry is used; after a short one the next entry is the
    // next bit's first half, so two are used and the level stays.
    while (i < c.count) {
        r = static_cast<std::uint16_t>(r >> 1);
        if (level == 1) r = static_cast<std::uint16_t>(r + 0x8000);
        if (isLong(d(i))) {
            level ^= 1;
            i += 1;
        } else {
            i += 2;
        }
    }
    r = static_cast<std::uint16_t>(r >> (i > c.count ? 2 : 3));
    // Bit 2 holds the third bit read, the RC-5 toggle bit. Clearing it gives a button the same
    // code on each press.
    return static_cast<std::uint16_t>(r & 0xFFFB);
}

std::optional<Learned> TryToGetRemoteType(const Capture& c, std::span<RemoteTiming> builtin,
                                          std::vector<std::string>& lines, const std::string& root) {
    auto d = [&c](int i) -> std::int64_t { return i >= 0 && i < kBufferEntries ? c.d[i] : 0; };
    const int count = c.count;
    RemoteTiming r;
    r.FmodF = 36;
    r.FmodDutyF = 25;
    r.MultipleTimesF = 4;
    r.RepeatDelayF = 50000;

    // The header space at index 1 does not compete. The gap is the first space within 20 percent
    // of the longest, so with repeats in the capture the first transmission is the one measured.
    std::int64_t irrepeatmax = d(3);
    for (int k = 5; k < count; k += 2) irrepeatmax = getmax(static_cast<int>(irrepeatmax), static_cast<int>(d(k)));
    int g = -1;
    for (int k = 3; k < count; k += 2)
        if (!notthesame(d(k), irrepeatmax)) {
            g = k;
            break;
        }
    if (g < 15) return std::nullopt;
    r.RepeatDelayF = d(g) + calibratel;
    // Counts the pairs up to the gap: g = 25 gives 13, and a header brings that down to 12.
    r.MaxBitsF = (g + 1) / 2;

    // These are the first pair behind a possible header. p1 and s1 stay equal to them when no
    // second length turns up.
    const std::int64_t p0 = d(2), s0 = d(3);
    std::int64_t p1 = p0, s1 = s0;
    for (int k = 4; k < g - 2; k += 2)
        if (notthesame(d(k), p0)) {
            p1 = d(k);
            break;
        }
    for (int k = 5; k < g - 2; k += 2)
        if (notthesame(d(k), s0)) {
            s1 = d(k);
            break;
        }
    const bool header = notthesame(d(0), p0) && notthesame(d(0), p1);
    if (header) {
        r.HeaderHF = d(0) + calibrateh;
        r.HeaderLF = d(1) + calibratel;
        r.MaxBitsF -= 1;
    }
    if (notthesame(d(g - 1), p0) && notthesame(d(g - 1), p1)) {
        r.FooterHF = d(g - 1) + calibrateh;
        r.FooterLF = d(g - 2) + calibratel;
        r.MaxBitsF -= 1;
    }
    for (int k = header ? 3 : 1; k < g - 2; k += 2) {
        r.SpaceBitF += 1;
        if (notthesame(d(k), s0) && notthesame(d(k), s1)) {
            r.SpaceLengthF = d(k) + calibratel;
            break;
        }
    }
    for (int k = header ? 2 : 0; k < g - 2; k += 2)
        if (notthesame(d(k), p0) && notthesame(d(k), p1)) {
            r.SpacePulseLengthF = d(k) + calibrateh;
            r.MaxBitsF -= 1;
            break;
        }
    const std::int64_t n = r.MaxBitsF;
    // A header, 32 bits and a stop mark put the gap at index 67, so n is 33; the record then gets
    // 32 bits and StopBitF 1.
    if (n == 13 || n == 17 || n == 25 || n == 33 || n == 41 || n == 49 || n == 57) {
        lines.push_back("2 possibilities exist: Nr of Bits =" + std::to_string(n) +
                        " , Stopbit = " + std::to_string(r.StopBitF) + " ; and");
        r.MaxBitsF -= 1;
        r.StopBitF = 1;
        lines.push_back("                       Nr of Bits =" + std::to_string(n - 2) +
                        " , Stopbit = " + std::to_string(1) + " ; (Default Value)");
        lines.push_back("If the problems persist please modify this settings from default values in table: " + root +
                        "db/ir/...");
    }
    // No space of a third length was found. 255 is a bit number the walk over a converted capture
    // cannot reach.
    if (r.SpaceLengthF == 0) r.SpaceBitF = 255;
    // The pair with the shorter sum becomes the zero. Marks of 560 with spaces of 560 and 1690
    // give a zero of 510 and 610 and a one of 510 and 1740.
    if (p0 + s0 < p1 + s1) {
        r.PulseLF = p0 + calibrateh;
        r.SpaceLF = s0 + calibratel;
        r.SpaceHF = s1 + calibratel;
        r.PulseHF = p1 + calibrateh;
    } else {
        r.PulseLF = p1 + calibrateh;
        r.SpaceLF = s1 + calibratel;
        r.SpaceHF = s0 + calibratel;
        r.PulseHF = p0 + calibrateh;
    }
    // The built-in table holds 16-bit values.
    for (std::int64_t RemoteTiming::*m :
         {&RemoteTiming::HeaderHF, &RemoteTiming::HeaderLF, &RemoteTiming::MaxBitsF, &RemoteTiming::SpaceBitF,
          &RemoteTiming::SpaceLengthF, &RemoteTiming::SpacePulseLengthF, &RemoteTiming::PulseHF, &RemoteTiming::PulseLF,
          &RemoteTiming::SpaceHF, &RemoteTiming::SpaceLF, &RemoteTiming::StopBitF, &RemoteTiming::FooterHF,
          &RemoteTiming::FooterLF, &RemoteTiming::RepeatDelayF})
        r.*m = std::clamp<std::int64_t>(r.*m, 0, 65535);

    Learned out;
    out.record = r;
    out.repeatGap = g;
    bool mismatched = false;
    for (std::size_t slot = 0; slot < builtin.size(); ++slot) {
        RemoteTiming& e = builtin[slot];
        // An unnamed slot ends the search. If it is the first slot, nothing is stored; a table
        // without unnamed slots gives no storedAt.
        if (e.Name.empty()) {
            if (!mismatched) break;
            RemoteTiming s = r;
            s.Name = "LEARNED#" + std::to_string(slot);
            s.FmodF = 36;
            s.FmodDutyF = 25;
            // The measured gap moves to RepeatAfterF, because RepeatDelayF is the threshold by
            // which decodePulseWidth detects a gap. The comparison below pairs the fields the same
            // way.
            s.RepeatAfterF = r.RepeatDelayF;
            s.MultipleTimesF = 4;
            s.RepeatDelayF = 10000;
            e = s;
            out.storedAt = static_cast<int>(slot);
            break;
        }
        const std::pair<std::int64_t, std::int64_t> pairs[] = {
            {e.HeaderHF, r.HeaderHF},   {e.HeaderLF, r.HeaderLF},         {e.MaxBitsF, r.MaxBitsF},
            {e.SpaceBitF, r.SpaceBitF}, {e.SpaceLengthF, r.SpaceLengthF}, {e.SpacePulseLengthF, r.SpacePulseLengthF},
            {e.PulseHF, r.PulseHF},     {e.PulseLF, r.PulseLF},           {e.SpaceHF, r.SpaceHF},
            {e.SpaceLF, r.SpaceLF},     {e.StopBitF, r.StopBitF},         {e.FooterHF, r.FooterHF},
            {e.FooterLF, r.FooterLF},   {e.RepeatAfterF, r.RepeatDelayF}};
        int mismatches = 0;
        // Counts get the 20 percent margin too: 12 and 14 bits agree, since 12 * 1.2 is 14.4.
        for (const auto& [a, b] : pairs) mismatches += notthesame(a, b) ? 1 : 0;
        if (mismatches == 0) {
            out.knownType = static_cast<int>(slot);
            return out;
        }
        mismatched = true;
    }
    return out;
}

} // namespace nodeplan::ir
