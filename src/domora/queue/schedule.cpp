#include "domora/queue/schedule.h"

#include "common/numbers.h"

#include <ctime>
#include <string>

namespace domora::schedule {
namespace {

using namespace std::chrono;

struct Range {
    int from = 0, to = -1;
};

// A field: the wildcard gives the whole range, a number within it itself,
// anything else the fallback.
Range field(std::string_view text, std::string_view wildcard, int min, int max, int fallback) {
    if (text == wildcard) return {min, max};
    const int v = common::chkint(text, min, max, fallback);
    return {v, v};
}

int civilWeekday(int y, int m, int d) { // 1 = Sunday .. 7 = Saturday
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    return static_cast<int>(weekday{sys_days{ymd}}.c_encoding()) + 1;
}

bool sameWall(std::time_t t, const std::tm& want) {
    std::tm got{};
    localtime_r(&t, &got);
    return got.tm_year == want.tm_year && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday &&
           got.tm_hour == want.tm_hour && got.tm_min == want.tm_min;
}

// The instant of a local wall-clock time (see the header for the two hours
// a change of summer time makes special).
std::time_t localInstant(int y, int mo, int d, int h, int mi) {
    std::tm want{};
    want.tm_year = y - 1900;
    want.tm_mon = mo - 1;
    want.tm_mday = d;
    want.tm_hour = h;
    want.tm_min = mi;
    std::tm a = want, b = want;
    a.tm_isdst = 1;
    b.tm_isdst = 0;
    const std::time_t summer = std::mktime(&a), winter = std::mktime(&b);
    const bool sOk = summer != -1 && sameWall(summer, want), wOk = winter != -1 && sameWall(winter, want);
    if (sOk && wOk) return std::min(summer, winter);
    if (sOk) return summer;
    if (wOk) return winter;
    return std::max(summer, winter);
}

std::tm localOf(Clock::time_point t) {
    const std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm;
}

long dateKey(int y, int m, int d) { return (static_cast<long>(y) * 100 + m) * 100 + d; }

} // namespace

bool checkvaliddate(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1) return false;
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

Expansion dueTimes(std::string_view text, Clock::time_point now, const Bounds& bounds) {
    std::string_view f[6];
    for (int i = 0; i < 6; ++i) {
        const auto dash = text.find('-');
        f[i] = text.substr(0, dash);
        text = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
    }
    const std::tm nowTm = localOf(now);
    const int thisYear = nowTm.tm_year + 1900;
    // The year's wildcard is "0" (the next four years); anything else that
    // is no year, an empty field too, falls back to 2008.
    const int givenYear = common::chkint(f[0], 2000, 3000, 2008);
    const Range yr = f[0] == "0" ? Range{thisYear, thisYear + 3} : Range{givenYear, givenYear};
    const Range mon = field(f[1], "0", 1, 12, 1);
    const Range dy = field(f[2], "0", 1, 31, 1);
    const int dow = f[3] == "0" ? 0 : common::chkint(f[3], 0, 7, 0);
    const bool anyDay = f[3] == "0";
    const Range hr = field(f[4], "24", 0, 23, 0);
    const Range mn = field(f[5], "60", 0, 59, 0);

    Expansion out;
    if (!anyDay && dow == 0) return out; // a day of week outside 1..7 matches no day
    const Clock::time_point earliest = now - std::chrono::hours{24};
    const Clock::time_point latest = now + bounds.horizon;
    const std::tm firstTm = localOf(earliest), lastTm = localOf(latest);
    // Whole days outside the window are skipped without converting times.
    const long firstDay = dateKey(firstTm.tm_year + 1900, firstTm.tm_mon + 1, firstTm.tm_mday);
    const long lastDay = dateKey(lastTm.tm_year + 1900, lastTm.tm_mon + 1, lastTm.tm_mday);
    for (int y = yr.from; y <= yr.to; ++y)
        for (int mo = mon.from; mo <= mon.to; ++mo)
            for (int d = dy.from; d <= dy.to; ++d) {
                if (!checkvaliddate(y, mo, d)) continue;
                const long key = dateKey(y, mo, d);
                if (key < firstDay) continue;
                if (key > lastDay) return out;
                if (!anyDay && civilWeekday(y, mo, d) != dow) continue;
                for (int h = hr.from; h <= hr.to; ++h)
                    for (int mi = mn.from; mi <= mn.to; ++mi) {
                        const auto due = Clock::from_time_t(localInstant(y, mo, d, h, mi));
                        // A time the change to summer time skipped lands on
                        // one that exists; it is not written twice.
                        if (due <= earliest || (!out.due.empty() && due <= out.due.back())) continue;
                        if (due > latest) return out;
                        if (static_cast<int>(out.due.size()) >= bounds.maxFiles) {
                            out.cut = true;
                            return out;
                        }
                        out.due.push_back(due);
                    }
            }
    return out;
}

} // namespace domora::schedule
