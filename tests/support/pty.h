#pragma once
// A pty pair for a serial port under test: the program opens the slave by
// name, a simulator plays the far end on the master. The slave is raw, so no
// line discipline edits the bytes; both ends are closed at the latest at the
// end of the scope.

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace support {

class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // openpty's result: 0 when the pair is open.
    int open() {
        char name[256] = {};
        const int rc = ::openpty(&master_, &slave_, name, nullptr, nullptr);
        if (rc != 0) return rc;
        name_ = name;
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        return rc;
    }
    // Both ends, where the test needs them gone before its other parts.
    void close() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
        slave_ = master_ = -1;
    }

    int master() const { return master_; }
    int slave() const { return slave_; }
    // The slave's device name.
    const std::string& name() const { return name_; }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

} // namespace support
