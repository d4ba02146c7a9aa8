/*
 * Turns the command line into StartOptions, reads the hub's address, prepares a device's folders
 * and keeps the per-device list entries. The six-digit code ties these together: parseCommandLine
 * takes it from an "/a" argument through parseDeviceCode, and createDeviceFolders and the list
 * file functions build their paths from such a code. Paths on disk go through findCaseInsensitive
 * so that an existing spelling is used, and failures come back as text or an empty optional.
 */
#include "common/fsx.h"
#include "nodeplan/start/startup.h"

#include "common/fdio.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

#include <system_error>

namespace fs = common::fsx;

namespace nodeplan {

std::string StartOptions::logSuffix() const {
    std::string s;
    if (performEvents) s += "p";
    if (eventsOnly) s += "e";
    return s;
}

QString StartOptions::applicationTitle() const {
    if (!eventsOnly && !performEvents) return QStringLiteral("Linkora Configuration");
    QString t = QStringLiteral("TCP Events");
    if (performEvents) t += QStringLiteral(" Perform");
    if (eventsOnly) t += performEvents ? QStringLiteral(" Only and Perform") : QStringLiteral(" Only");
    return t;
}

// Every colon is dropped before the length is checked, so "000254", ":000254" and "000:254" all
// give the code "000254" with the halves 0 and 254. The length check also keeps the two substr
// calls in range.
std::optional<DeviceCode> parseDeviceCode(const QString& value) {
    QString digits = value;
    digits.remove(QLatin1Char(':'));
    if (digits.size() != 6) return std::nullopt;
    // Only ASCII digits pass. Digits of other scripts would become several bytes each in
    // toStdString, and the halves would no longer be cut at the third digit.
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    DeviceCode d;
    d.code = digits.toStdString();
    d.adrh = common::chk_int(d.code.substr(0, 3));
    d.adrl = common::chk_int(d.code.substr(3));
    if (d.adrh < 0 || d.adrh > 255 || d.adrl < 0 || d.adrl > 255) return std::nullopt;
    return d;
}

// Of several "/a" arguments the last valid one wins. The switches are compared without case, "/a"
// with it, and an argument that matches nothing is skipped without a message.
StartOptions parseCommandLine(const QStringList& arguments) {
    StartOptions o;
    for (const QString& a : arguments) {
        if (a.compare(QLatin1String("/?"), Qt::CaseInsensitive) == 0) {
            o.showUsage = true;
        } else if (a.compare(QLatin1String("/EventsOnly"), Qt::CaseInsensitive) == 0) {
            o.eventsOnly = true;
        } else if (a.compare(QLatin1String("/PerformEvents"), Qt::CaseInsensitive) == 0) {
            o.performEvents = true;
        } else if (a.compare(QLatin1String("/SetTime"), Qt::CaseInsensitive) == 0) {
            o.setTime = true;
        } else if (a.compare(QLatin1String("/Debug"), Qt::CaseInsensitive) == 0) {
            o.debug = true;
        } else if (a.startsWith(QLatin1String("/a"))) {
            // A code that is not two halves of 0..255 would name no device;
            // it is refused and the device chosen so far stays.
            if (auto d = parseDeviceCode(a.mid(2))) {
                // The three fields describe one address and must change together: hhh() and lll()
                // cut the text, while isHub() looks at adrl.
                o.code = d->code;
                o.adrh = d->adrh;
                o.adrl = d->adrl;
            } else {
                o.messages.push_back("invalid address: " + a.toStdString() +
                                     " (six digits wanted, three for each half, each 0..255)");
            }
        }
    }
    return o;
}

QString usageText() {
    return QStringLiteral(
        "Usage:\r\n"
        "/EventsOnly    - show event execution dialog,\r\n"
        "/Debug - show additional output data for debuging,\r\n"
        "/PerformEvents - capture external events from %domora_root%/emails/ and send them to the controllers\r\n"
        "/SetTime - send Set time command to controller and exit\r\n"
        "/a:xxxyyy - set prefered tcp ip device address expample /a:000254 for LK");
}

std::string hubCodeOf(const std::string& address) {
    auto parts = common::splitOn(address, '.');
    std::string code;
    if (parts.size() >= 4)
        code = std::string(parts[2]) + std::string(parts[3]);
    else if (parts.size() == 3)
        code = std::string(parts[2]);
    if (code.size() < 6) code.insert(0, 6 - code.size(), '0');
    return code;
}

HubAddress readHubAddress(const fs::path& base) {
    HubAddress h;
    auto lines = common::readLines(common::findCaseInsensitive(base, "Linkora.cfg"));
    if (!lines) return h;
    h.address = common::lineAt(*lines, 0);
    h.code = hubCodeOf(h.address);
    return h;
}

std::string createDeviceFolders(const fs::path& base, const std::string& code) {
    std::string error;
    // Keeps the first error only and lets the remaining folders be tried. create_directories makes
    // missing parents too, which is how the device folder itself comes to exist, and a folder
    // already there is no error.
    auto make = [&](const fs::path& p) {
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec && error.empty()) error = "Cannot create " + p.string() + ": " + ec.message();
    };
    // A folder already there in another case ("Macros", "DEVS") is the one:
    // a second spelling beside it would hide what it holds.
    const fs::path device = common::findCaseInsensitive(base, code);
    for (const char* sub : {"macros", "ir", "ADCS", "Secu", "Programs", "Outputs"})
        make(common::findCaseInsensitive(device, sub));
    // The one language folder of the installation, whatever case it has.
    make(common::findCaseInsensitive(base, "Lang"));
    const fs::path devs = common::findCaseInsensitive(base, "devs");
    make(devs);
    // Working files of a nodeplan killed while it saved: they can never be finished.
    for (const fs::path& folder : {base, devs}) common::removeDeadWorkingFiles(folder);
    common::removeDeadWorkingFiles(device, true);
    return error;
}

