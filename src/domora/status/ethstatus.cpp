/*
 * Turns a status frame into an updated registry record, value files, flag files and a text
 * summary. The two entry points test the address and command bytes, settle on an index into ethzn
 * and pass it to decode. There the writers' lock is taken first and held to the end, while the
 * registry's mutex is held just to copy the record out and later to store the live fields back.
 * File output therefore works on a private copy and does not block other users of the registry.
 */
#include "common/fsx.h"
#include "domora/status/ethstatus.h"

#include "common/names.h"
#include "common/statusrecord.h"
#include "common/text.h"
#include "domora/core/filename.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"

#include <algorithm>
#include <stdexcept>

namespace fs = common::fsx;
using namespace common::statusrecord;

namespace domora {
namespace {

const std::string CRLF = "\r\n";
const std::string TAB = "\t";

// A name with '@' in it stays out of the summary's ADC and input lists. Its files are still
// written, and the output, alarm, warning and monitoring lists do not ask.
bool hidden(const std::string& name) { return name.find('@') != std::string::npos; }

// Live fields set by a frame, back into the registry's record.
void storeLive(ethan& to, const ethan& from) {
    // Copies just the fields decode changes, so names, factors or offsets edited in the registry
    // during the file output survive. A new field set in decode has to be added here too, or its
    // value is lost with the local copy.
    to.adcs = from.adcs;
    to.adcsprev = from.adcsprev;
    to.adcsind = from.adcsind;
    to.xdouts = from.xdouts;
    to.xdoutsprev = from.xdoutsprev;
    to.xdins = from.xdins;
    to.xdinsprev = from.xdinsprev;
    to.xalarms = from.xalarms;
    to.xwarnings = from.xwarnings;
    to.xmonitorings = from.xmonitorings;
    to.rollersprev = from.rollersprev;
    to.currentprogram = from.currentprogram;
    to.currentzone = from.currentzone;
    to.currentadcprogram = from.currentadcprogram;
    to.currentprogramname = from.currentprogramname;
    to.currentzonename = from.currentzonename;
    to.currentadcprogramname = from.currentadcprogramname;
    to.prevprogram = from.prevprogram;
    to.prevzone = from.prevzone;
}

} // namespace

// Out of range indexes are clamped, so -1 uses entry 0 and 20 uses entry 16. Offset and rounding
// are left out, unlike in CalculateValue.
double CalculateFactor(const ethan& dev, int i, int index) {
    return i * dev.adcsFactor[std::size_t(std::clamp(index, 0, 16))];
}

// With i = 101, factor 0.33, offset 1 and precision 1: 33.33 + 1 = 34.33, times 10 is 343.3,
// rounded 343, divided by 10 gives 34.3. A precision of 0 or less skips both loops and rounds to a
// whole number.
double CalculateValue(const ethan& dev, int i, int index) {
    const std::size_t c = std::size_t(std::clamp(index, 0, 16));
    double v = i * dev.adcsFactor[c] + dev.adcsOffset[c];
    // More places than a double holds would only overflow the rounding.
    const int p = std::min(dev.adcsPrecision[c], 15);
    for (int k = 0; k < p; ++k) v *= 10;
    v = double(common::delphiRound(v));
    for (int k = 0; k < p; ++k) v /= 10;
    return v;
}

// The index is clamped as in CalculateValue, so number and unit come from the same channel. No
// space is put between them; the suffix has to bring its own.
std::string GetStringValue(const ethan& dev, int i, int index) {
    return common::generalText(CalculateValue(dev, i, index)) + dev.adcssuffix[std::size_t(std::clamp(index, 0, 16))];
}

EthStatusDecoder::EthStatusDecoder(Registry& registry, const Globals& globals, StatusDecoder& writers, NowFn now)
    : reg_(registry), g_(globals), w_(writers), now_(std::move(now)) {}

EthDecodeResult EthStatusDecoder::set_status_linkora(std::span<const std::uint8_t> statusb) {
    // The size test stands first so that the command byte exists before it is read. High addresses
    // 1 to 100 pass.
    if (statusb.size() <= ETH_COMMAND || statusb[ETH_ADRH] < 1 || statusb[ETH_ADRH] > 100 ||
        statusb[ETH_COMMAND] != STATUS_COMMAND)
        return {};
    int d;
    {
        // The block drops the mutex before decode, which takes the writers' lock first and this
        // mutex second. Holding it across the call would reverse that order and could deadlock.
        std::lock_guard lock(reg_.mutex);
        d = reg_.linkoraIndex;
    }
    // A negative index drops the frame. ETHERNET_COUNT itself counts as a valid index, here and in
    // the scan in set_status_ethzonar.
    if (d < 0 || d > ETHERNET_COUNT) return {};
    return decode(statusb, d);
}

EthDecodeResult EthStatusDecoder::set_status_ethzonar(std::span<const std::uint8_t> statusb) {
    // High addresses 0 and 100 to 255 pass; 1 to 99 are left to set_status_linkora.
    if (statusb.size() <= ETH_COMMAND || (statusb[ETH_ADRH] != 0 && statusb[ETH_ADRH] < 100) ||
        statusb[ETH_COMMAND] != STATUS_COMMAND)
        return {};
    int d = -1;
    {
        std::lock_guard lock(reg_.mutex);
        // Both address bytes must match, and the first matching entry wins if two devices share an
        // address.
        for (int k = 0; k < reg_.ethernetdevscount && k <= ETHERNET_COUNT; ++k) {
            if (reg_.ethzn[k].adrh == statusb[ETH_ADRH] && reg_.ethzn[k].adrl == statusb[ETH_ADRL]) {
                d = k;
                break;
            }
        }
        // The hub is refused even when its address matches. The test sits inside the lock because
        // linkoraIndex is shared.
        if (d < 0 || d == reg_.linkoraIndex) return {};
    }
    if (g_.debugtimer) admem("status EZN");
    return decode(statusb, d);
}

EthDecodeResult EthStatusDecoder::decode(std::span<const std::uint8_t> f, int d) {
    const auto at = [&](std::size_t i) -> std::uint8_t { return i < f.size() ? f[i] : 0; };
    // Bits count from the lowest of each byte: k = 10 reads bit 2 of byte first + 1. Bits beyond a
    // short frame read as off, so their flag files are removed.
    const auto bit = [&](std::size_t first, std::size_t k) { return ((at(first + k / 8) >> (k % 8)) & 1) != 0; };

    // Held until the record is stored, so a second frame cannot read the old record as its
    // previous state or mix its files with these.
    std::lock_guard writers(w_.lock());
    ethan e;
    std::string dev;
    {
        std::lock_guard lock(reg_.mutex);
        e = reg_.ethzn[std::size_t(d)];
        dev = reg_.eth[std::size_t(d)].name;
    }
    EthDecodeResult result;
    // The name becomes a folder and a file name below, so it is tested before anything is written
    // or stored.
    if (!common::isSafeName(dev)) {
        result.error = "Status of Ethernet device (" + std::to_string(e.adrh) + "," + std::to_string(e.adrl) +
                       ") dropped: the device name cannot be a file name";
        return result;
    }
    // Set before the file output, so a caller can get accepted together with an error text.
    result.accepted = true;

    const fs::path logs = common::findCaseInsensitive(g_.path, "logs");
    const fs::path devDir = common::findCaseInsensitive(logs, dev);
    const fs::path adcsDir = common::findCaseInsensitive(devDir, "Adcs");
    const fs::path outs = common::findCaseInsensitive(devDir, "Outs");
    const fs::path inputs = common::findCaseInsensitive(devDir, "Inputs");
    const fs::path inputSet = common::findCaseInsensitive(devDir, "InputSet");
    const fs::path all = common::findCaseInsensitive(devDir, "All");
    const auto global = [&](const char* folder) { return common::findCaseInsensitive(logs, folder); };
    // These folders lie directly under logs and are shared by all devices, while the ones above
    // belong to one device.
    const fs::path alarm = global("Alarm"), alarmSet = global("AlarmSet"), warning = global("Warning"),
                   warningSet = global("WarningSet"), monitoring = global("Monitoring"),
                   monitoringSet = global("MonitoringSet"), active = global("Active"), activeSet = global("ActiveSet");
    // A name that could leave its folder gets no flag file.
    const auto flag = [](const std::string& name) { return common::isSafeName(name + ".txt"); };
    const auto create = [&](const fs::path& dir, const std::string& name) { w_.crfi(common::textPath(dir, name + ".txt")); };
    const auto remove = [&](const fs::path& dir, const std::string& name) { w_.delfi(common::textPath(dir, name + ".txt")); };

    // The previous state has to be saved before the loops overwrite it; the ADC loop compares
    // against adcsprev.
    e.adcsprev = e.adcs;
    e.xdoutsprev = e.xdouts;
    e.xdinsprev = e.xdins;
    std::copy_n(e.rollers.begin(), 128, e.rollersprev.begin());
    e.prevprogram = e.currentprogram;
    e.prevzone = e.currentzone;

    std::string ADCS, Outputs, Actives, Alarms, Warnings, monitorings;
    try {
        for (int i = 0; i < ETH_ADC_CHANNELS; ++i) {
            // Two bytes per channel, high byte first: i = 3 reads ETH_ADCS + 6 and + 7.
            const std::uint8_t h = at(ETH_ADCS + 2 * std::size_t(i)), l = at(ETH_ADCS + 2 * std::size_t(i) + 1);
            e.adcs[std::size_t(i)] = calculate_adc_value(h, l);
            e.adcsind[std::size_t(i)] = calcindex(h, l);
            const std::string& name = e.adcsnames[std::size_t(i)];
            const std::string value = GetStringValue(e, e.adcsind[std::size_t(i)], i);
            if (!hidden(name)) ADCS += TAB + name + ":" + TAB + value + CRLF;
            // Value files are written just when adcs changes, while the summary gets the value on
            // each frame.
            if (e.adcs[std::size_t(i)] != e.adcsprev[std::size_t(i)]) {
                const std::string file = common::getfilename(name) + ".txtv";
                // A name no file can carry only loses its own file.
                if (canNameFile(file))
                    w_.wrstr(common::textPath(adcsDir, file), value);
                // Numbered from 1, so i = 0 goes to Adc1.txtv, whether or not the channel's name
                // can be a file name.
                w_.wrstr(adcsDir / (common::DiskPart("Adc") + common::DiskPart::number(i + 1) + common::DiskPart(".txtv")), value);
            }
        }
        for (std::size_t k = 0; k < ETH_OUTPUTS; ++k) {
            const std::string& name = e.xdoutsnames[k];
            e.xdouts[k] = bit(ETH_OUTS, k);
            if (e.xdouts[k]) Outputs += TAB + name + CRLF;
            if (!flag(name)) continue;
            for (const fs::path* dir : {&outs, &devDir, &all}) e.xdouts[k] ? create(*dir, name) : remove(*dir, name);
        }
        const bool hub = e.adrl == 254;
        for (std::size_t k = 0; k < ETH_INPUTS; ++k) {
            const std::string& name = e.xdinsnames[k];
            e.xdins[k] = bit(ETH_INS, k);
            if (e.xdins[k] && !hidden(name)) Actives += TAB + name + CRLF;
            e.xalarms[k] = bit(ETH_ALARMS, k);
            if (e.xalarms[k]) Alarms += TAB + name + CRLF;
            e.xwarnings[k] = bit(ETH_WARNINGS, k);
            if (e.xwarnings[k]) Warnings += TAB + name + CRLF;
            e.xmonitorings[k] = bit(ETH_MONITORINGS, k);
            if (e.xmonitorings[k]) monitorings += TAB + name + CRLF;
            // A name unfit for a file has already reached the record and the lists, and loses just
            // its flag files.
            if (!flag(name)) continue;
            if (e.xdins[k]) {
                create(inputs, name);
                create(inputSet, name);
                w_.crin(name);
                create(devDir, name);
                create(all, name);
                if (hub) {
                    create(active, name);
                    create(activeSet, name);
                }
            } else {
                if (hub) remove(active, name);
                remove(inputs, name);
                remove(devDir, name);
                remove(all, name);
            }
            // The Set folders are added to but not cleared here: once an alarm bit goes from 1 to
            // 0, the flag in Alarm goes and the one in AlarmSet stays. InputSet, ActiveSet,
            // WarningSet and MonitoringSet work alike.
            if (e.xalarms[k]) {
                create(alarm, name);
                create(alarmSet, name);
            } else {
                remove(alarm, name);
            }
            if (e.xwarnings[k]) {
                create(warning, name);
                create(warningSet, name);
            } else {
                remove(warning, name);
            }
            if (e.xmonitorings[k]) {
                create(monitoringSet, name);
                create(monitoring, name);
            } else {
                remove(monitoring, name);
            }
        }
        e.currentprogram = at(ETH_PROGRAM);
        e.currentzone = at(ETH_ZONE);
        e.currentadcprogram = at(ETH_ADCPROGRAM);
        // A number beyond the name table keeps the name stored before.
        if (e.currentprogram < 24) e.currentprogramname = e.programsnames[std::size_t(e.currentprogram)];
        if (e.currentzone < 21) e.currentzonename = e.zonenames[std::size_t(e.currentzone)];
        if (e.currentadcprogram < 24) e.currentadcprogramname = e.adcprogramsnames[std::size_t(e.currentadcprogram)];

        const std::string summary =
            dev + " " + dateTimeText(now_()) + CRLF + CRLF + "Program:" + TAB + e.currentprogramname + " (" +
            std::to_string(e.currentprogram) + ")" + CRLF + CRLF + "Zone: " + TAB + e.currentzonename + " (" +
            std::to_string(e.currentzone) + ")" + CRLF + CRLF + "ADCs: " + CRLF + ADCS + CRLF + CRLF + "Outs: " + CRLF +
            Outputs + CRLF + CRLF + "Alarm Sensors: " + CRLF + Alarms + CRLF + CRLF + "Warning Sensors: " + CRLF +
            Warnings + CRLF + CRLF + "Monitoring Sensors: " + CRLF + monitorings + CRLF + CRLF + "Inputs: " + CRLF +
            Actives + CRLF;
        w_.wrstr(common::textPath(logs, dev + ".txtt"), summary);
    } catch (const std::exception& ex) {
        // A failed write ends the rest of the frame, summary included. The store below still runs,
        // with new values up to the failure and old ones after it.
        result.error = ex.what();
    }
    std::lock_guard lock(reg_.mutex);
    storeLive(reg_.ethzn[std::size_t(d)], e);
    return result;
}

} // namespace domora
