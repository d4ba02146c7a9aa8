#pragma once
// The scheduler rows that domora's calendar grid and nodeplan's scheduler
// page both keep: "db/events/column-names.txt" holds the column captions,
// one a line; "db/events/<device code>/<n>.txt" holds one grid row, one line
// per column from 1 on: the cell, a TAB and the column's caption, then one
// empty line. Column 0 (the row number) is not stored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/textfile.h"

namespace common {

// Column positions of the standard captions.
enum CalendarColumn {
    cal_Idx = 0,
    cal_Time,
    cal_Date,
    cal_Event_Name,
    cal_Direct_Event,
    cal_Hour,
    cal_Minute,
    cal_Year,
    cal_Month,
    cal_Day,
    cal_DOW,
    cal_Signal_State,
    cal_Signal_ID,
    cal_Signal_Name,
    cal_AdrH,
    cal_AdrL,
    cal_Event_ID,
    cal_Arg1,
    cal_Arg2,
    cal_Arg3,
    cal_Arg4,
    cal_Arg5,
    cal_Device_Type,
    cal_Options,
    cal_Under,
    cal_Over,
};

// A grid keeps rows 1 .. 249 under its caption row.
inline constexpr int kCalendarRows = 249;

// The 26 standard captions and the two empty ones of the standard file.
const std::vector<std::string>& defaultCalendarCaptions();

std::filesystem::path calendarCaptionsFile(const std::filesystem::path& base);
std::filesystem::path calendarRowFolder(const std::filesystem::path& base, const std::string& deviceCode);

// The captions file, one caption a column (as many columns as it has lines);
// nullopt when it cannot be read.
std::optional<std::vector<std::string>> readCalendarCaptions(const std::filesystem::path& base);
// Writes the standard file when it is missing.
IoResult ensureCalendarCaptions(const std::filesystem::path& base);

// One grid row: the cells of columns 0 .. n-1.
using CalendarRow = std::vector<std::string>;

// A row file's text for `columns` columns (row shorter: empty cells).
std::string calendarRowText(const CalendarRow& row, const std::vector<std::string>& captions);
// The cells of a row file's lines: the text before the first TAB, trimmed,
// or a line without TAB whole; column 0 stays empty.
CalendarRow parseCalendarRow(const std::vector<std::string>& lines, std::size_t columns);

// The row files numbered 0 .. lastNumber of the device's folder, in that
// order, missing ones skipped; column 0 holds the row's number from 1. A
// file that cannot be read gives its error.
struct CalendarRows {
    std::vector<CalendarRow> rows;
    std::string error;
};
CalendarRows readCalendarRows(const std::filesystem::path& base, const std::string& deviceCode, std::size_t columns,
                              int lastNumber);

// Replaces the device's row files by `rows` (at most kCalendarRows), numbered
// from 1: they are written into a working folder that is swapped in whole,
// so a failed save leaves the previous rows as they were.
IoResult writeCalendarRows(const std::filesystem::path& base, const std::string& deviceCode,
                           const std::vector<CalendarRow>& rows, const std::vector<std::string>& captions);

// Adds one row after the device's rows (nodeplan's "Add To Scheduler"):
// the rows are read, the row appended, all written back.
IoResult appendCalendarRow(const std::filesystem::path& base, const std::string& deviceCode, CalendarRow row);

} // namespace common
