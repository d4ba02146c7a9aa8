#pragma once
// nodeplan's start-up: the command line, the device it works on, the mode
// of its windows and the Ethernet device list file devs/<HHH><LLL>.cfg.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan {

inline constexpr const char* kDefaultCode = "000254";
inline constexpr const char* kDefaultHubAddress = "192.168.0.254";

// What the command line asks for.
struct StartOptions {
    std::string code = kDefaultCode; // <HHH><LLL>
    int adrh = 0;
    int adrl = 254;
    bool eventsOnly = false;
    bool performEvents = false;
    bool setTime = false;
    bool debug = false;
    bool showUsage = false;
    // Messages for the user: a refused "/a" argument.
    std::vector<std::string> messages;

    std::string hhh() const { return code.substr(0, 3); }
    std::string lll() const { return code.substr(3); }
    bool isHub() const { return adrl >= 250; }
    // "p" when performing, then "e" when events only.
    std::string logSuffix() const;
    // "Linkora Configuration", or "TCP Events" with the mode words.
    QString applicationTitle() const;
    // The main window shows at start only without a mode switch.
    bool showMainWindow() const { return !eventsOnly && !performEvents; }
};

// The arguments after the program name.
StartOptions parseCommandLine(const QStringList& arguments);

// The address code of an "/a" argument's value (after "/a"): six digits,
// each half 0..255. Nothing for any other text.
struct DeviceCode {
    std::string code;
    int adrh = 0;
    int adrl = 0;
};
std::optional<DeviceCode> parseDeviceCode(const QString& value);

// The six lines of "/?".
QString usageText();

// The hub's address (line 1 of <root>Linkora.cfg, default 192.168.0.254)
// and its code: third and fourth octet, padded with "0" to six characters.
struct HubAddress {
    std::string address = kDefaultHubAddress;
    std::string code = kDefaultCode;
};
HubAddress readHubAddress(const std::filesystem::path& base);
std::string hubCodeOf(const std::string& address);

// <root><HHH><LLL>/ with its subfolders, <root>lang/ and <root>devs/.
// Returns the error text, empty when all exist.
std::string createDeviceFolders(const std::filesystem::path& base, const std::string& code);

// Device kinds, as the kind radio buttons 1..5 choose them.
enum class DeviceKind { EZN = 1, ESQ = 2, ETQ = 3, EHL = 4, LK = 5 };
// The word in files; "EZN" for no kind.
const char* kindWord(std::optional<DeviceKind> kind);
// The kind of a word (compared with case); nothing for another word.
std::optional<DeviceKind> kindOfWord(std::string_view word);

// devs/<code>.cfg: the code, the device name, the kind word.
struct DeviceListEntry {
    std::string code;
    std::string name;
    std::string kind;
};
std::filesystem::path deviceListFile(const std::filesystem::path& base, const std::string& code);
std::optional<DeviceListEntry> readDeviceListFile(const std::filesystem::path& base, const std::string& code);
// Written under a working name and renamed: domora and zonedeck read it.
std::string writeDeviceListFile(const std::filesystem::path& base, const DeviceListEntry& entry);

} // namespace nodeplan
