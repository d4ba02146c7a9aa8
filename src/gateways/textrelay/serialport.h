#pragma once
// A serial line in raw 8N1 with DTR and RTS on and no flow control;
// non-blocking, for a poll loop or a QSocketNotifier.

#include <functional>
#include <string>
#include <string_view>

namespace textrelay {

class SerialPort {
 public:
  using Report = std::function<void(const std::string&)>;
  ~SerialPort() { close(); }
  // False when the device cannot be opened exclusively. Set-up failures
  // after opening are reported and the port stays open, as it is.
  bool open(const std::string& device, int baud, const Report& report);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Bytes written within the time-out (all of them on success).
  std::size_t write(std::string_view bytes, int timeoutMs);
  // What has arrived; empty when nothing.
  std::string readAvailable();
  void purge();
  // The other end has gone (end of file or EIO on a pty).
  bool hungUp() const { return hungUp_; }

 private:
  int fd_ = -1;
  bool hungUp_ = false;
};

}  // namespace textrelay
