/*
 * Sets up a tty for exclusive raw use, then moves bytes through it without blocking in read or
 * write. open() must succeed first, since it fills the descriptor that the other methods share;
 * while it is -1 they do nothing or return empty. Writing waits in poll() when the line takes no
 * more, up to a deadline, while reading takes what is there and returns at once.
 */
#include "gateways/textrelay/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace textrelay {

namespace {
speed_t speedOf(int baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // An unlisted rate such as 14400 gives 0, which open() takes as a failure. The raw mode is
    // still applied then, with the speed the tty already had.
    default: return 0;
  }
}
}  // namespace

bool SerialPort::open(const std::string& device, int baud, const Report& report) {
  close();
  // O_NONBLOCK also keeps the open itself from waiting for a carrier, and O_NOCTTY keeps the tty
  // from becoming the controlling terminal of the process.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Exclusive, as the port would be on Windows.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    report("cant read com params");
  } else {
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN 0 an empty tty reads as end of file even when non-blocking.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t speed = speedOf(baud);
    bool ok = speed != 0 && ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || !ok) report("cant set comm params");
  }
  // A pty has no modem lines (ENOTTY); that is no failure.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  // Set only once the lock is held, so a failed open leaves the object closed. purge() below needs
  // it.
  fd_ = fd;
  hungUp_ = false;
  purge();
  return true;
}

void SerialPort::close() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  fd_ = -1;
}

std::size_t SerialPort::write(std::string_view bytes, int timeoutMs) {
  if (fd_ < 0) return 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is looked at only after a write that took nothing, so even a time-out of 0 gets
    // one try. If 4 of 10 bytes were taken when time runs out, the result is 4.
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return done;
}

std::string SerialPort::readAvailable() {
  std::string out;
  if (fd_ < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) hungUp_ = true;
    break;
  }
  return out;
}

void SerialPort::purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

}  // namespace textrelay
