#pragma once
// The comm thread: owns the COM port, delimits what it receives into
// receive buffers (a buffer ends after 3 ms of line silence), confirms
// device echoes with "OK", turns flash-write acknowledgements into the
// upload state, reacts to alarm, restart and relay frames, and hands every
// buffer, in order, to the frame handler (the dispatcher) on a thread of its
// own, so decoding never delays the next read.
//
// Every frame written, from any thread, goes out whole and in the order the
// writers got the port: the comm thread's "OK" never lands inside a command.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "domora/bus/bushooks.h"
#include "domora/bus/busframe.h"
#include "domora/core/globals.h"

namespace domora {

// One receive buffer and how to read it.
struct RxFrame {
    bus::Bytes bytes;
    int offset = 0;           // TCP_INDEX_INC of this buffer
    bool dontCheck = false;   // DontCheckBuffer of this buffer
    bool echoHandled = false; // the reader already settled was_send for it
};

// The writers every sender uses (Write_rs232 and friends). Each takes a
// command buffer [L][adrh][adrl][payload] and returns false when nothing was
// sent (offline, port closed, write failed, frame refused).
class BusWriter {
public:
    virtual ~BusWriter() = default;
    // Hub form while the hub framing is on and insertAddress is set, else bus
    // form; diverted to a transparent hub link, a frame the hub form would
    // cut goes in bus form, whole.
    virtual bool write_bin_rs232(std::span<const std::uint8_t> cmd, bool insertAddress) = 0;
    // Bus form (a text command carries its own hub marker).
    virtual bool Write_rs232(std::span<const std::uint8_t> cmd) = 0;
    // The same frames over the hub link; only while it is in a transparent mode.
    virtual bool Write_rs232_TCP(std::span<const std::uint8_t> cmd) = 0;
    virtual bool write_bin_rs232_TCP(std::span<const std::uint8_t> cmd) = 0;
    // No echo awaited for the last frame.
    virtual void clearWasSend() = 0;
    // The echo of the last frame is still awaited (was_send).
    virtual bool awaitingEcho() const { return false; }
};

// Block-upload state the flash acknowledgements drive (read and set by the
// configuration form's upload through Comm::withFlash).
struct FlashState {
    bool active = false; // an upload runs; acknowledgements are ignored otherwise
    // A block is out and its answer not yet taken. A block sent again after
    // a time-out can be answered twice; the second answer, coming when
    // nothing is out, must not count for the block after it.
    bool awaiting_answer = false;
    int index_flash_buff = 0;
    bool flash_buff_written_ok = false;
    bool flash_buff_next = true;
    int flash_buff_writ_ok = 0;
    int flash_buff_writ_er = 0;
    int errors_events = 0;
    bool program_firmware = false;
};

// What a line delivers within one second against what it may: a source
// that never pauses (a flood) passes the bound within a second, while any
// rate a bus carries stays below it however long it goes on.
// The bound of a line of `speed` baud: more than it carries in a second,
// with room for the bursts of a pty.
std::size_t floodBound(int speed);

class FloodMeter {
public:
    explicit FloodMeter(std::size_t perSecond) : perSecond_(perSecond) {}
    // Counts `bytes` read at `now`; true when this second has passed the bound.
    bool add(std::chrono::steady_clock::time_point now, std::size_t bytes);
    // A new second starts at `now` with nothing read (after a reopen).
    void restart(std::chrono::steady_clock::time_point now);

private:
    std::size_t perSecond_;
    std::chrono::steady_clock::time_point since_{};
    std::size_t read_ = 0;
};

class Comm : public BusWriter {
public:
    using FrameHandler = std::function<void(const RxFrame&)>;

    // `globals` and `hooks` must outlive the object.
    Comm(const Globals& globals, BusHooks& hooks);
    ~Comm() override; // stop()

    // The dispatcher; set before start().
    void setFrameHandler(FrameHandler handler);

    // Opens the port (messages through admem) and starts the thread. When the
    // port cannot be opened (false then) the thread tries it again as after
    // a hang-up until it opens or stop() is called.
    bool start(const std::string& device, int speed);
    // start() with "com.cfg" of the base directory.
    bool startFromComCfg();
    // How the line is watched; set before start(). A line that hangs up (an
    // adapter pulled, the other end of a pty gone) is closed and opened again
    // every `reopenEvery`; a line on which nothing has arrived for
    // `silentAfter` is reported once.
    void setLineWatch(std::chrono::milliseconds reopenEvery, std::chrono::milliseconds silentAfter);
    // Wakes the thread, joins it within `timeout`, then closes the port.
    // False when the threads did not end in time (they are left to finish).
    bool stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // A buffer the hub link received in a transparent mode: relay frames,
    // flash acknowledgements, alarm and restart notices and the echo
    // confirmation as for a buffer from the port, answers going back over
    // the link; then the dispatcher, in turn with the port's buffers (under
    // the hub framing only while the last frame sent was hub-form).
    void ReadFromEthernet(std::span<const std::uint8_t> received);

    bool write_bin_rs232(std::span<const std::uint8_t> cmd, bool insertAddress) override;
    bool Write_rs232(std::span<const std::uint8_t> cmd) override;
    bool Write_rs232_TCP(std::span<const std::uint8_t> cmd) override;
    bool write_bin_rs232_TCP(std::span<const std::uint8_t> cmd) override;
    void clearWasSend() override;
    bool awaitingEcho() const override { return wasSend(); }

    bool wasSend() const;
    // How many exchanges with (h, l) its echo has confirmed so far.
    std::uint64_t confirmations(std::uint8_t h, std::uint8_t l) const;
    bool portOpen() const;
    void withFlash(const std::function<void(FlashState&)>& fn);
    FlashState flash() const;
    // Kernel thread id of the reader, 0 before it runs (for CPU measurements).
    pid_t readerThreadId() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace domora
