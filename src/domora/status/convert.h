#pragma once
// Converters of the bus status bytes, and the number and date texts of the
// status files.
#include <cstdint>
#include <string>

#include "domora/core/registry.h"

namespace domora {

// gettemplm: degrees Celsius, one decimal, of a temperature sensor's reading
// (with k 10, a 10 mV per kelvin sensor); calibration in hundredths of a
// degree, supply vcc in millivolts.
double gettemplm(std::uint8_t h, std::uint8_t l, int calibration, double k, int vcc);
// Light level in percent, one decimal (the reading inverted).
double getlight(std::uint8_t h, std::uint8_t l);
// Percent of full scale, not rounded.
double calculate_adc_value(std::uint8_t h, std::uint8_t l);
// The raw reading: high x 256 + low.
int calcindex(std::uint8_t h, std::uint8_t l);
// "T=<t> [C],  U=<u> [V],  <p> [%]" with the slot's RCAL1 and vcc.
std::string getstrval(std::uint8_t h, std::uint8_t l, const an& record);

// Shortest decimal text that reads back as the same double ("21.5", "-273").
std::string shortText(double value);
// Round(x * 100) / 100.
double round2(double value);
// "%.2f" with "." whatever the locale.
std::string fixed2(double value);
// Local date and time "YYYY-MM-DD HH:MM:SS" for report headers and logs.
std::string dateTimeText(SystemClock::time_point t);

} // namespace domora
