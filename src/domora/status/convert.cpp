/*
 * Turns the two bytes of a bus reading into degrees, light and percent, and formats numbers and
 * times for the status texts. The converters share calcindex for the raw value. Where they round,
 * they scale up, round to a whole number and divide back, so shortText prints few digits.
 */
#include "domora/status/convert.h"

#include "common/statusrecord.h"
#include "common/text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace domora {

using common::statusrecord::ADC_MAX;

int calcindex(std::uint8_t h, std::uint8_t l) { return h * 256 + l; }

double gettemplm(std::uint8_t h, std::uint8_t l, int calibration, double k, int vcc) {
    // The reading becomes a double before it is multiplied by vcc, so the product cannot overflow
    // an int. Calibration is added before the rounding: 21.52 with calibration -50 is 21.02, which
    // gives 21.0.
    const double inner = double(calcindex(h, l)) * vcc / (ADC_MAX * k) + calibration / 100.0;
    return double(common::delphiRound(inner * 10)) / 10;
}

double getlight(std::uint8_t h, std::uint8_t l) {
    return double(common::delphiRound((ADC_MAX - calcindex(h, l)) * 1000 / double(ADC_MAX))) / 10;
}

double calculate_adc_value(std::uint8_t h, std::uint8_t l) { return calcindex(h, l) * 100 / double(ADC_MAX); }

std::string getstrval(std::uint8_t h, std::uint8_t l, const an& record) {
    const int v = calcindex(h, l);
    // RCAL[1] is used for whichever channel the bytes come from.
    const double t = gettemplm(h, l, record.RCAL[1], 10, record.vcc);
    const double u = double(common::delphiRound(v * 5000 / double(ADC_MAX))) / 1000;
    const double p = double(common::delphiRound(v * 10000 / double(ADC_MAX))) / 100;
    return "T=" + shortText(t) + " [C],  " + "U=" + shortText(u) + " [V]" + ",  " + shortText(p) + " [%]";
}

std::string shortText(double value) {
    if (value == 0) value = 0; // no "-0"
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

double round2(double value) { return double(common::delphiRound(value * 100)) / 100; }

std::string fixed2(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

std::string dateTimeText(SystemClock::time_point t) {
    const std::time_t tt = SystemClock::to_time_t(t);
    std::tm tm{};
    // localtime_r fills the caller's tm, so threads do not share a buffer.
    localtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace domora
