/*
 * Opens a serial port in raw mode and writes whole messages to it within a time limit. readComCfg
 * supplies port name and speed, comDevice turns the name into a device, and open sets it up and
 * leaves the descriptor in fd_, which the other methods share. The descriptor is non-blocking, so
 * writeAll waits with poll when the driver's buffer is full.
 */
#include "domora/engine/serialport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "platform/system.h"

namespace domora {
namespace {

// For a speed outside the table known becomes false and the returned constant is a mere filler;
// open then skips tcsetattr.
speed_t speedConstant(int baud, bool& known) {
    known = true;
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: known = false; return B115200;
    }
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::string reason(const std::string& device) {
    return device + ": " + std::strerror(errno);
}

} // namespace

ComSettings readComCfg(const std::filesystem::path& base) {
    ComSettings s;
    // The first line of com.cfg is the port and the second the speed. A file that can't be read
    // leaves the defaults of ComSettings.
    const auto lines = common::readLines(common::findCaseInsensitive(base, "com.cfg"));
    if (!lines) return s;
    s.port = common::lineAt(*lines, 0, "com1");
    s.speed = common::check_int(common::lineAt(*lines, 1, ""), 115200);
    return s;
}

std::string comDevice(const std::string& port, std::string* error) {
    std::string name = common::trim(port);
    // Strips the Windows device prefix of four characters, so "\\.\COM10" is looked up as "COM10".
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    return platform::comPortDevice(name, error);
}

SerialPort::~SerialPort() {
    close();
}

// True means that the device was opened. Trouble with the line settings is only added to messages,
// and the port stays open.
bool SerialPort::open(const std::string& device, int speed, std::vector<std::string>& messages) {
    close();
    // O_NONBLOCK keeps the open from waiting for a carrier and makes a full buffer answer EAGAIN,
    // which writeAll relies on. O_NOCTTY keeps the port from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        messages.push_back("Cant connect to com: check port settings in \"com.cfg\" file");
        messages.push_back(reason(device));
        return false;
    }
    fd_ = fd;
    // Exclusive use; a pty or a port without the ioctl still works.
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        messages.push_back("cant read com params");
        messages.push_back(reason(device));
    } else {
        ::cfmakeraw(&tio);
        // Together with the next lines this gives eight data bits, even parity (PARENB without
        // PARODD) and one stop bit, without flow control. Clearing HUPCL keeps the last close from
        // lowering the modem lines.
        tio.c_cflag &= ~(CSIZE | CSTOPB | PARODD | CRTSCTS | HUPCL);
        tio.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
        // With both values zero a read returns at once with whatever has arrived.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        bool known = true;
        const speed_t sp = speedConstant(speed, known);
        ::cfsetispeed(&tio, sp);
        ::cfsetospeed(&tio, sp);
        // With an unknown speed nothing is applied, so the port also keeps its earlier parity and
        // mode.
        if (!known) messages.push_back("cant set comm params");
        if (!known) messages.push_back(device + ": unsupported speed " + std::to_string(speed));
        else if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            messages.push_back("cant set comm params");
            messages.push_back(reason(device));
        }
    }
    // DTR and RTS off; a pty answers ENOTTY, which does no harm.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        messages.push_back("cant set comm params");
        messages.push_back(reason(device));
    }
    // Drops bytes that were queued before the setup was finished.
    purge();
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) {
        ::tcflush(fd_, TCIOFLUSH);
        ::close(fd_);
        // The value -1 marks the port as closed, so open and the destructor can call close at any
        // time.
        fd_ = -1;
    }
}

void SerialPort::purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

bool SerialPort::writeAll(std::span<const std::uint8_t> bytes, std::string* error, std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        if (error) *error = "port closed";
        return false;
    }
    // One deadline covers the whole message: with 500 ms allowed and 200 used, the next poll waits
    // 300 at most. Success means that the driver took all bytes, not that they have left the line.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (error) *error = "write timed out";
            return false;
        }
        // The result of poll isn't needed: the loop tries the write again, and the deadline check
        // ends it.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

} // namespace domora
