#pragma once
// The COM port: a serial device opened with termios, 8 data bits, even
// parity, one stop bit, raw, no flow control. Reads are done by the comm
// thread with poll(); writes by any thread, serialised by the caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/serialport.h"

namespace domora {

// "com.cfg": line 1 the port name, line 2 the speed.
struct ComSettings {
    std::string port = "com1";
    int speed = 115200;
    // Why "com.cfg" is there but cannot be read; no port is opened then.
    std::string error;
};
ComSettings readComCfg(const std::filesystem::path& base);
// The device path of a port name: "COMn" (also with "\\.\" in front) or a
// /dev path. Empty with `error` set when the name is neither.
std::string comDevice(const std::string& port, std::string* error);

// Why a port did not open.
enum class Refusal { None, NotThere, Busy, Denied, Other };

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and configures the port. A failed open gives false and the
    // message lines in `messages`; a failed setting after the open only adds
    // its message and keeps the port.
    bool open(const std::string& device, int speed, std::vector<std::string>& messages);
    // Why the last open failed (None after one that succeeded).
    Refusal refusal() const { return refusal_; }
    void close();
    bool isOpen() const { return port_.isOpen(); }
    int fd() const { return port_.fd(); }

    // Writes all bytes, waiting for room up to `timeout`. False on failure,
    // with the reason in `error`.
    bool writeAll(std::span<const std::uint8_t> bytes, std::string* error,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    void purge();

private:
    platform::SerialPort port_;
    Refusal refusal_ = Refusal::None;
};

} // namespace domora
