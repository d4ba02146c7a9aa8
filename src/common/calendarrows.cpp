/*
 * Keeps each device's scheduler rows as numbered text files and replaces them as a set. Reading
 * goes through the files by number and closes gaps; writing fills a sibling working folder, swaps
 * it with the device's folder, then moves back whatever else the old folder held. The captions
 * decide how many lines a row file has, so they are read first and passed to both directions.
 * Appending is a read of all rows followed by a full write. Errors come back as text in the
 * result, and a write returns at the first one.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/calendarrows.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/uniquefile.h"

#include <algorithm>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace common {

namespace fs = common::fsx;

// The order must match CalendarColumn, since cells are reached by those positions. The list is
// built on the first call and lives as long as the program, so the reference stays valid.
const std::vector<std::string>& defaultCalendarCaptions() {
    static const std::vector<std::string> captions{
        "Idx",  "Time",        "Date",     "Event Name", "Direct Event", "Hour",      "Minute",
        "Year", "Month",       "Day",      "DOW",        "Signal State", "Signal ID", "Signal Name",
        "AdrH", "AdrL",        "Event ID", "Arg1",       "Arg2",         "Arg3",      "Arg4",
        "Arg5", "Device Type", "Options",  "Under",      "Over",         "",          ""};
    return captions;
}

// Each level is looked up inside the folder found for the level before, so differences in letter
// case are accepted at every step.
fs::path calendarCaptionsFile(const fs::path& base) {
    return findCaseInsensitive(findCaseInsensitive(findCaseInsensitive(base, "db"), "events"), "column-names.txt");
}

// textPath throws NameRefused for a code that cannot be a name. Reading and writing rows test
// isSafeName first and return an error text instead.
fs::path calendarRowFolder(const fs::path& base, const std::string& deviceCode) {
    return textPath(findCaseInsensitive(findCaseInsensitive(base, "db"), "events"), deviceCode);
}

std::optional<std::vector<std::string>> readCalendarCaptions(const fs::path& base) {
    // As many columns as the file has lines.
    return readLines(calendarCaptionsFile(base));
}

IoResult ensureCalendarCaptions(const fs::path& base) {
    const fs::path file = calendarCaptionsFile(base);
    std::error_code ec;
    // A file that exists is left as it is, even when it is empty or has other captions.
    if (fs::exists(file, ec)) return {};
    fs::create_directories(file.parent_path(), ec);
    return writeLines(file, defaultCalendarCaptions(), Durability::Durable);
}

// The captions set the number of lines, not the row: captions Idx, Time, Date with a row of "1",
// "12:00" give "12:00 TAB Time", then an empty cell with "TAB Date", then the empty line. Cells
// past the captions are dropped.
std::string calendarRowText(const CalendarRow& row, const std::vector<std::string>& captions) {
    std::string text;
    for (std::size_t c = 1; c < captions.size(); ++c) {
        text += c < row.size() ? row[c] : std::string();
        text += '\t';
        text += captions[c];
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

CalendarRow parseCalendarRow(const std::vector<std::string>& lines, std::size_t columns) {
    CalendarRow row(columns);
    for (std::size_t c = 1; c < columns && c - 1 < lines.size(); ++c) {
        const std::string& line = lines[c - 1];
        const auto tab = line.find('\t');
        row[c] = tab == std::string::npos ? line : trim(std::string_view(line).substr(0, tab));
    }
    return row;
}

// Numbers follow the position in the result, not the file name: files 1.txt and 3.txt become rows
// 1 and 2.
CalendarRows readCalendarRows(const fs::path& base, const std::string& deviceCode, std::size_t columns,
                              int lastNumber) {
    CalendarRows out;
    if (!isSafeName(deviceCode)) {
        out.error = "device code \"" + deviceCode + "\" cannot be a folder name";
        return out;
    }
    const fs::path dir = calendarRowFolder(base, deviceCode);
    for (int n = 0; n <= lastNumber; ++n) {
        const fs::path file = dir / (DiskPart::number(n) + DiskPart(".txt"));
        std::error_code ec;
        // A gap in the numbering does not end the search, so every number up to lastNumber is
        // tried.
        if (!fs::exists(file, ec)) continue;
        const auto lines = readLines(file);
        if (!lines) {
            // A file that is there but unreadable ends the reading. The rows read so far stay in
            // the result, so a caller has to test `error` before writing them back, or the unread
            // rows would be lost.
            out.error = "Cannot read " + shownPath(file);
            return out;
        }
        CalendarRow row = parseCalendarRow(*lines, columns);
        // With no columns the row has no cell to number.
        if (!row.empty()) row[cal_Idx] = std::to_string(out.rows.size() + 1);
        out.rows.push_back(std::move(row));
    }
    return out;
}

namespace {

IoResult failed(const std::string& what, const fs::path& path, const std::string& why) {
    return IoResult{what + " " + shownPath(path) + ": " + why};
}

// Puts `work` in place of `dir`; afterwards `work` holds the old rows (or
// nothing when there were none).
IoResult swapIn(const fs::path& work, const fs::path& dir) {
    // The exchange is one step: `dir` names either the old folder or the new one, with no moment
    // in which it is missing.
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) return {};
    // Kept at once, because the file calls below may change errno.
    const int err = errno;
    std::error_code ec;
    // On a device's first save there is nothing to exchange with, so a plain rename is enough.
    // `work` is gone afterwards, which moveBackOthers takes as nothing to move.
    if (err == ENOENT && !fs::exists(dir, ec)) {
        fs::rename(work, dir, ec);
        return ec ? failed("Cannot rename", work, ec.message()) : IoResult{};
    }
    if (err != EINVAL && err != ENOSYS) return failed("Cannot swap in", work, std::strerror(err));
    // No atomic exchange on this file system: two renames, undone on failure.
    const fs::path old = dir.string() + ".old";
    // A rename onto a folder that is not empty fails, so a leftover of that name has to go first.
    fs::remove_all(old, ec);
    fs::rename(dir, old, ec);
    if (ec) return failed("Cannot rename", dir, ec.message());
    fs::rename(work, dir, ec);
    if (ec) {
        // The reason is copied before the undoing rename overwrites `ec`.
        const std::string why = ec.message();
        fs::rename(old, dir, ec);
        return failed("Cannot rename", work, why);
    }
    // The old rows take the name `work`, so the caller finds the same layout as after an exchange.
    fs::rename(old, work, ec);
    return {};
}

// A row file: a number and ".txt".
bool isRowFile(std::string_view name) {
    // The bare name ".txt" is ruled out by its length, since all_of over no characters would be
    // true. "12.txt" is a row file; "a1.txt" and "notes.txt" are not.
    if (!matchesPattern(name, "*.txt") || name.size() == 4) return false;
    return std::all_of(name.begin(), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

// Moves every entry of `from` that is no row file into `to`, by the bytes
// it is listed with; one that `to` holds already keeps both (the moved one
// under a free name).
IoResult moveBackOthers(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return {};
    // An error while listing ends the loop too; the test after it tells that from a normal end.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (isRowFile(name)) continue;
        const fs::path target = listedPath(to, name);
        // NOREPLACE makes the check and the move one step, so an entry of the same name in `to` is
        // not overwritten.
        if (::renameat2(AT_FDCWD, it->path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            continue;
        const int err = errno;
        // Either the name is taken or the file system lacks this kind of rename. Both go to
        // setAsideInto, which is given a series of other names to try.
        if (err == EEXIST || err == EINVAL || err == ENOSYS) {
            const Placed placed = setAsideInto(it->path(), to,
                                               underscoreNames(withoutExtension(name), extensionOf(name),
                                                               MarkAt::AfterStem, 1000),
                                               Durability::Durable);
            if (placed) continue;
            return IoResult{"Cannot move " + shownPath(it->path()) + " back: " + placed.error +
                            "; it is left in " + shownPath(from)};
        }
        return failed("Cannot move back", it->path(), std::string(std::strerror(err)) + "; it is left in " +
                                                          shownPath(from));
    }
    if (ec) return failed("Cannot read", from, ec.message() + "; its files are left there");
    return {};
}

} // namespace

IoResult writeCalendarRows(const fs::path& base, const std::string& deviceCode, const std::vector<CalendarRow>& rows,
                           const std::vector<std::string>& captions) {
    if (!isSafeName(deviceCode)) return IoResult{"device code \"" + deviceCode + "\" cannot be a folder name"};
    const fs::path dir = calendarRowFolder(base, deviceCode);
    // A sibling of the device's folder, so that both normally lie on one file system, which a
    // rename requires.
    const fs::path work = dir.string() + ".saving";
    std::error_code ec;
    // Left by a save that ended early: what it holds besides rows goes back
    // first, so nothing of it is lost with it.
    if (fs::is_directory(dir, ec) && fs::is_directory(work, ec))
        if (IoResult m = moveBackOthers(work, dir); !m) return m;
    fs::remove_all(work, ec);
    if (ec) return failed("Cannot remove", work, ec.message());
    fs::create_directories(work, ec);
    if (ec) return failed("Cannot create", work, ec.message());
    // Rows past kCalendarRows are left out without an error; appendCalendarRow refuses before it
    // gets that far.
    const std::size_t count = std::min<std::size_t>(rows.size(), kCalendarRows);
    for (std::size_t n = 0; n < count; ++n) {
        // Files count from 1: rows[0] goes to "1.txt".
        const fs::path file = work / (DiskPart::number(static_cast<long long>(n) + 1) + DiskPart(".txt"));
        if (IoResult w = replaceFileAtomically(file, calendarRowText(rows[n], captions), Durability::Durable); !w) {
            // The device's folder has not been touched yet, so dropping the working folder leaves
            // the previous rows in force.
            fs::remove_all(work, ec);
            return w;
        }
    }
    if (IoResult s = swapIn(work, dir); !s) {
        fs::remove_all(work, ec);
        return s;
    }
    // What is no row file stays with the device; a move that fails leaves
    // the rest where it is and says so.
    if (IoResult m = moveBackOthers(work, dir); !m) return m;
    fs::remove_all(work, ec);
    return {};
}

// The captions file is made first if missing, because its line count sets the width of the rows
// read and written.
IoResult appendCalendarRow(const fs::path& base, const std::string& deviceCode, CalendarRow row) {
    if (IoResult e = ensureCalendarCaptions(base); !e) return e;
    const auto captions = readCalendarCaptions(base);
    if (!captions) return IoResult{"Cannot read " + shownPath(calendarCaptionsFile(base))};
    // Reads past kCalendarRows, so files with numbers from 250 to 256 still count as rows and are
    // kept under new numbers when the total fits.
    CalendarRows current = readCalendarRows(base, deviceCode, captions->size(), 256);
    if (!current.error.empty()) return IoResult{current.error};
    // Tested here because writeCalendarRows would cut the list and drop the new row silently.
    if (current.rows.size() >= static_cast<std::size_t>(kCalendarRows))
        return IoResult{"The scheduler of " + deviceCode + " holds " + std::to_string(kCalendarRows) + " rows already"};
    // Has to come before the resize: with no columns the row would be empty and have no cell for
    // its number.
    if (captions->empty()) return IoResult{"The scheduler has no columns: " + shownPath(calendarCaptionsFile(base)) + " is empty"};
    // Cuts a row that is too long and fills a short one with empty cells.
    row.resize(captions->size());
    row[cal_Idx] = std::to_string(current.rows.size() + 1);
    current.rows.push_back(std::move(row));
    return writeCalendarRows(base, deviceCode, current.rows, *captions);
}

} // namespace common
