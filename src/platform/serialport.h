#pragma once
// A serial line opened with termios: raw, no flow control, non-blocking, for
// a poll loop or a QSocketNotifier. Framing, speed, locking and the modem
// lines are the caller's; failures come back as faults so each caller words
// them its own way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct termios;

namespace platform {

enum class Parity { None, Even, Odd };

struct SerialSettings {
    int baud = 9600;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    // DTR and RTS raised (true) or dropped (false). Dropped lines also stay
    // down on close; raised ones fall on close as the tty is set.
    bool modemLines = true;
    // flock() the device, so a second process using flock cannot share
    // it; without the lock the tty's exclusive mode (TIOCEXCL) is set.
    bool lock = true;
};

struct SerialFault {
    enum class Stage {
        Open,       // the device did not open; the port stays closed
        Lock,       // another holder has it; the port stays closed
        ReadParams, // tcgetattr failed; the port is open as it was
        SetParams,  // an unsupported speed or tcsetattr failed
        ModemLines, // DTR/RTS could not be set (never for a pty)
    };
    Stage stage;
    std::string detail; // "<device>: <reason>"
    int error = 0;      // errno of the failure, 0 when none applies
};

// The termios constant of a speed in baud; false when it has none.
bool serialSpeed(int baud, unsigned& constant);
// Makes `tio` raw with the settings' framing; false (speed left as it was)
// when the speed has no constant.
bool makeTermios(termios& tio, const SerialSettings& settings);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False when the device cannot be opened (or locked). Set-up failures after
    // that are added to `faults` and the port stays open. The port is held
    // exclusively (by its lock, or TIOCEXCL without one) until close()
    // gives it back.
    bool open(const std::string& device, const SerialSettings& settings, std::vector<SerialFault>& faults);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes within the time-out; the bytes written (all of them on success).
    // On a shortfall `error` says why: "port closed", "write timed out" or the
    // system's reason.
    std::size_t write(std::string_view bytes, std::chrono::milliseconds timeout, std::string* error = nullptr);
    std::size_t write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout,
                      std::string* error = nullptr);
    // What has arrived, at most `most` bytes; empty when nothing. A source
    // that never runs dry is read a bounded piece per call: the rest waits,
    // and the descriptor stays readable for the next wake-up.
    std::string readAvailable(std::size_t most = kReadAtOnce);
    // Over a second of the fastest line this port sets (1 Mbaud), so a
    // real line is never left behind, yet a flood costs no more than this.
    static constexpr std::size_t kReadAtOnce = 128 * 1024;
    // Drops what is waiting in both directions.
    void purge();
    // The other end has gone (EIO, as on a pty whose master closed).
    bool hungUp() const { return hungUp_; }

private:
    std::size_t writeBytes(const char* data, std::size_t size, std::chrono::milliseconds timeout, std::string* error);

    int fd_ = -1;
    bool locked_ = false;
    bool hungUp_ = false;
};

} // namespace platform
