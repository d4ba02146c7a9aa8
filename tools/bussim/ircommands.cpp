/*
 * Parses the remote-control commands and arms the frame they build with answerAfterOk. Nothing is
 * sent here: the simulator sends it once the PC has confirmed the echo of the matching command.
 */
#include "ircommands.h"

#include <iostream>
#include <random>

#include "ircapture.h"

namespace bussim {

bool remoteCommand(Simulator& sim, const std::string& word, std::istream& in) {
    if (word != "ir" && word != "rc5" && word != "rf") return false;
    int h = 0, l = 0;
    in >> h >> l;
    const auto hh = static_cast<std::uint8_t>(h), ll = static_cast<std::uint8_t>(l);
    // An empty text frame is the prefix, two address bytes and a closing 0, so its size less 3 is
    // the prefix length.
    const int prefix = static_cast<int>(sim.textFrame(hh, ll, "").size()) - 3;
    if (word == "rf") {
        std::string hex;
        in >> hex;
        sim.answerAfterOk("eLRNRF", radioCodeFrame(hh, ll, prefix, std::stoull(hex.empty() ? "0" : hex, nullptr, 16)));
        return true;
    }
    std::vector<int> durations;
    if (word == "rc5") {
        int address = 0, command = 0, toggle = 0;
        in >> address >> command >> toggle;
        durations = rc5Durations(rc5Bits(address, command, toggle != 0));
    } else {
        std::string file, hex;
        double jitterFraction = 0;
        in >> file >> hex >> jitterFraction;
        const auto t = readIrTiming(file);
        if (!t) {
            std::cerr << "bussim: cannot read the timing record " << file << "\n";
            // Still true: the word was recognised, and false would make the caller go on to its
            // unknown-command message.
            return true;
        }
        durations = jitter(pulseDurations(*t, std::stoull(hex.empty() ? "0" : hex, nullptr, 16)), jitterFraction,
                           std::random_device{}());
    }
    sim.answerAfterOk("eIRSCAN", captureFrame(hh, ll, prefix, durations));
    return true;
}

} // namespace bussim
