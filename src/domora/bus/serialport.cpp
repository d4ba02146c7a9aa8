#include "domora/bus/serialport.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "platform/system.h"

#include <cerrno>

namespace domora {

ComSettings readComCfg(const std::filesystem::path& base) {
    ComSettings s;
    // Only a missing file gives the default port: one that is there but
    // cannot be read names a port nobody may guess.
    const common::SettingsLines r =
        common::readSettings(common::findCaseInsensitive(base, "com.cfg"), {}, false);
    if (r.source == common::SettingsSource::Unreadable) {
        s.error = r.message.substr(0, r.message.find(": the file is left as it is"));
        return s;
    }
    if (!r.fromFile()) return s;
    const std::vector<std::string>* lines = &r.lines;
    s.port = common::lineAt(*lines, 0, "com1");
    s.speed = common::check_int(common::lineAt(*lines, 1, ""), 115200);
    return s;
}

std::string comDevice(const std::string& port, std::string* error) {
    std::string name = common::trim(port);
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    return platform::comPortDevice(name, error);
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const std::string& device, int speed, std::vector<std::string>& messages) {
    close();
    // 8 data bits, even parity, one stop bit; DTR and RTS dropped. Locked
    // while held, so two managers never poll one bus (they would read each
    // other's confirmations): the lock holds for root too, and goes with
    // its holder when that is killed.
    const platform::SerialSettings settings{speed, 8, platform::Parity::Even, 1, false, true};
    std::vector<platform::SerialFault> faults;
    const bool ok = port_.open(device, settings, faults);
    refusal_ = Refusal::None;
    for (const auto& fault : faults) {
        using Stage = platform::SerialFault::Stage;
        if (fault.stage == Stage::Open || fault.stage == Stage::Lock) {
            messages.push_back("Cant connect to com: check port settings in \"com.cfg\" file");
            switch (fault.error) {
            case ENOENT:
            case ENODEV:
            case ENXIO:
            case ENOTDIR: refusal_ = Refusal::NotThere; break;
            case EBUSY:
            case EWOULDBLOCK: refusal_ = Refusal::Busy; break;
            case EACCES:
            case EPERM: refusal_ = Refusal::Denied; break;
            default: refusal_ = Refusal::Other; break;
            }
        } else {
            messages.push_back(fault.stage == Stage::ReadParams ? "cant read com params" : "cant set comm params");
        }
        messages.push_back(fault.detail);
    }
    return ok;
}

void SerialPort::close() {
    port_.purge();
    port_.close();
}

void SerialPort::purge() { port_.purge(); }

bool SerialPort::writeAll(std::span<const std::uint8_t> bytes, std::string* error, std::chrono::milliseconds timeout) {
    if (!port_.isOpen()) {
        if (error) *error = "port closed";
        return false;
    }
    return port_.write(bytes, timeout, error) == bytes.size();
}

} // namespace domora