// No kind and a value outside the enumeration both give "EZN", never a null pointer. Put through
// kindOfWord, the word for no kind therefore comes back as DeviceKind::EZN.
const char* kindWord(std::optional<DeviceKind> kind) {
    if (!kind) return "EZN";
    switch (*kind) {
    case DeviceKind::EZN: return "EZN";
    case DeviceKind::ESQ: return "ESQ";
    case DeviceKind::ETQ: return "ETQ";
    case DeviceKind::EHL: return "EHL";
    case DeviceKind::LK: return "LK";
    }
    return "EZN";
}

// Compares with the words of kindWord, so the spelling stands in one place. A new kind needs its
// case there and its entry in this list, or its word is not recognised.
std::optional<DeviceKind> kindOfWord(std::string_view word) {
    for (auto k : {DeviceKind::EZN, DeviceKind::ESQ, DeviceKind::ETQ, DeviceKind::EHL, DeviceKind::LK})
        if (word == kindWord(k)) return k;
    return std::nullopt;
}

fs::path deviceListFile(const fs::path& base, const std::string& code) {
    return common::findCaseInsensitive(base, "devs/" + code + ".cfg");
}

// The line order must match writeDeviceListFile: code, name, kind. The kind stays a plain word
// here and is not checked against the known ones.
std::optional<DeviceListEntry> readDeviceListFile(const fs::path& base, const std::string& code) {
    auto lines = common::readLines(deviceListFile(base, code));
    if (!lines) return std::nullopt;
    return DeviceListEntry{common::lineAt(*lines, 0), common::lineAt(*lines, 1), common::lineAt(*lines, 2)};
}

std::string writeDeviceListFile(const fs::path& base, const DeviceListEntry& e) {
    common::findOrMakeFolder(base, "devs");
    auto r = common::writeLines(deviceListFile(base, e.code), {e.code, e.name, e.kind}, common::Durability::Durable);
    return r.error;
}

} // namespace nodeplan
