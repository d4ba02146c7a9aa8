/*
 * Turns the queue's request files and batch macros into structures and back. A request is read
 * with readRequest and split by parse; directLines and stepLines build the lines in the layout
 * parse understands, and createUnique puts lines on disk under a free name. Macros are a pair of
 * files in the batch folder, found by name without regard to case. No state is kept between calls:
 * the folders themselves hold it, and failures come back as empty results, false or an error text.
 */
#include "common/fsx.h"
#include "domora/queue/eventfile.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>

#include "common/diskname.h"

namespace fs = common::fsx;

namespace domora::eventfile {

// "Pump; On; -daily" gives device "Pump", event "On" and schedule "daily". Without a "; " the
// whole line is the device and the event stays empty.
Request parse(const std::vector<std::string>& lines) {
    Request r;
    r.line1 = lines.empty() ? std::string() : lines.front();
    if (const auto cut = r.line1.find("; "); cut != std::string::npos) {
        r.device = r.line1.substr(0, cut);
        r.event = r.line1.substr(cut + 2);
    } else {
        r.device = r.line1;
    }
    if (const auto cut = r.event.find("; -"); cut != std::string::npos) {
        r.schedule = r.event.substr(cut + 3);
        r.event.resize(cut);
    }
    // The marker counts at any line after the first and only its beginning must match, so files
    // with eight or nine empty lines before it both parse.
    std::size_t i = 1;
    while (i < lines.size() && lines[i].rfind(kMarker, 0) != 0) ++i;
    if (i >= lines.size()) return r;
    r.direct = true;
    std::array<int, 7> n{};
    for (std::size_t k = 0; k < 7; ++k) {
        const std::size_t at = i + 1 + k;
        const auto v = at < lines.size() ? common::parseInt(common::trim(lines[at])) : std::nullopt;
        // A damaged file keeps direct set, with address and bytes still zero, so callers must look
        // at error before using them. The line number in the text counts from 1.
        if (!v) {
            r.error = at < lines.size() ? "line " + std::to_string(at + 1) + " is not a number"
                                        : "the event numbers end at line " + std::to_string(lines.size());
            return r;
        }
        n[k] = *v;
    }
    // The second modulo brings negative numbers into range: -1 becomes 255, 256 becomes 0 and 300
    // becomes 44.
    auto byte = [](int v) { return static_cast<std::uint8_t>(((v % 256) + 256) % 256); };
    r.h = byte(n[0]);
    r.l = byte(n[1]);
    for (std::size_t k = 0; k < 5; ++k) r.bytes[k] = byte(n[2 + k]);
    return r;
}

std::vector<std::string> directLines(const std::string& requestLine, std::uint8_t h, std::uint8_t l,
                                     const bus::Event5& event) {
    std::vector<std::string> lines{requestLine};
    // The request line and eight empty ones, so the marker is the tenth line; two address and five
    // event numbers then make 17.
    lines.resize(9);
    lines.emplace_back(kMarker);
    lines.push_back(std::to_string(h));
    lines.push_back(std::to_string(l));
    for (std::uint8_t b : event) lines.push_back(std::to_string(b));
    return lines;
}

fs::path createUnique(const fs::path& folder, const std::optional<common::DiskPart>& stem, const std::string& suffix,
                      const std::vector<std::string>& lines, std::string* error) {
    if (stem) return createUnique(folder, *stem, suffix, lines, error);
    if (error) *error = "no file name can be made for it";
    return {};
}

fs::path createUnique(const fs::path& folder, const common::DiskPart& stem, const std::string& suffix,
                      const std::vector<std::string>& lines, std::string* error) {
    std::error_code ec;
    // The result is not looked at here: a folder that could not be made shows as the error of the
    // file creation below.
    fs::create_directories(folder, ec);
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    // A request: losing it loses the event.
    // A name that could never be created would keep the request waiting for
    // ever: the stem gives way to fit.
    common::Placed placed = common::createAndLink(
        folder, text, common::underscoreNames(fitStem(stem.bytes(), suffix), suffix + ".run", common::MarkAt::AfterStem, 10000),
        common::Durability::Durable);
    if (!placed && error) *error = placed.error;
    return placed.path;
}

// A request with a schedule does not count, since it only makes later files, nor does a damaged
// direct event. Files that cannot be read are skipped, so false does not prove that none waits.
bool waiting(const fs::path& folder, const std::string& device, const std::string& event, std::uint8_t h,
             std::uint8_t l, const bus::Event5& bytes) {
    for (const common::ListedName& name : common::listSorted(folder, "*.run")) {
        const auto lines = readRequest(name.in(folder));
        if (!lines) continue;
        const Request r = parse(*lines);
        // As the queue runs it: the device by its exact name (another case
        // is an unknown device, set aside), the event without regard to case.
        if (r.direct ? r.error.empty() && r.h == h && r.l == l && r.bytes == bytes
                     : r.schedule.empty() && r.device == device && common::caseInsensitiveEquals(r.event, event))
            return true;
    }
    return false;
}

fs::path moveToFailed(const fs::path& emails, const fs::path& file, std::string* error) {
    // Kept for the user to look at; the queue never reads it again.
    common::Placed placed = common::setAsideInto(
        file, emails / "failed",
        common::underscoreNames(file.stem().string(), file.extension().string(), common::MarkAt::AfterStem, 10000),
        common::Durability::Snapshot);
    if (!placed && error) *error = placed.error;
    return placed.path;
}

fs::path batchFolder(const std::string& base) { return common::findCaseInsensitive(base, "batch"); }

std::vector<std::string> macroNames(const std::string& base) {
    std::vector<std::string> names;
    for (const common::ListedName& listed : common::listSorted(batchFolder(base), "*.mac")) {
        std::string name = listed.text;
        // Cuts off ".mac"; the listing pattern ensures that these four characters are there.
        name.resize(name.size() - 4);
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<Macro> loadMacro(const std::string& base, const std::string& name) {
    // The name becomes part of a path, so it is refused before any file is looked up. saveMacro
    // and removeMacro keep the same rule.
    if (!common::isSafeName(name)) return std::nullopt;
    const fs::path dir = batchFolder(base);
    auto steps = common::readLines(common::findCaseInsensitive(dir, name + ".mac"));
    if (!steps) return std::nullopt;
    Macro m;
    m.steps = std::move(*steps);
    // A macro without its ".mca" still loads, with bytes left empty; only the ".mac" is required.
    if (auto bytes = common::readLines(common::findCaseInsensitive(dir, name + ".mca"))) m.bytes = std::move(*bytes);
    return m;
}

// The ".mca" is written only after the ".mac" succeeded, and also when there are no bytes, so the
// numbers of an older macro do not stay beside new steps. The error is that of the first write
// that failed.
bool saveMacro(const std::string& base, const std::string& name, const Macro& m, std::string* error) {
    if (!common::isSafeName(name)) {
        if (error) *error = "not a file name: " + name;
        return false;
    }
    const fs::path dir = batchFolder(base);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Over the files of that name in whatever bytes they were listed, so no
    // twin is made; a new macro gets the disk name of its text.
    auto r = common::writeLines(common::findCaseInsensitive(dir, name + ".mac"), m.steps, common::Durability::Durable);
    if (r)
        r = common::writeLines(common::findCaseInsensitive(dir, name + ".mca"), m.bytes, common::Durability::Durable);
    if (!r && error) *error = r.error;
    return bool(r);
}

bool removeMacro(const std::string& base, const std::string& name) {
    if (!common::isSafeName(name)) return false;
    const fs::path dir = batchFolder(base);
    std::error_code ec;
    // Both removals run before the results are joined; inside the "||" a removed ".mac" would
    // leave its ".mca" behind. False covers a failed removal as well as a macro that was not
    // there.
    const bool a = fs::remove(common::findCaseInsensitive(dir, name + ".mac"), ec);
    const bool b = fs::remove(common::findCaseInsensitive(dir, name + ".mca"), ec);
    return a || b;
}

// Uses local time. As numbers are not padded, names do not sort by time: second 5 comes after
// second 22.
std::string stepStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const std::time_t s = system_clock::to_time_t(time_point_cast<seconds>(t));
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&s, &tm);
    return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" + std::to_string(tm.tm_mday) +
           "_" + std::to_string(tm.tm_hour) + "-" + std::to_string(tm.tm_min) + "-" + std::to_string(tm.tm_sec) + "-" +
           std::to_string(ms);
}

// The line "12,3,300" gives 12, 3 and 255, then four more 255 for the fields it lacks; fields past
// the seventh are ignored. Out-of-range numbers are replaced here, whereas parse wraps them modulo
// 256.
std::vector<std::string> stepLines(const std::string& step, const std::string* bytesLine) {
    std::vector<std::string> lines{step};
    if (!bytesLine) return lines;
    lines.resize(10);
    lines.emplace_back(kMarker);
    std::string_view rest(*bytesLine);
    for (int k = 0; k < 7; ++k) {
        const auto comma = rest.find(',');
        // With no comma left, the count is npos and the field takes all the rest.
        const std::string_view field = rest.substr(0, comma);
        lines.push_back(std::to_string(common::chkint(field, 0, 255, 255)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return lines;
}

std::optional<std::vector<std::string>> readRequest(const fs::path& file, std::string* error) {
    std::string why;
    auto lines = common::readLines(file, &why);
    // Set on success too, so a text from an earlier call does not linger. EventQueue::take relies
    // on the empty text to tell a file that is gone from one that is refused.
    if (error) *error = why;
    return lines;
}

// EventQueue::createDirectEvent makes the same cut when it probes for a free name, so a change
// here affects both that probe and createUnique.
std::string fitStem(std::string stem, const std::string& suffix) {
    // Room is left for the "~" and nine digits the naming rule may add.
    return common::fitDiskBytes(stem, common::kNameMaxBytes - 10, suffix + ".run");
}

} // namespace domora::eventfile
