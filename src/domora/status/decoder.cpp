/*
 * Turns one status frame from the bus into a device's live values, its text reports and its flag
 * files. set_zn is the way in: it finds the device by address, tests that the frame repeats its
 * record unless told not to, stores the raw bytes and calls decode on cur_, a copy of the
 * registry's record. decode sends heating frames through heating first, then handles channels,
 * outputs and the report. The slot and folder members are set for one frame at a time under
 * mutex_, and the live fields go back to the registry when the frame ends. Exceptions from these
 * steps end in set_zn as an error text and a log line.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/keepalive.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/statusrecord.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/filename.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fs = common::fsx;
using namespace common::statusrecord;

namespace domora {
namespace {

// The position of a caption is its meaning: heating picks texts by the HET_ indices, and for the W
// bits it takes the flag's name from the entry after the text, as with "Radiator, " and
// "Radiator". Entry 0 is a filler, since the constructor copies from 1. Polish letters are single
// bytes here, not UTF-8.
const char* const defaultHeati[] = {"",
                                    "Level:",
                                    "Mode:",
                                    "Winter, ",
                                    "Summer, ",
                                    "Manual, ",
                                    "Auto, ",
                                    "Radiator, ",
                                    "Radiator",
                                    "GWC, ",
                                    "Went GWC",
                                    "Aux GWC Went, ",
                                    "Aux GWC Went",
                                    "DGP On, ",
                                    "DGP Went",
                                    "Went",
                                    " Rekuperator: ",
                                    "Wentilation",
                                    "ON",
                                    "OFF",
                                    " ,Nagrzewnica ON",
                                    "Nagrzewnica Pompa",
                                    "WENTYLACJA: ",
                                    "Solar Pompa",
                                    "Kociol On",
                                    "Kociol Pompa",
                                    " ,Pompa ON",
                                    " ,Brak Opalu",
                                    "Kociol - Brak Opalu",
                                    "Kociol - Alarm",
                                    " ,Power OFF",
                                    "Kociol - Power",
                                    " ,Podajnik ON",
                                    "Kociol - Podajnik",
                                    " ,Podajnik ZEW",
                                    "Kociol - Podajnik Zew",
                                    "     ;     KOCIOL: ",
                                    " ,Pompa ON",
                                    " ,Delta Czujnikow",
                                    "Kominek",
                                    "     ;     KOMINEK: ",
                                    "     ;     SOLAR: ",
                                    "Kociol",
                                    "Zbiornik",
                                    "Solar",
                                    "System Nawiewu",
                                    "T Wewn\xEAtrzna",
                                    "Ogrzewanie"};

// Some literals are split after an escape because a hex escape takes in all hex digits that
// follow: "\xB3" directly before "a" would be read as one longer number. Keep the split when
// editing these names.
const char* const defaultHeatAdcNames[] = {"Temperatura Zasobnik \x8Crodek",
                                           "Temperatura Zewn\xEAtrzna PD",
                                           "Temperatura Zasobnik G\xF3ra",
                                           "Temperatura GWC",
                                           "Temperatura Kominek",
                                           "Temperatura Kominek Konwekcja",
                                           "Temperatura Kominek 2",
                                           "Temperatura wewn\xEAtrzna",
                                           "Temperatura Zewn\xEAtrzna PN",
                                           "Temperatura Kolektora S\xB3onecznego",
                                           "Temperatura Kot\xB3"
                                           "a",
                                           "Temperatura Zasobnik D\xF3\xB3",
                                           "Temperatura Wej\x9C"
                                           "cie Rekuperatora",
                                           "Temperatura Wyj\x9C"
                                           "cie Rekuperatora",
                                           "Temperatura Nagrzewnicy",
                                           "Temperatura Wyci\xB9g Rekuperatora"};

std::string crlf(const std::string& s) { return s + "\r\n"; }

// The live fields the decoder sets, back into the registry's record.
void storeLive(an& to, const an& from) {
    // Just the decoded fields are copied. reg_.mutex is not held during decoding, so a name,
    // address or calibration that changed in the registry meanwhile is not overwritten with the
    // older copy.
    to.currentprogram = from.currentprogram;
    to.temp = from.temp;
    to.tempprev = from.tempprev;
    to.light = from.light;
    to.lightprev = from.lightprev;
    to.adc = from.adc;
    to.adcprev = from.adcprev;
    to.out = from.out;
    to.outprev = from.outprev;
    to.int_ = from.int_;
    to.intprev = from.intprev;
    to.in = from.in;
    to.inprev = from.inprev;
}

// Polling goes back on however the heating step ends.
struct PollingGuard {
    const StatusHooks& hooks;
    bool active;
    int interval;
    ~PollingGuard() {
        // A destructor does this so that polling also resumes when a file write throws in the rest
        // of heating.
        if (active && hooks.restartAutoQuery) hooks.restartAutoQuery(interval);
    }
};

} // namespace

// T is where the device's address starts in buf, and a(i) counts from there. a() tests no bounds,
// so the frame's size has to be checked before it is used. buf is a view: the caller's bytes must
// outlive the decoding.
struct StatusDecoder::Frame {
    std::span<const std::uint8_t> buf;
    std::size_t T;
    std::uint8_t a(std::size_t i) const { return buf[T + i]; }
};

StatusDecoder::StatusDecoder(Registry& registry, const Globals& globals, NowFn now, TextSender* sender,
                             StatusHooks hooks)
    : reg_(registry), g_(globals), now_(std::move(now)), sender_(sender), hooks_(std::move(hooks)) {
    // Spare files of an earlier way of writing status files, which a run of
    // an older build may have left; nothing reads or writes them now.
    if (!g_.path.empty()) {
        // The error is dropped, so leftovers that cannot be deleted do not keep the decoder from
        // starting.
        std::error_code ignored;
        fs::remove_all(common::systemPath(g_.path) / ".spares", ignored);
    }
    // The second bound stops the copy at the last caption of the table; later entries of heati
    // keep their initial value.
    for (int i = 1; i <= 50 && i < int(std::size(defaultHeati)); ++i) heati[i] = defaultHeati[i];
    for (int i = 0; i < 16; ++i) heatadcnames[i] = defaultHeatAdcNames[i];
    // The previous states are filled with 'a' and the current ones with zero bytes, so the two
    // differ until frames have set them.
    for (auto& s : snxstatprev) s = std::string(22, 'a');
    for (auto& s : snxstat) s = std::string(22, '\0');
    // For temperature j, TEMP[1][j] and TEMP[2][j] are the high and low address of the device that
    // supplies it and TEMP[3][j] is the channel, counted from 1. decode compares them with the
    // address of the device in work.
    for (int j = 1; j <= 6; ++j) TEMP[1][j] = TEMP[2][j] = 200, TEMP[3][j] = 2;
}

// Reads row i into temperature i + 1 as high address, low address and channel. Without the file
// the defaults stay, and a file with fewer than five rows leaves the remaining temperatures as
// they were.
void StatusDecoder::loadTemperatureSources() {
    const auto lines = common::readLines(common::findCaseInsensitive(g_.path, "temperatures.cfg"));
    if (!lines) return;
    // Five rows; the sixth temperature keeps its default.
    for (std::size_t i = 0; i < 5 && i < lines->size(); ++i) {
        // For "3,17,4;hall" c1 is 1 and c2 is 4, so a is "3", b is "17" and c is "4;hall", which
        // the cut at the semicolon makes "4". With a single comma c2 is npos, b takes the rest of
        // the line and c stays empty.
        const std::string line = (*lines)[i];
        const auto c1 = line.find(',');
        const auto c2 = c1 == std::string::npos ? std::string::npos : line.find(',', c1 + 1);
        const std::string a = line.substr(0, c1);
        const std::string b = c1 == std::string::npos ? "" : line.substr(c1 + 1, c2 - c1 - 1);
        std::string c = c2 == std::string::npos ? "" : line.substr(c2 + 1);
        c = c.substr(0, c.find(';'));
        TEMP[1][i + 1] = common::chkint(a, 1, 200, 200);
        TEMP[2][i + 1] = common::chkint(b, 1, 200, 200);
        // A channel outside the eight of a frame would read past the record.
        TEMP[3][i + 1] = std::clamp(common::chkint(c, 1, 200, 2), 1, 8);
    }
}

fs::path StatusDecoder::logs() const {
    // Set while set_zn works on a frame, which saves searching the directory for each file; at
    // other times the folder is looked up on each call.
    if (!logs_.empty()) return logs_;
    return common::findCaseInsensitive(g_.path, "logs");
}

// Returns a copy. The slot in work is answered from cur_, because its new values reach the
// registry only when the frame ends. Other slots are read under the registry's lock, with the
// number clamped to the table.
an StatusDecoder::record(int slot) const {
    if (slot == curSlot_) return cur_;
    std::lock_guard lock(reg_.mutex);
    return reg_.zn[std::clamp(slot, 0, ZONAR_COUNT)];
}

// The returned references point to members. For a slot other than the one in work they are
// otherDev_ and otherAll_, which the next such call overwrites, so use or copy them before asking
// for another slot. A current device without a folder also takes the lookup.
std::pair<const fs::path&, const fs::path&> StatusDecoder::dirsOf(int slot) {
    if (slot == curSlot_ && !dev_.empty()) return {dev_, all_};
    otherDev_ = common::findCaseInsensitive(logs(), deviceName(slot));
    otherAll_ = common::findCaseInsensitive(otherDev_, "all");
    return {otherDev_, otherAll_};
}

bool StatusDecoder::namesFiles(int slot) const { return canNameFile(deviceName(slot) + ".txtt"); }

std::string StatusDecoder::deviceName(int slot) const {
    if (slot == curSlot_) return cur_.devname;
    std::lock_guard lock(reg_.mutex);
    return reg_.zn[std::clamp(slot, 0, ZONAR_COUNT)].devname;
}

// The name is struck from the remembered absences before the write, so even after a write that
// fails halfway a later removal really tries to unlink the file. A failure is thrown, and files_
// grows only when the snapshot reports that it wrote.
void StatusDecoder::writeWorking(const fs::path& p, std::string_view bytes) {
    absent_.created(p);
    const auto out = snapshots_.rewrite(p, bytes);
    if (!out.result) throw std::runtime_error(out.result.error);
    if (out.written) ++files_;
}

// Differs from writeWorking in using replace instead of rewrite. The callers here use it for the
// second file of a pair: .sta after .stat, .txt after .txtt and .log after .logs.
void StatusDecoder::publish(const fs::path& p, std::string_view bytes) {
    absent_.created(p);
    const auto out = snapshots_.replace(p, bytes);
    if (!out.result) throw std::runtime_error(out.result.error);
    if (out.written) ++files_;
}

void StatusDecoder::renewKeepAlive(const an& rec) {
    // The watchdog's sign that the bus delivers statuses: the external
    // controller's, or any device's in an installation without one. Renewed
    // before the status's other files and without needing space, so a full
    // disk never makes a polling manager look hung.
    bool externalInstalled = rec.extern_;
    // The registry is searched only when this device is not external itself, and the search ends
    // at the first loaded external device.
    if (!externalInstalled) {
        std::lock_guard rl(reg_.mutex);
        for (int k = 0; k <= ZONAR_COUNT && !externalInstalled; ++k)
            externalInstalled = reg_.zn[k].loaded && reg_.zn[k].extern_;
    }
    // With an external controller in the registry, other devices leave the file alone; otherwise
    // their statuses would hide that the controller has gone silent.
    if (!rec.extern_ && externalInstalled) return;
    const fs::path p = common::systemPath(g_.path) / "external.stp";
    absent_.created(p);
    const auto renewed = common::renewKeepAlive(p);
    // Said once per run of failures: keepAliveFailing_ holds back the repeats, and the first
    // renewal that works lets the next failure be said again.
    if (!renewed && !keepAliveFailing_) admem("Error writing status file: " + renewed.error);
    keepAliveFailing_ = !renewed;
}

DecodeResult StatusDecoder::set_zn(std::span<const std::uint8_t> frame, int offset, bool dontCheckBuffer) {
    std::lock_guard lock(mutex_);
    // files_ runs on over the decoder's life, so the count for this frame is the difference at the
    // end.
    const std::size_t before = files_;
    DecodeResult result;
    std::vector<std::string> debugLines;
    try {
        // With vialinkora the address is taken from the first bytes whatever offset says, and the
        // repeat test is left out. Otherwise a negative offset counts as 0.
        const std::size_t T = g_.vialinkora ? 0 : std::size_t(std::max(offset, 0));
        const bool dont = g_.vialinkora || dontCheckBuffer;
        const Frame f{frame, T};
        // Tested first because the two address bytes are read before the device, and with it the
        // full length needed, is known.
        if (frame.size() < T + 2)
            throw std::runtime_error("Status frame too short: " + std::to_string(frame.size()) + " bytes");
        queryflag = false;
        additional.clear();
        // Must come before the flags are handled: it makes the remembered absences be checked
        // against the folder reports again, so a flag made by someone else since the last frame
        // can be removed.
        absent_.nextStatus();
        snapshots_.nextRound();
        const int ah = f.a(ADDRESS_HIGH), al = f.a(ADDRESS_LOW);
        int slot = -1;
        {
            std::lock_guard rl(reg_.mutex);
            // A device file set aside keeps its record slot empty, so the
            // records reach as many slots further.
            const int last = std::min(reg_.zonar_max + reg_.znSetAside, ZONAR_COUNT);
            // One pass serves two tables: matching zns entries get the time of reception, and the
            // first loaded zn record with the address becomes the slot. The pass ends there, so a
            // zns entry further on with the same address is not stamped.
            for (int k = 0; k <= last; ++k) {
                if (k <= reg_.zonar_max && reg_.zns[k].adrh == ah && reg_.zns[k].adrl == al) {
                    reg_.zns[k].recent = toDateTime(now_());
                    if (g_.debugtimer) debugLines.push_back("recei: " + reg_.zns[k].name);
                }
                if (reg_.zn[k].loaded && reg_.zn[k].adrh == ah && reg_.zn[k].adrl == al) {
                    slot = k;
                    // The decoding works on this copy, so the registry is not locked while files
                    // are written.
                    cur_ = reg_.zn[k];
                    if (g_.debugtimer)
                        debugLines.push_back("Query Received: " + std::to_string(ah) + "," + std::to_string(al));
                    break;
                }
            }
        }
        // The lines are collected above and said here, after the registry's lock has been
        // released.
        for (const auto& line : debugLines) admem(line);
        if (slot < 0)
            throw std::runtime_error("Status from (" + std::to_string(ah) + "," + std::to_string(al) +
                                     ") dropped: no device of the registry has that address");
        // A name no file can carry loses only the files named after it.
        if (!canNameFile(cur_.devname + ".txtt") && unnamedSaid_.insert(cur_.devname).second)
            admem("Status from (" + std::to_string(ah) + "," + std::to_string(al) + "): the device name \"" +
                      common::printable(cur_.devname) +
                      "\" cannot be a file name: the files named after it are left out",
                  LineColor::Red);
        const bool heatingDev = ah == HEATING_ADRH && al == HEATING_ADRL;
        // The least number of bytes, counted from T, asked of this device's frame. The heating
        // address is looked at first, so it decides even when extern_ is set. Both branches below
        // compare the frame's size with it before decode reads by offset.
        const std::size_t need = heatingDev ? HEAT_RECORD_READ : cur_.extern_ ? EXTERN_RECORD_READ : ROOM_RECORD_READ;

        if (!g_.vialinkora) {
            std::lock_guard rl(reg_.mutex);
            // Length 0 until a record is accepted; the address names the
            // raw status file of a frame taken without the repeat test.
            reg_.TCPQuery[0] = 0;
            reg_.TCPQuery[1] = std::uint8_t(ah);
            reg_.TCPQuery[2] = std::uint8_t(al);
            reg_.tcpQueryLength = 3;
        }
        std::vector<std::uint8_t> tcp;
        if (!dont) {
            const auto& b = frame;
            // Compares count bytes at from with those dist further on. A frame that ends before
            // the second copy does counts as not repeated, which also keeps the loop inside the
            // buffer.
            const auto same = [&](std::size_t from, std::size_t count, std::size_t dist) {
                if (from + count + dist > b.size()) return false;
                for (std::size_t j = 0; j < count; ++j)
                    if (b[from + j] != b[from + j + dist]) return false;
                return true;
            };
            // The 52 and 122 records repeat the bytes in front of the
            // address too; the 72 and 55 records only the record.
            const auto repeated = [&](const RecordLength& r) {
                // With a prefix the comparison starts at byte 0 and takes in T more bytes: for T 4
                // the four bytes before the address have to repeat as well.
                return r.repeatsPrefix ? same(0, T + r.compared, T + r.length) : same(T, r.compared, r.length);
            };
            // Filled with zeros first, so positions that the copies below leave out are 0 and not
            // remains of an earlier frame.
            tcp.assign(SIZE_OF_TCPQUERY + 1, 0);
            if (repeated(RECORD_52)) {
                // Byte 0 of the stored record is its length and the address follows. From 3 on the
                // index equals the frame's, so a(2) is not carried over in the 52 and 122 records.
                tcp[0] = 52, tcp[1] = f.a(0), tcp[2] = f.a(1);
                for (int i = 3; i <= 52; ++i) tcp[i] = f.a(i);
                tcp.resize(57);
            } else if (repeated(RECORD_122)) {
                tcp[0] = 122, tcp[1] = f.a(0), tcp[2] = f.a(1);
                for (int i = 3; i <= 122; ++i) tcp[i] = f.a(i);
                tcp.resize(125);
            } else if (repeated(RECORD_72) || (repeated(RECORD_55) && b.size() >= T + 80)) {
                // The copy reads up to a(79), hence the extra size test for a 55 record, which is
                // stored with length 72 as well.
                tcp[0] = 72, tcp[1] = f.a(0), tcp[2] = f.a(1);
                // Unlike the two records above, this one is shifted by one: tcp[3] is a(2) and
                // tcp[72] is a(71). tcp[73] and tcp[74] stay 0, and tcp[75] to tcp[80] take a(74)
                // to a(79).
                for (int i = 3; i <= 72; ++i) tcp[i] = f.a(i - 1);
                for (int i = 75; i <= 80; ++i) tcp[i] = f.a(i - 1);
                tcp.resize(81);
            } else {
                // No record length repeats. The return comes before Release exists, so the
                // device's live values and its files stay as they were.
                admem("zle");
                result.error = "zle";
                return result;
            }
            if (frame.size() < T + need) throw std::runtime_error("Status frame too short for its device");
            std::lock_guard rl(reg_.mutex);
            std::copy(tcp.begin(), tcp.end(), reg_.TCPQuery.begin());
            reg_.tcpQueryLength = tcp.size();
        } else {
            if (frame.size() < T + need)
                throw std::runtime_error("Status frame too short for its device: " + std::to_string(frame.size()) +
                                         " bytes");
            std::lock_guard rl(reg_.mutex);
            tcp.assign(reg_.TCPQuery.begin(), reg_.TCPQuery.begin() + std::max<std::size_t>(reg_.tcpQueryLength, 1));
        }
        // From here until Release runs, record, deviceName and dirsOf answer for this slot from
        // the decoder's own members.
        curSlot_ = slot;
        // Ends the frame on success and on an exception alike: values decoded before a failure
        // still reach the registry, and the slot and paths are cleared so that later calls look
        // them up again. It takes reg_.mutex itself, so that lock must be free when this scope is
        // left.
        struct Release {
            StatusDecoder& d;
            int slot;
            ~Release() {
                {
                    std::lock_guard rl(d.reg_.mutex);
                    storeLive(d.reg_.zn[slot], d.cur_);
                }
                d.curSlot_ = -1;
                d.dev_.clear();
                d.all_.clear();
                d.temps_.clear();
                d.logs_.clear();
            }
        } release{*this, slot};
        // Looked up once for the whole status.
        logs_ = logs();
        // write_status_logs: errors of the raw status file are reported and
        // the frame goes on.
        {
            // The file gets two bytes more than the length in tcp[0]: 54 of the 57 stored for a 52
            // record, 74 of the 81 for a 72 record. A shorter tcp is filled up with zero bytes by
            // the loop below.
            const std::size_t n = std::min<std::size_t>(std::size_t(tcp[0]) + 2, tcp.size());
            std::string bytes(reinterpret_cast<const char*>(tcp.data()), n);
            while (bytes.size() < std::size_t(tcp[0]) + 2) bytes.push_back('\0');
            const int h = bytes.size() > 1 ? std::uint8_t(bytes[1]) : 0,
                      l = bytes.size() > 2 ? std::uint8_t(bytes[2]) : 0;
            const fs::path dir = common::findOrMakeFolder(logs(), "status");
            // The address bytes make the name: high 3 and low 17 give 3-17.stat and then 3-17.sta.
            const common::DiskPart stem = common::DiskPart::number(h) + common::DiskPart("-") + common::DiskPart::number(l);
            try {
                writeWorking(dir / (stem + common::DiskPart(".stat")), bytes);
                publish(dir / (stem + common::DiskPart(".sta")), bytes);
            } catch (const std::exception& e) {
                admem(std::string("Error writing status file: ") + common::errorText(e));
            }
        }
        decode(f, slot, cur_);
        // Reached only when decode has returned; an exception fills error instead.
        result.accepted = true;
    } catch (const std::exception& e) {
        result.error = common::errorText(e);
        admem(result.error);
    }
    result.filesWritten = files_ - before;
    return result;
}

void StatusDecoder::decode(const Frame& f, int slot, an& rec) {
    const bool heatingDev = f.a(ADDRESS_HIGH) == HEATING_ADRH && f.a(ADDRESS_LOW) == HEATING_ADRL;
    // The old values have to be moved aside before anything below overwrites them: adcprev decides
    // further down which channel files are written.
    rec.adcprev = rec.adc;
    rec.tempprev = rec.temp;
    rec.lightprev = rec.light;
    std::copy_n(rec.out.begin(), 32, rec.outprev.begin());
    rec.intprev = rec.int_;
    rec.inprev = rec.in;

    renewKeepAlive(rec);

    // When the name cannot be a file name the three paths stay empty. The values, the flags and
    // the shared files are still handled, and the files named after the device are left out.
    const bool named = namesFiles(slot);
    fs::path dev, temps, all;
    if (named) {
        dev = common::findOrMakeFolder(logs(), rec.devname);
        temps = common::findOrMakeFolder(dev, "Temps");
        all = common::findOrMakeFolder(dev, "All");
    }
    // heating and dirsOf take the folders from these members, so they are set before either can be
    // called.
    dev_ = dev;
    all_ = all;
    temps_ = temps;
    const std::string stamp = dateTimeText(now_());

    if (heatingDev) {
        // Taken first: the heating steps report this status's program.
        current_program = f.a(HEAT_PROGRAM2);
        std::string r;
        heating(f, slot, rec, r);
    } else {
        rec.currentprogram = f.a(STATUS_PROGRAM);
        if (rec.extern_) {
            currentzone = f.a(STATUS_ZONE_PGM);
            // An extender's string is its state bytes followed by its active bytes. snxstat counts
            // extenders from 1, so x 0 fills snxstat[1].
            for (int x = 0; x < SENSIX_EXTENDERS; ++x) {
                std::string s;
                for (std::size_t i = 0; i < SENSIX_STATE_BYTES; ++i) s.push_back(char(f.a(sensixStates(x) + i)));
                for (std::size_t i = 0; i < SENSIX_ACTIVE_BYTES; ++i) s.push_back(char(f.a(sensixActive(x) + i)));
                snxstat[x + 1] = s;
            }
            snxstat[4] = snxstat[5] = std::string(15, '\0');
            AdcVisualFV(named ? dev / "Outrix.txt" : fs::path(), logs() / "Outrix.txt",
                        {std::to_string(currentzone), "", std::to_string(rec.currentprogram), rec.currentprogramname,
                         "", "", "", ""});
        }
        // Keeps the raw bytes of configured temperatures as their devices report, for the next
        // heating frame to send on. With TEMP[3][j] at 3 the pair is read at STATUS_ADC + 4 and +
        // 5. One device may supply several temperatures, so the loop does not stop at a match.
        for (int j = 1; j <= 6; ++j) {
            if (rec.adrh == TEMP[1][j] && rec.adrl == TEMP[2][j]) {
                const int n = std::clamp(TEMP[3][j], 1, ADC_CHANNELS);
                temph[j] = f.a(STATUS_ADC + 2 * (n - 1));
                templ[j] = f.a(STATUS_ADC + 2 * (n - 1) + 1);
            }
        }
    }

    // What sensor sits on a channel is not known here, so the same two bytes are stored as
    // percent, as light and as temperature.
    for (int c = 0; c < ADC_CHANNELS; ++c) {
        const std::uint8_t h = f.a(STATUS_ADC + 2 * c), l = f.a(STATUS_ADC + 2 * c + 1);
        rec.adc[c] = calculate_adc_value(h, l);
        rec.light[c] = getlight(h, l);
        rec.temp[c] = gettemplm(h, l, rec.RCAL[c], 10, rec.vcc);
    }
    for (int c = 0; c < ADC_CHANNELS; ++c) {
        // The percentage depends on the two raw bytes alone, so the exact comparison of doubles
        // detects a changed reading. A change of calibration or vcc by itself does not rewrite the
        // channel's files.
        if (!named || rec.adc[c] == rec.adcprev[c] || !common::isSafeName(rec.adcn[c] + ".txt")) continue;
        AdcVisualFV(common::textPath(temps, rec.adcn[c] + ".txt"), common::textPath(all, rec.adcn[c] + ".txt"),
                    {fixed2(rec.temp[c]), fixed2(rec.light[c]), fixed2(rec.adc[c]), "", "", "", "", ""});
    }
    // The first byte holds outputs 1 to 8: bytes 5, 0, 0 switch on indices 0 and 2. The heating
    // frame keeps these three bytes at another place.
    std::uint32_t word;
    if (heatingDev) {
        word = f.a(HEAT_OUT) + 256u * f.a(HEAT_OUT + 1) + 65536u * f.a(HEAT_OUT + 2);
    } else {
        word = f.a(STATUS_OUT) + 256u * f.a(STATUS_OUT + 1) + 65536u * f.a(STATUS_OUT + 2);
    }

    std::string rep = crlf(rec.devname + " " + stamp);
    if (!heatingDev)
        rep += crlf("Program: " + rec.currentprogramname + " (" + std::to_string(rec.currentprogram) + ")");
    if (rec.extern_) {
        rep += crlf("Zone: " + std::string(" (") + std::to_string(currentzone) + ")");
        rep += crlf(rec.devname + " " + stamp);
    }
    for (int c = 0; c < ADC_CHANNELS; ++c)
        rep += crlf(rec.adcn[c] + ": " + shortText(round2(rec.adc[c])) + "%" + "   [" +
                    getstrval(f.a(STATUS_ADC + 2 * c), f.a(STATUS_ADC + 2 * c + 1), rec) + "]");
    rep += crlf("\r\nActive Outs:");
    for (int i = 0; i < 32; ++i) {
        // Indices 24 to 31 come from a byte of their own, so index 26 is bit 2 of STATUS_OUT25.
        const bool on = i < 24 ? (word >> i) & 1 : (f.a(STATUS_OUT25) >> (i - 24)) & 1;
        rec.out[i] = on;
        // cr or dr is called for each output at each status, changed or not, so a flag that was
        // altered from outside is put right again.
        if (on) {
            rep += crlf(rec.outn[i]);
            cr(slot, rec.outn[i]);
        } else {
            dr(slot, rec.outn[i]);
        }
    }
    if (!heatingDev) {
        rep += crlf("\r\nActive Inputs:");
        for (int i = 0; i < 8; ++i) {
            rec.int_[i] = (f.a(STATUS_INT) >> i) & 1;
            // Only active inputs are handed on; an inactive one just has its stored state updated.
            if (rec.int_[i]) {
                rep += crlf(rec.intn[i]);
                crin(rec.intn[i]);
            }
        }
        for (int i = 0; i < 8; ++i) {
            rec.in[i] = (f.a(STATUS_IN) >> i) & 1;
            if (rec.in[i]) {
                rep += crlf(rec.inn[i]);
                crin(rec.inn[i]);
            }
        }
    }
    if (rec.extern_) {
        // An empty text from all three calls means no alarm. Numbers in smsreports are served only
        // while alarmextender is above 0, those in smsadmins for any alarm text. This runs at each
        // status that shows the alarm, not just at the first.
        const std::string alarm = getalarmstate(1) + getalarmstate(2) + getalarmstate(3);
        if (!alarm.empty()) {
            rep += crlf("Alarm: " + alarm);
            admem("SECU: " + alarm);
            if (alarmextender > 0) {
                wasalarm = true;
                for (const auto& n : g_.smsreports) createsms(n, "Alarm: " + alarm);
            }
            for (const auto& n : g_.smsadmins) createsms(n, "Alarm: " + alarm);
        }
    }
    if (named) writeWorking(common::textPath(logs(), rec.devname + ".txtt"), rep);
    // additional is cleared at the start of a frame and filled only by heating, so it is empty for
    // other devices. svzn runs between the two report files: by the time the .txt is published it
    // has returned.
    svzn(slot, additional);
    if (named) publish(common::textPath(logs(), rec.devname + ".txt"), rep);
    // The list ends at its first empty entry, and no more than 20 views are encoded.
    for (std::size_t v = 0; v < widoki.size() && v < 20 && !widoki[v].empty(); ++v)
        if (hooks_.encodeStatus) hooks_.encodeStatus(widoki[v], slot);
    if (hooks_.notifyPanels) hooks_.notifyPanels();
}

// Builds the texts for ventilation, boiler, fireplace and solar from the flag bytes and sets a
// flag file for each state as it goes. The sensors, log and hooks follow, since they use the
// finished texts. r is left with the recuperator's text.
void StatusDecoder::heating(const Frame& f, int slot, an& rec, std::string& r) {
    const auto& h = heati;
    const std::uint8_t C = f.a(HEAT_C), A = f.a(HEAT_A), F = f.a(HEAT_F), R = f.a(HEAT_R), W = f.a(HEAT_W);
    CURRENT_PGM = rec.currentprogram = f.a(HEAT_PROGRAM);
    const int s = W & W_SPEED, t = R & R_SET_POINT;
    recu_speed = s;
    recu_temperature = t;
    r = h[HET_LEVEL] + " " + std::to_string(s) + ", T: " + std::to_string(t) + " C, " + h[HET_MODE] + " ";
    _recu_mode =
        std::string(R & R_WINTER ? h[HET_WINTER] : h[HET_SUMMER]) + (R & R_MANUAL ? h[HET_MANUAL] : h[HET_AUTO]);
    r += _recu_mode;
    const auto flag = [&](bool on, const std::string& name) { on ? cr(slot, name) : dr(slot, name); };
    // Each W bit adds its caption's text; the flag's name is the next line.
    const std::pair<std::uint8_t, int> wbits[] = {
        {W_RADIATOR, HET_RADIATOR}, {W_GWC, HET_GWC}, {W_AUX_GWC, HET_AUX_GWC}, {W_DGP, HET_DGP}};
    for (const auto& [bit, k] : wbits) {
        if (W & bit) r += h[k];
        flag(W & bit, h[k + 1]);
    }
    if (s > 0)
        crw(slot, h[HET_RECUPERATOR_FLAG], r);
    else
        dr(slot, h[HET_RECUPERATOR_FLAG]);
    // Drops the ", " that the last part left behind. With the default captions, speed 3, set point
    // 21, winter, automatic and GWC give " Rekuperator: Level: 3, T: 21 C, Mode: Winter, Auto,
    // GWC". The flag file above got the text before this cut, and _recu_mode also keeps its
    // trailing comma.
    r = h[HET_RECUPERATOR_HEADING] + r.substr(0, r.size() >= 2 ? r.size() - 2 : 0);

    went = F & F_VENTILATION_ON ? h[HET_ON] : h[HET_OFF];
    flag(F & F_VENTILATION_ON, h[HET_VENTILATION_FLAG]);
    if (F & F_HEATER_ON) went += h[HET_HEATER_ON];
    flag(F & F_HEATER_ON, h[HET_HEATER_FLAG]);
    if (F & F_VALVE_UP) went += " ,+";
    if (F & F_VALVE_DOWN) went += " ,-";
    // Collects the ventilation, boiler, fireplace and solar texts in one line for the heating
    // form; the log is put together separately below.
    std::string s2;
    if (!went.empty()) s2 = h[HET_VENTILATION_HEADING] + went + r;

    sola = F & F_SOLAR_PUMP ? h[HET_ON] : h[HET_OFF];
    flag(F & F_SOLAR_PUMP, h[HET_SOLAR_PUMP_FLAG]);

    koci = F & F_BOILER_ON ? h[HET_ON] : h[HET_OFF];
    flag(F & F_BOILER_ON, h[HET_BOILER_ON_FLAG]);
    if (F & F_BOILER_PUMP) koci += h[HET_BOILER_PUMP];
    flag(F & F_BOILER_PUMP, h[HET_BOILER_PUMP_FLAG]);
    if (A & A_NO_FUEL) koci += h[HET_NO_FUEL];
    flag(A & A_NO_FUEL, h[HET_NO_FUEL_FLAG]);
    if (A & A_BOILER_ALARM) koci += " ,!!Alarm!!";
    flag(A & A_BOILER_ALARM, h[HET_BOILER_ALARM_FLAG]);
    if (A & A_BOILER_POWER_OFF) koci += h[HET_POWER_OFF];
    // The bit says that power is off, so text and flag go opposite ways: the caption is added when
    // the bit is set, the flag exists while it is clear.
    flag(!(A & A_BOILER_POWER_OFF), h[HET_POWER_FLAG]);
    if (A & A_FEEDER_ON) koci += h[HET_FEEDER_ON];
    flag(A & A_FEEDER_ON, h[HET_FEEDER_FLAG]);
    if (C & C_FEEDER_EXTERNAL) koci += h[HET_FEEDER_EXTERNAL];
    flag(C & C_FEEDER_EXTERNAL, h[HET_FEEDER_EXTERNAL_FLAG]);
    if (!koci.empty()) s2 += h[HET_BOILER_HEADING] + koci;

    const int level = A & A_FIREPLACE_LEVEL;
    // Level 0 reads as off and FIREPLACE_ALARM_LEVEL as an alarm; other levels are shown as
    // numbers. With the default captions, level 2 and the pump on give "2 ,Pompa ON". kom_level
    // keeps the bare number for heater.txt.
    komi = level == 0 ? h[HET_OFF] : level == FIREPLACE_ALARM_LEVEL ? std::string("!!Alarm!!") : std::to_string(level);
    kom_level = level;
    if (F & F_FIREPLACE_PUMP) komi += h[HET_FIREPLACE_PUMP];
    if (komi.empty()) {
        dr(slot, h[HET_FIREPLACE_NAME]);
    } else {
        crw(slot, h[HET_FIREPLACE_NAME], komi);
        s2 += h[HET_FIREPLACE_HEADING] + komi;
    }
    if (!sola.empty()) s2 += h[HET_SOLAR_HEADING] + sola;

    const fs::path& dev = dev_;
    const fs::path& temps = temps_;
    const fs::path& all = all_;
    const bool named = !dev.empty();
    for (int v = 0; v < HEAT_SENSORS; ++v) {
        // All heating sensors use the calibration RCAL[1], unlike the channels in decode, which
        // use their own.
        HADC[v] = gettemplm(f.a(HEAT_TEMPS + 2 * v), f.a(HEAT_TEMPS + 2 * v + 1), rec.RCAL[1], 10, rec.vcc);
        if (named && HADC[v] != HADCPrev[v]) {
            const std::array<std::string, 8> values{fixed2(HADC[v]), "", "", "", "", "", "", ""};
            if (common::isSafeName(heatadcnames[v] + ".txt"))
                AdcVisualFV(common::textPath(temps, heatadcnames[v] + ".txt"), common::textPath(all, heatadcnames[v] + ".txt"), values);
            // The same values go out under a second name that does not depend on the captions,
            // such as TEMP0.txt, so they are written even when the caption cannot serve as a file
            // name.
            const common::DiskPart tv = common::DiskPart("TEMP") + common::DiskPart::number(v) + common::DiskPart(".txt");
            AdcVisualFV(temps / tv, all / tv, values);
        }
        HADCPrev[v] = HADC[v];
    }

    const std::string stamp = dateTimeText(now_());
    // The log shows the shortest text, 21.5, where the sensor files have two decimals, 21.50.
    const auto T = [&](int v) { return shortText(HADC[v]); };
    std::string log;
    log += crlf(h[HET_HEATING_NAME] + " " + stamp);
    log += crlf(std::string(77, '-'));
    log += crlf("Program: " + std::to_string(rec.currentprogram));
    log += crlf(h[HET_FIREPLACE_NAME] + ": (" + T(KOM1) + ", " + T(KOM2) + ", " + T(KOMKONV) + ") [" + komi + "]");
    log += crlf(h[HET_BOILER_NAME] + ": (" + T(KOC) + ") [" + koci + "]");
    log += crlf(h[HET_TANK_NAME] + ": (" + T(BANGORA) + ", " + T(BANSRO) + ", " + T(BANDOL) + ")");
    log += crlf(h[HET_SOLAR_NAME] + ": (" + T(SOLAR) + ") [" + sola + "]");
    log += crlf(h[HET_AIR_NAME] + ": (" + T(NAG) + ")\r\n" + went + "\r\n" + r);
    log += crlf(h[HET_INSIDE_NAME] + ": (" + T(TWEWN) + ")\r\n" + "Zewn\xEAtrzna PN: (" + T(ZEWNPN) + ")\r\n" +
                "PD: (" + T(ZEWNPD) + ")");
    // The caption serves as the file name too, so a configured text that is not a safe name is
    // replaced by "heating" for the files alone.
    const std::string logName = common::isSafeName(h[HET_HEATING_NAME]) ? h[HET_HEATING_NAME] : std::string("heating");
    writeWorking(common::textPath(logs(), logName + ".logs"), log);
    publish(common::textPath(logs(), logName + ".log"), log);

    if (hooks_.heatingForm) {
        HeatingDisplay d{stamp, HADC, komi, koci, sola, went, r, s2};
        // When the form's hook returns true, these lines go to svzn through additional. The first
        // three are a text, a tab and a key, such as "OFF" and "bonfire"; the last holds r and
        // went with no key.
        if (hooks_.heatingForm(d))
            additional =
                komi + "\tbonfire\r\n" + koci + "\tboiler\r\n" + sola + "\tsolar\r\n" + r + "\t" + went + "\r\n";
    }

    // Polling pauses while the temperatures are sent, and the guard starts it again with the
    // AFTER_RECEPTION interval when heating is left. With vialinkora the guard is inactive and
    // polling is not restarted here.
    if (hooks_.stopAutoQuery) hooks_.stopAutoQuery();
    PollingGuard guard{hooks_, !g_.vialinkora, g_.iv.AFTER_RECEPTION};
    if (g_.vialinkora) {
        publish(common::systemPath(g_.path) / "Linkora.stp", "1\r\n");
    } else if (hooks_.writeBinRs232) {
        // The message has 17 bytes: four in front, five high and low pairs and three zeros. The
        // sixth temperature that decode collects is not sent.
        std::vector<std::uint8_t> t{15, 1, 1, 'T'};
        for (int j = 1; j <= 5; ++j) t.push_back(temph[j]), t.push_back(templ[j]);
        t.insert(t.end(), {0, 0, 0});
        hooks_.writeBinRs232(t);
    }
    if (hooks_.visualisationtherm && named)
        hooks_.visualisationtherm(rec.devname + ".asc", rec.devname + ".asc", true);
    // Takes current_program, read from HEAT_PROGRAM2 before heating was called, while the log's
    // Program line shows the HEAT_PROGRAM value. A device without a folder gets an empty first
    // path, and the file in logs is still asked for.
    AdcVisualFV(named ? dev / "heater.txt" : fs::path(), logs() / "heater.txtx",
                {std::to_string(kom_level), _recu_mode, std::to_string(recu_speed), std::to_string(recu_temperature),
                 std::to_string(current_program), "", "", ""});
}

} // namespace domora
