#include "platform/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The fault of the failure that errno describes.
SerialFault fault(SerialFault::Stage stage, const std::string& device) {
    const int error = errno;
    return {stage, device + ": " + std::strerror(error), error};
}

tcflag_t sizeFlag(int dataBits) {
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// A Unix 98 pty slave (/dev/pts/N).
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

} // namespace

bool serialSpeed(int baud, unsigned& constant) {
    speed_t s;
    switch (baud) {
    case 300: s = B300; break;
    case 600: s = B600; break;
    case 1200: s = B1200; break;
    case 2400: s = B2400; break;
    case 4800: s = B4800; break;
    case 9600: s = B9600; break;
    case 19200: s = B19200; break;
    case 38400: s = B38400; break;
    case 57600: s = B57600; break;
    case 115200: s = B115200; break;
    case 230400: s = B230400; break;
    case 460800: s = B460800; break;
    case 500000: s = B500000; break;
    case 576000: s = B576000; break;
    case 921600: s = B921600; break;
    case 1000000: s = B1000000; break;
    default: return false;
    }
    constant = s;
    return true;
}

bool makeTermios(termios& tio, const SerialSettings& settings) {
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= sizeFlag(settings.dataBits) | CLOCAL | CREAD;
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    if (settings.parity != Parity::None) tio.c_cflag |= PARENB;
    if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (!settings.modemLines) tio.c_cflag &= ~HUPCL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    // With VMIN 0 an empty tty reads as end of file even when non-blocking.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    unsigned speed = 0;
    if (!serialSpeed(settings.baud, speed)) return false;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return true;
}

bool SerialPort::open(const std::string& device, const SerialSettings& settings, std::vector<SerialFault>& faults) {
    using Stage = SerialFault::Stage;
    close();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        faults.push_back(fault(Stage::Open, device));
        return false;
    }
    if (settings.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        faults.push_back(fault(Stage::Lock, device));
        ::close(fd);
        return false;
    }
    fd_ = fd;
    locked_ = settings.lock;
    hungUp_ = false;
    if (settings.lock) {
        // The lock keeps every other opener that locks out, and it goes
        // with its holder however that ends. The tty's exclusive mode would
        // not: left by a holder that was killed, it refuses every later
        // opener but root for as long as the line lives. A mark found on a
        // port whose lock was free is such a leftover and is cleared.
        ::ioctl(fd, TIOCNXCL);
    } else {
        // Exclusive use; a pty or a port without the ioctl still works.
        ::ioctl(fd, TIOCEXCL);
    }

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        faults.push_back(fault(Stage::ReadParams, device));
    } else {
        const bool known = makeTermios(tio, settings);
        // The rest is set even when the speed is not, which keeps the line raw.
        bool set = ::tcsetattr(fd, TCSANOW, &tio) == 0;
        // A pty takes no parity, and the C library reports the parity it
        // dropped as EINVAL once the line was set before: no fault there.
        if (!set && errno == EINVAL && isPseudoTerminal(fd)) {
            tio.c_cflag &= ~(PARENB | PARODD);
            set = ::tcsetattr(fd, TCSANOW, &tio) == 0;
        }
        if (!known)
            faults.push_back({Stage::SetParams, device + ": unsupported speed " + std::to_string(settings.baud)});
        else if (!set)
            faults.push_back(fault(Stage::SetParams, device));
    }

    // A pty has no modem lines (ENOTTY or EINVAL); that is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, settings.modemLines ? TIOCMBIS : TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        faults.push_back(fault(Stage::ModemLines, device));
    purge();
    return true;
}

void SerialPort::close() {
    if (fd_ < 0) return;
    if (locked_) {
        ::flock(fd_, LOCK_UN);
    } else {
        // The exclusive mode belongs to the tty, not to this descriptor: it
        // would outlive the close while any other process keeps the line
        // open (a monitor, the far end of a pty), and refuse every later
        // opener but root.
        ::ioctl(fd_, TIOCNXCL);
    }
    ::close(fd_);
    fd_ = -1;
    locked_ = false;
}

void SerialPort::purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

std::size_t SerialPort::write(std::string_view bytes, std::chrono::milliseconds timeout, std::string* error) {
    return writeBytes(bytes.data(), bytes.size(), timeout, error);
}

std::size_t SerialPort::write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout,
                              std::string* error) {
    return writeBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), timeout, error);
}

std::size_t SerialPort::writeBytes(const char* data, std::size_t size, std::chrono::milliseconds timeout,
                                   std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "port closed";
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (error) *error = std::strerror(errno);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (error) *error = "write timed out";
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return done;
}

std::string SerialPort::readAvailable(std::size_t most) {
    std::string out;
    if (fd_ < 0) return out;
    char buf[4096];
    while (out.size() < most) {
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, most - out.size()));
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // With VMIN 1 an empty line gives EAGAIN; end of file means the far end
        // has gone, as does EIO.
        if (n == 0 || (n < 0 && errno == EIO)) hungUp_ = true;
        break;
    }
    return out;
}

} // namespace platform
