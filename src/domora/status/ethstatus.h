#pragma once
// Status of the Ethernet controllers and of the Linkora hub: the live record
// in `ethzn`, value files of the analogue channels, flag files of outputs,
// inputs, alarms, warnings and monitoring sensors, and the summary file.
//
// Uses the bus decoder's file writers under its lock, so the bus decoder and
// these never write at the same time. Thread-safe.
#include <cstdint>
#include <span>
#include <string>

#include "domora/core/registry.h"

namespace domora {

struct Globals;
class StatusDecoder;

// i x adcsFactor[index].
double CalculateFactor(const ethan& dev, int i, int index);
// The scaled channel value rounded to adcsPrecision decimal places.
double CalculateValue(const ethan& dev, int i, int index);
// CalculateValue in general format followed by the channel's unit.
std::string GetStringValue(const ethan& dev, int i, int index);

struct EthDecodeResult {
    bool accepted = false;
    std::string error; // a value or summary file could not be written
};

class EthStatusDecoder {
public:
    // All references must outlive the object.
    EthStatusDecoder(Registry& registry, const Globals& globals, StatusDecoder& writers, NowFn now);

    // The frame from its lead byte on. Positions past the end of a short
    // frame read as 0, never as bytes of an earlier frame.
    // set_status_linkora: the frame as the hub's (Linkora) status.
    EthDecodeResult set_status_linkora(std::span<const std::uint8_t> statusb);
    // set_status_ethzonar: the frame as the status of a registered Ethernet
    // controller (EthernetZonar) other than the hub.
    EthDecodeResult set_status_ethzonar(std::span<const std::uint8_t> statusb);

private:
    EthDecodeResult decode(std::span<const std::uint8_t> f, int d);

    Registry& reg_;
    const Globals& g_;
    StatusDecoder& w_;
    NowFn now_;
};

} // namespace domora
