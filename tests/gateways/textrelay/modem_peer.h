#pragma once
// The modem simulator on a pty for a test, and the received messages it
// holds.

#include "modemsim.h"

#include <gtest/gtest.h>

#include <string>

struct Sim {
    explicit Sim(const std::string& script) : modem(modemsim::parseScript(script)), server(modem) {
        std::string error;
        EXPECT_TRUE(server.start(&error)) << error;
    }
    modemsim::Modem modem;
    modemsim::PtyServer server;
};

inline const std::string kRegistered = "+48601234567";

// The answer interval for a modem that writes its answers a few bytes at a
// time. textrelay writes a command again when its answer is not whole within
// five intervals, and the trickle then never leaves one answer alone at the
// end of the buffer; on a busy machine a trickled answer can take longer than
// five of the usual 20 ms.
inline constexpr int kTrickleAnswerMs = 100;

// An SMS-DELIVER with 8-bit data and, when parts > 0, a concatenation
// header with an 8-bit (ref < 256) or 16-bit reference.
inline std::string deliver8(const std::string& digits, const std::string& text, int ref = 0, int parts = 0, int n = 0,
                            bool ref16 = false) {
    auto h = [](int v) {
        const char* x = "0123456789ABCDEF";
        return std::string{x[(v >> 4) & 15], x[v & 15]};
    };
    std::string d = digits;
    if (d.size() % 2) d.push_back('F');
    std::string sw;
    for (std::size_t i = 0; i < d.size(); i += 2) sw += std::string{d[i + 1], d[i]};
    std::string ud, header;
    if (parts > 0)
        header = ref16 ? "060804" + h(ref >> 8) + h(ref) + h(parts) + h(n) : "050003" + h(ref) + h(parts) + h(n);
    for (unsigned char c : text) ud += h(c);
    return "07918406921511F1" + std::string(parts > 0 ? "44" : "04") + h(static_cast<int>(digits.size())) + "91" + sw +
           "0004" + "42506070809000" + h(static_cast<int>((header.size() + ud.size()) / 2)) + header + ud;
}
