/*
 * Turns changes in sensor status into marker files, log lines, view graphics, audio clips and
 * queued messages. getalarmstate compares the current status bytes with the last ones it handled
 * and calls cra for a set bit or dra for a cleared one; the two act as opposites on the same flag
 * and graphics names. They copy what they need from the registry under its mutex and do the file
 * work after releasing it. Creations are announced to absent_ before the file appears and removals
 * go through it, so its picture of the disk stays in step, while files_ counts successful
 * creations.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/names.h"
#include "common/statusrecord.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"
#include "common/uniquefile.h"
#include "platform/system.h"

#include <fstream>
#include <system_error>

namespace fs = common::fsx;
using namespace common::statusrecord;

namespace domora {
namespace {

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as not existing.
bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

const char* stateFolder(int state) {
    switch (state) {
    case AL_ACTIVE: return "Active";
    case AL_ALARM: return "Alarm";
    case AL_WARNING: return "Warning";
    default: return "SensorSet";
    }
}

// An SMS older than this (0.0007 day) is no longer a reason to wait.
constexpr auto SENT_KEEP = std::chrono::milliseconds(60480);

} // namespace

// Announces the target before copying, and counts the file only when the platform call reports
// that it made a copy.
void StatusDecoder::copyNoOverwrite(const fs::path& from, const fs::path& to) {
    absent_.created(to);
    if (platform::copyNoOverwrite(from, to)) ++files_;
}

void StatusDecoder::removeFile(const fs::path& p) { absent_.remove(p); }

void StatusDecoder::writeLog(const std::string& file, const std::string& device, const std::string& text) {
    // A line that cannot be written is lost without a message.
    std::ofstream out(common::textPath(logs(), file), std::ios::binary | std::ios::app);
    if (out) out << dateTimeText(now_()) << " :    " << device << " ->    " << text << "\r\n";
}

// The prefix test looks at position 0 only, so "Error closing x" keeps its "Error closing" wording
// while a text with those words further in is reported as "Error writing".
std::string adcVisualError(const std::string& file, const std::string& error) {
    const bool closing = error.rfind("Error closing", 0) == 0;
    return std::string(closing ? "Error closing" : "Error writing") + " adc visual flag file: " + file + " -> " + error;
}

// Writes the eight values, one per line, under as many as five names derived from fn and fn2. fn
// may be empty, but fn2 must end in a file name, because its last character is removed below.
void StatusDecoder::AdcVisualFV(const fs::path& fn, const fs::path& fn2, const std::array<std::string, 8>& values) {
    std::string bytes;
    for (const auto& v : values) bytes += v + "\r\n";
    // Without `fn` (a device whose name names no file) only the copies
    // beside fn2 are made.
    if (!fn.empty()) {
        // The working copy is fn with "t" appended. If writing it fails, the error is reported and
        // the published copies are still attempted.
        fs::path work = fn;
        work += "t";
        try {
            writeWorking(work, bytes);
        } catch (const std::exception& e) {
            admem(adcVisualError(common::shownPath(fn), common::errorText(e)));
        }
    }
    // With fn2 "x/12.adcs", fn2v becomes "x/12.adcsv" and shortPath "x/12.adc". A shortened name
    // that DiskPart::of does not accept leaves shortPath empty, and the loop passes over it.
    fs::path fnv = fn, fn2v = fn2;
    fnv += "v";
    fn2v += "v";
    std::string shortName = fn2.filename().string();
    shortName.pop_back();
    const auto shortPart = common::DiskPart::of(shortName);
    const fs::path shortPath = shortPart ? fn2.parent_path() / *shortPart : fs::path();
    // Pointers: a list of paths would copy each one at every value.
    const fs::path* const targets[] = {&fn2, &fn, &fnv, &fn2v, &shortPath};
    // The test compares addresses because fnv is not empty when fn is: it then holds just "v",
    // which would land in the current directory.
    for (const fs::path* to : targets)
        if ((!fn.empty() || (to != &fn && to != &fnv)) && !to->empty()) publish(*to, bytes);
}

// Creates the flag in the device folder and, only when it was new there, a copy in the second
// folder from dirsOf. An existing device flag therefore ends the call without looking at the other
// one.
void StatusDecoder::cr(int slot, const std::string& name) {
    if (!common::isSafeName(name + ".txt") || !namesFiles(slot)) return;
    const auto [dev, all] = dirsOf(slot);
    const fs::path file = common::textPath(dev, name + ".txt");
    if (fileExists(file)) return;
    publish(file, "1\r\n");
    // The copy in "All" keeps a file already there; the bytes are known, so
    // it is made from them rather than read back.
    const fs::path copy = common::textPath(all, name + ".txt");
    absent_.created(copy);
    // The callback offers the one name for attempt 0 and nothing afterwards, so a name already
    // taken ends the attempt instead of leading to a numbered variant.
    if (common::createAndLink(
            all, "1\r\n", [&](int n) { return n == 0 ? std::optional<std::string>(copy.filename().native()) : std::nullopt; },
            common::Durability::Snapshot))
        ++files_;
}

// Removes both flags independently, so the shared one goes even if the device folder no longer
// holds its own.
void StatusDecoder::dr(int slot, const std::string& name) {
    if (!common::isSafeName(name + ".txt") || !namesFiles(slot)) return;
    const auto [dev, all] = dirsOf(slot);
    removeFile(common::textPath(dev, name + ".txt"));
    removeFile(common::textPath(all, name + ".txt"));
}

// Unlike cr, it writes only to the device folder and stores the given text. A file already present
// keeps its old text.
void StatusDecoder::crw(int slot, const std::string& name, const std::string& text) {
    if (!common::isSafeName(name + ".txt") || !namesFiles(slot)) return;
    const fs::path file = common::textPath(dirsOf(slot).first, name + ".txt");
    if (!fileExists(file)) publish(file, text + "\r\n");
}

void StatusDecoder::crin(const std::string& name) {
    if (!common::isSafeName(name + ".txt")) return;
    const fs::path file = common::textPath(common::findCaseInsensitive(logs(), "InputSet"), name + ".txt");
    if (fileExists(file)) return;
    absent_.created(file);
    const auto res = common::replaceFileAtomically(file, "1\r\n", common::Durability::Snapshot);
    if (res)
        ++files_;
    else
        admem("Error writing inputset flag file: " + res.error);
}

// Takes a finished path and does not check its name, so the caller has to build a valid one.
void StatusDecoder::crfi(const fs::path& path) {
    if (fileExists(path)) return;
    absent_.created(path);
    const auto res = common::replaceFileAtomically(path, "1\r\n", common::Durability::Snapshot);
    if (res)
        ++files_;
    else
        admem("Error creating flag file: " + common::shownPath(path) + " " + res.error);
}

void StatusDecoder::delfi(const fs::path& path) { removeFile(path); }

// Raises state `state` for sensor s of group x. x and s index the registry tables unchecked and
// must be in range. `out` is emptied for a disabled sensor, set to the name plus a comma for an
// alarm, and otherwise left as it came.
void StatusDecoder::cra(int x, int s, int state, std::string& out) {
    std::string N;
    bool disabled;
    int m1, o1, m2, o2;
    {
        // The lock covers only the copying, so slow file work and the hooks below do not hold up
        // other users of the registry.
        std::lock_guard lock(reg_.mutex);
        N = reg_.alnames[x][s];
        disabled = reg_.disablealarms[x][s];
        m1 = reg_.movementadr[x][s], o1 = reg_.movmentopts[x][s];
        m2 = reg_.movementadr2[x][s], o2 = reg_.movmentopts2[x][s];
    }
    const std::string F = stateFolder(state);
    const bool safe = common::isSafeName(N + ".txt");
    // An address of 0 or less means no command. This one precedes the file work and the second
    // follows it; both are sent for disabled sensors too.
    if (m1 > 0 && hooks_.runCommand) hooks_.runCommand(55, m1, {0x16, std::uint8_t(o1)});
    const fs::path flag = common::textPath(common::findCaseInsensitive(logs(), F), N + ".txt");
    const auto createFlag = [&](const fs::path& p, const char* which) {
        absent_.created(p);
        const auto res = common::replaceFileAtomically(p, "1\r\n", common::Durability::Snapshot);
        if (res)
            ++files_;
        else
            admem(std::string("Error writing flag file ") + which + ": " + (which[0] == '3' ? N : "") + res.error);
    };
    if (safe && !fileExists(flag) && !disabled) {
        createFlag(flag, "2");
        const fs::path seen = common::textPath(common::findCaseInsensitive(logs(), "SensorSet"), N + ".txt");
        // An active sensor also gets a flag in "SensorSet". dra with AL_ACTIVE removes only the
        // one in "Active", so this one outlasts the activity.
        if (state == AL_ACTIVE && !fileExists(seen)) createFlag(seen, "3");
    }
    if (!N.empty() && state > AL_ACTIVE) writeLog(F + ".log", F, N);
    if (safe) {
        const fs::path graphics = common::findCaseInsensitive(g_.path, "all graphics");
        const fs::path views = common::findCaseInsensitive(g_.path, "views");
        // The list ends at the first empty entry or after 20. An unsafe view name is skipped
        // without ending it. For "Door" in alarm, "Alarm - Door (0).asc" leaves the view and
        // "Alarm - Door (1).asc" comes in.
        for (std::size_t v = 0; v < widoki.size() && v < 20 && !widoki[v].empty(); ++v) {
            if (!common::isSafeName(widoki[v])) continue;
            removeFile(common::textPath(common::findCaseInsensitive(views, widoki[v]), F + " - " + N + " (0).asc"));
            copyNoOverwrite(common::textPath(common::findCaseInsensitive(graphics, widoki[v]), F + " - " + N + " (1).asc"),
                            common::textPath(common::findCaseInsensitive(views, widoki[v]), F + " - " + N + " (1).asc"));
        }
    }
    if (disabled) {
        out.clear();
    } else {
        // Normally the flag exists by now; this creates it if the first attempt failed or it was
        // removed meanwhile.
        if (safe && !fileExists(flag)) createFlag(flag, "2");
        if (safe && state > AL_ACTIVE && common::isSafeName(N + g_.audioext)) {
            const fs::path clip = common::textPath(common::findCaseInsensitive(g_.path, "audios"), N + g_.audioext);
            const fs::path to = common::textPath(common::findCaseInsensitive(g_.path, "audio to play"), N + g_.audioext);
            // A clip still waiting in "audio to play" is neither copied again nor cued again.
            if (fileExists(clip) && !fileExists(to)) {
                copyNoOverwrite(clip, to);
                if (hooks_.audioCue) hooks_.audioCue(to);
            }
        }
        if (state == AL_ALARM && !N.empty()) out = N + ",";
    }
    if (m2 > 0 && hooks_.runCommand) hooks_.runCommand(55, m2, {0x16, std::uint8_t(o2)});
}

// Withdraws a state: removes its flag when state is below AL_CREATE, then swaps the (1) graphics
// for the (0) ones in each usable view. It writes no log line and sends no command.
void StatusDecoder::dra(int x, int s, int state) {
    std::string N;
    {
        std::lock_guard lock(reg_.mutex);
        N = reg_.alnames[x][s];
    }
    if (!common::isSafeName(N + ".txt")) return;
    const std::string F = stateFolder(state);
    if (state < AL_CREATE) removeFile(common::textPath(common::findCaseInsensitive(logs(), F), N + ".txt"));
    const fs::path graphics = common::findCaseInsensitive(g_.path, "all graphics");
    const fs::path views = common::findCaseInsensitive(g_.path, "views");
    for (std::size_t v = 0; v < widoki.size() && v < 20 && !widoki[v].empty(); ++v) {
        if (!common::isSafeName(widoki[v])) continue;
        removeFile(common::textPath(common::findCaseInsensitive(views, widoki[v]), F + " - " + N + " (1).asc"));
        copyNoOverwrite(common::textPath(common::findCaseInsensitive(graphics, widoki[v]), F + " - " + N + " (0).asc"),
                        common::textPath(common::findCaseInsensitive(views, widoki[v]), F + " - " + N + " (0).asc"));
    }
}

// Handles the status of x from 1 to 5 and returns the names of sensors in alarm, each followed by
// a comma, such as "Door,Gate,". The result stays empty when the alarm bytes have not changed,
// even if alarms persist.
std::string StatusDecoder::getalarmstate(int x) {
    if (x < 1 || x > 5) return {};
    std::string& cur = snxstat[x];
    std::string& prev = snxstatprev[x];
    cur.resize(22, '\0');
    // The filler 'a' differs from the zero padding of cur, so an all-zero first status still
    // counts as changed and clears leftovers.
    prev.resize(22, 'a');
    // Sensors count from 1, lowest bit first: s = 10 reads byte first + 1, bit 1.
    const auto bit = [&](int first, int s) {
        return (std::uint8_t(cur[std::size_t(first + (s - 1) / 8)]) >> ((s - 1) % 8)) & 1;
    };
    // [first, first+count) of the 0-based characters changed?
    const auto changed = [&](int first, int count) {
        // A difference is stored at once, so each group may be asked about only once per pass; a
        // second call would answer false.
        if (cur.compare(std::size_t(first), std::size_t(count), prev, std::size_t(first), std::size_t(count)) == 0)
            return false;
        prev.replace(std::size_t(first), std::size_t(count), cur, std::size_t(first), std::size_t(count));
        return true;
    };
    std::string result;
    if (changed(SENSIX_ALARMS, SENSIX_GROUP_BYTES)) {
        // One changed bit reruns the whole group, so cra and dra are also called for sensors that
        // did not change. Their existence tests keep flags from being rewritten.
        for (int s = 1; s <= SENSIX_SENSORS; ++s) {
            if (bit(SENSIX_ALARMS, s)) {
                std::string out;
                cra(x, s, AL_ALARM, out);
                result += out;
            } else {
                dra(x, s, AL_ALARM);
            }
        }
        // The last sensor's alarm bit is mirrored in alarmextender at bit x - 1; x = 3 sets or
        // clears the value 4.
        if (x <= SENSIX_EXTENDERS) {
            if (bit(SENSIX_ALARMS, SENSIX_SENSORS))
                alarmextender |= 1 << (x - 1);
            else
                alarmextender &= ~(1 << (x - 1));
        }
    }
    if (changed(SENSIX_WARNINGS, SENSIX_GROUP_BYTES)) {
        for (int s = 1; s <= SENSIX_SENSORS; ++s) {
            std::string out;
            bit(SENSIX_WARNINGS, s) ? cra(x, s, AL_WARNING, out) : dra(x, s, AL_WARNING);
        }
    }
    if (changed(SENSIX_ACTIVES, SENSIX_ACTIVE_BYTES)) {
        for (int s = 1; s <= SENSIX_ACTIVE_SENSORS; ++s) {
            std::string out;
            bit(SENSIX_ACTIVES, s) ? cra(x, s, AL_ACTIVE, out) : dra(x, s, AL_ACTIVE);
        }
    }
    return result;
}

// Queues a message as a file named after number and text, which makes the name itself the
// duplicate check. Old ".snt" files are purged first, even when number or message turns out empty.
void StatusDecoder::createsms(const std::string& number, const std::string& message) {
    const fs::path dir = common::findCaseInsensitive(g_.path, "smsout");
    const auto now = now_();
    for (const auto& name : common::listSorted(dir, "*.snt")) {
        const auto when = platform::lastWriteTime(name.in(dir));
        // A file whose time cannot be read is kept.
        if (when && *when < now - SENT_KEEP) removeFile(name.in(dir));
    }
    std::string safe = common::getfilename(message);
    for (char& c : safe)
        if (c == ',') c = ' ';
    if (number.empty() || message.empty()) return;
    const std::string stem = number + "-" + safe;
    if (!common::isSafeName(number) || !common::isSafeName(stem + ".txt")) {
        admem("SMS to " + number + " not queued: the number or text cannot be a file name");
        return;
    }
    // A waiting ".txt" blocks the same message as long as it exists, a ".snt" only until the purge
    // above, after about 60 seconds.
    if (fileExists(common::findCaseInsensitive(dir, stem + ".txt")) ||
        fileExists(common::findCaseInsensitive(dir, stem + ".snt")))
        return;
    std::string text = message;
    while (!text.empty() && text.back() == ',') text.pop_back();
    std::error_code ec;
    fs::create_directories(dir, ec);
    publish(common::textPath(dir, stem + ".txt"), number + "\r\n" + common::getascival(text) + "\r\n");
}

} // namespace domora
