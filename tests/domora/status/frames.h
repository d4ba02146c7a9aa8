#pragma once
// Status frames of the fixture's devices, each record sent twice as the bus
// does. The expected files in expected/ were worked out from these bytes.
#include <cstdint>
#include <vector>

namespace frames {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    Bytes record;
    Bytes buffer;
    int offset;
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes rep(Bytes b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}
inline Bytes pattern(int from, int to, int mul, int add) {
    Bytes out;
    for (int i = from; i < to; ++i) out.push_back(std::uint8_t((i * mul + add) % 256));
    return out;
}
inline Frame doubled(Bytes record, Bytes prefix = {}) {
    const Bytes one = cat({prefix, record});
    return {record, cat({one, one}), int(prefix.size())};
}

// Kitchen (55,3), 52 bytes: outputs 1, 3, 24, 25, fast input 1, input 2.
inline Frame kitchen() {
    return doubled(cat({{55, 3, 's', 2, 0, 1, 0},
                        rep({3, 255}, 6),
                        {0x05, 0x00, 0x80, 0x02, 0x01, 0x01, 0, 0, 0, 0, 2},
                        Bytes(22, 0)}));
}
// Bathroom (55,4), 52 bytes behind three bytes of extended address.
inline Frame bathroom() {
    return doubled(cat({{55, 4, 's', 0, 100}, rep({1, 0}, 7), Bytes(10, 0), {1}, Bytes(22, 0)}), {0xAA, 0x01, 0x02});
}
// Living Room (55,5), 122 bytes: output 9, input 8.
inline Frame living() {
    return doubled(cat({{55, 5, 's'}, rep({2, 0}, 8), {0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0, 3}, pattern(30, 122, 7, 0)}));
}
// External (2,1), 72 bytes, external controller: zone 4, program 5, sensor 1
// of extender A active and in alarm.
inline Frame outrix(bool alarm = true) {
    return doubled(cat({{2, 1, 's'},
                        rep({1, 0}, 8),
                        Bytes(9, 0),
                        {4, 5},
                        {1, 0, 0, 0},
                        Bytes(8, 0),
                        Bytes(5, 0),
                        {std::uint8_t(alarm ? 1 : 0), 0, 0, 0, 0},
                        Bytes(20, 0)}));
}
// Bedroom (55,7), 55 bytes: output 32, fast input 8.
inline Frame bedroom() {
    return doubled(
        cat({{55, 7, 's'}, rep({0, 200}, 8), {0, 0, 0, 0, 0x80, 0x80, 0, 0, 0, 0, 7}, pattern(30, 55, 13, 5)}));
}
// Heating controller (1,1), 52 bytes: 16 temperatures, outputs 1 and 2,
// program 4, C 0x01, A 0x83, F 0x2D, R 0x94, W 0x83.
inline Frame heating() {
    Bytes temps;
    for (int v = 0; v < 16; ++v) {
        if (v == 10) {
            temps.insert(temps.end(), {2, 0});
        } else {
            temps.insert(temps.end(), {1, std::uint8_t(8 * v)});
        }
    }
    return doubled(cat({{1, 1, 's'}, temps, {0x03, 0, 0, 4, 9}, Bytes(7, 0), {0x01, 0x83, 0x2D, 0x94, 0x83}}));
}

} // namespace frames
