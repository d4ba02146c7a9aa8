#pragma once
// The due times of a scheduled request: "year-month-day-weekday-hour-minute"
// with the wildcards 0, 0, 0, 0, 24 and 60, in local time.
#include <chrono>
#include <string_view>
#include <vector>

namespace domora::schedule {

using Clock = std::chrono::system_clock;

// True when the day exists in that month (29 February only in leap years).
bool checkvaliddate(int year, int month, int day);

// How far one request may reach: no due time after now + horizon, and at
// most maxFiles due times (the earliest ones).
struct Bounds {
    std::chrono::hours horizon{24 * 1461}; // four years, the reach of the year wildcard
    int maxFiles = 1000;
};

struct Expansion {
    std::vector<Clock::time_point> due; // ascending
    bool cut = false;                   // maxFiles ended the expansion early
};

// Every due time of the schedule later than now minus one day, in ascending
// order. A local time that the change to summer time skips is taken at the
// same wall-clock distance after the change (02:30 becomes 03:30); of the
// hour repeated at the change back, the first is taken.
Expansion dueTimes(std::string_view schedule, Clock::time_point now, const Bounds& bounds = {});

} // namespace domora::schedule
