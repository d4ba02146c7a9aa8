#include "platform/serialport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using platform::Parity;
using platform::SerialFault;
using platform::SerialPort;
using platform::SerialSettings;
using namespace std::chrono_literals;

namespace {

// A pty pair: the port opens the slave by name, the test plays the far end
// on the master.
class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        device_ = name;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    void closeMaster() {
        ::close(master_);
        master_ = -1;
    }
    std::string readMaster() {
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    termios attributes(const SerialPort& port) {
        termios t{};
        EXPECT_EQ(::tcgetattr(port.fd(), &t), 0);
        return t;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

struct FramingCase {
    SerialSettings s;
    tcflag_t size;
    speed_t speed;
};
const FramingCase kFraming[] = {
    {{9600, 8, Parity::None, 1, true, true}, CS8, B9600},       // the modem
    {{115200, 8, Parity::Even, 1, false, false}, CS8, B115200}, // the bus
    {{1200, 7, Parity::Odd, 2, true, true}, CS7, B1200},
    {{921600, 8, Parity::None, 1, false, true}, CS8, B921600},
};

// A pty keeps no framing of its own (always 8 bits, no parity), so the
// framing is checked on the attributes the port would set.
TEST(SerialTermios, FramingSpeedAndRawMode) {
    for (const FramingCase& c : kFraming) {
        SCOPED_TRACE(c.s.baud);
        termios t{};
        t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
        t.c_iflag = IXON | IXOFF | INPCK | ICRNL;
        t.c_lflag = ICANON | ECHO;
        ASSERT_TRUE(platform::makeTermios(t, c.s));
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.s.parity != Parity::None);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.s.parity == Parity::Odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.s.stopBits == 2);
        // Dropped modem lines stay down on close too.
        EXPECT_EQ((t.c_cflag & HUPCL) != 0, c.s.modemLines);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
    }
    termios t{};
    cfsetospeed(&t, B4800);
    EXPECT_FALSE(platform::makeTermios(t, {12345, 8, Parity::None, 1, true, true}));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
}

TEST_F(SerialOnPty, OpensRawAtTheSpeedWithoutFaults) {
    // Each twice: a pty drops parity, which the C library reports once the
    // line has been set before.
    for (const FramingCase& c : kFraming)
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::to_string(c.s.baud) + " open " + std::to_string(round));
            SerialPort port;
            std::vector<SerialFault> faults;
            ASSERT_TRUE(port.open(device_, c.s, faults));
            // A pty has no modem lines and no parity; neither is a fault.
            EXPECT_TRUE(faults.empty()) << faults.front().detail;
            const termios t = attributes(port);
            EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
            EXPECT_EQ(cfgetospeed(&t), c.speed);
        }
}

TEST_F(SerialOnPty, UnsupportedSpeedIsAFaultButTheLineIsRawAndOpen) {
    SerialPort port;
    std::vector<SerialFault> faults;
    ASSERT_TRUE(port.open(device_, {12345, 8, Parity::Even, 1, false, false}, faults));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].stage, SerialFault::Stage::SetParams);
    EXPECT_EQ(faults[0].detail, device_ + ": unsupported speed 12345");
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(attributes(port).c_lflag & ICANON, 0u);
}

TEST_F(SerialOnPty, MissingDeviceAndSecondHolderDoNotOpen) {
    SerialPort missing;
    std::vector<SerialFault> faults;
    EXPECT_FALSE(missing.open("/dev/no-such-serial-port", {}, faults));
    EXPECT_FALSE(missing.isOpen());
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].stage, SerialFault::Stage::Open);
    EXPECT_EQ(faults[0].detail.rfind("/dev/no-such-serial-port: ", 0), 0u);

    SerialPort first;
    SerialPort second;
    faults.clear();
    ASSERT_TRUE(first.open(device_, {}, faults));
    EXPECT_FALSE(second.open(device_, {}, faults));
    EXPECT_FALSE(second.isOpen());
    ASSERT_EQ(faults.size(), 1u);
    // TIOCEXCL refuses the open, except to root, where the lock refuses it.
    EXPECT_TRUE(faults[0].stage == SerialFault::Stage::Lock || faults[0].stage == SerialFault::Stage::Open);
    first.close();
    faults.clear();
    EXPECT_TRUE(second.open(device_, {}, faults));
}

TEST_F(SerialOnPty, WritesReadsPurgesAndSeesTheHangUp) {
    SerialPort port;
    std::vector<SerialFault> faults;
    ASSERT_TRUE(port.open(device_, {}, faults));

    std::string error;
    EXPECT_EQ(port.write(std::string_view("AT\r\n"), 1000ms, &error), 4u);
    const std::uint8_t frame[] = {0xFF, 0x01, 0x00, 0x80};
    EXPECT_EQ(port.write(std::span<const std::uint8_t>(frame), 1000ms, &error), 4u);
    EXPECT_EQ(readMaster(), std::string("AT\r\n\xFF\x01\x00\x80", 8));

    EXPECT_EQ(port.readAvailable(), "");
    ASSERT_EQ(::write(master_, "OK\r\n", 4), 4);
    // The pty moves the bytes across asynchronously; wait until they are there.
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(port.readAvailable(), "OK\r\n");

    ASSERT_EQ(::write(master_, "stale", 5), 5);
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    port.purge();
    EXPECT_EQ(port.readAvailable(), "");
    EXPECT_FALSE(port.hungUp());

    closeMaster();
    port.readAvailable();
    EXPECT_TRUE(port.hungUp());
}

TEST_F(SerialOnPty, WriteStopsAtTheTimeOutAndOnAClosedPort) {
    SerialPort port;
    std::vector<SerialFault> faults;
    ASSERT_TRUE(port.open(device_, {}, faults));
    // Nobody reads the master: the pty fills and the rest waits past the time-out.
    const std::string big(1 << 20, 'x');
    std::string error;
    const std::size_t written = port.write(big, 50ms, &error);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(error, "write timed out");

    port.close();
    EXPECT_EQ(port.write(std::string_view("AT"), 50ms, &error), 0u);
    EXPECT_EQ(error, "port closed");
}

} // namespace
