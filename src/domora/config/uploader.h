#pragma once
// The one owner of uploads to a bus device. Every kind of upload (the
// configuration image, the IR tables, the EEPROM banks, a flash zone, the
// firmware, a single table frame) is a job of ready-built blocks; the owner
// alone starts it, sends its blocks one by one on the send timer, repeats a
// block after a refusal or a time-out, ends it, and restarts polling on every
// ending. Buttons, tabs and maintenance words only hand it a job.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domora/bus/comm.h"
#include "domora/core/hook.h"

class QTimer;

namespace domora {

struct UploadJob {
    // What goes ("configuration image", "IR tables", ...) and to which device.
    std::string what;
    std::string device;
    int h = 0, l = 0;
    // Command buffers: byte 0 is the index of the last byte (the bus form).
    std::vector<std::vector<std::uint8_t>> blocks;
    bool insertAddress = true; // false: the frame goes without the hub form
    bool viaGateway = false;   // firmware through the TCP gateway
    bool firmware = false;     // acknowledgements move on after 10 ms
    // false: the frames go out one after another and no answer is awaited
    // (a single table the device takes without acknowledging it).
    bool acknowledged = true;
    // A block refused on the way counts as a failure even once it was taken.
    bool refusalsFail = false;
    int firstTickMs = 0;     // 0: the first block goes at once
    int timeoutMs = 1000;    // the answer's time-out for each block
    int pollingDuring = 0;   // polling interval while it is held off
    int pollingAfter = 7000; // polling restarts with this at the end ...
    int pollingAfterFailure = 7000; // ... and with this after an abort or refused blocks
    // Runs after acceptance, before the first block ("eFCLR" of the firmware).
    std::function<void()> onStart;
    // When set, the first block waits until it holds (the device confirmed
    // what onStart asked for); onStart runs again after each time-out, and
    // when it has not held after as many tries as a block gets, the upload
    // ends before its first block, said with `notReady`.
    std::function<bool()> ready;
    std::string notReady;
    // The kind's own ending: `complete` when every block went, with the counts.
    std::function<void(bool complete, int acknowledged, int refused)> onEnd;
};

struct UploaderHooks {
    Hook<void(const std::function<void(FlashState&)>&)> withFlash{"block programming"};
    Hook<bool(std::span<const std::uint8_t> cmd, bool insertAddress)> send{"block programming"};
    Hook<bool(std::span<const std::uint8_t> cmd)> sendViaGateway{"block programming"};
    Hook<void(TimerMode mode, int ms)> autoQuery{"polling loop"};
    // Whether frames with an inserted address travel in the hub's form.
    std::function<bool()> hubFraming;
    // Whether the hub link runs in a transparent mode: the writer then sends
    // a block the hub form cannot carry whole in bus form, whole.
    std::function<bool()> transparentLink;
    // Told when an upload starts (the job) and when it ends (nullptr), so a
    // trace outlives a kill in between.
    std::function<void(const UploadJob*)> running;
};

// What is left, in whole milliseconds and at least 1, of a pause of `ms`
// asked for at `asked`. The comm thread asks for the pause after a device's
// answer; it counts from the answer, not from when the request reached the
// timer's thread, so a busy GUI thread does not lengthen every block turn.
int pauseLeft(int ms, std::chrono::steady_clock::time_point asked);

class Uploader {
public:
    static constexpr int kMaxFailures = 13; // a block is tried at most 14 times
    static constexpr std::size_t kHubFrame = bus::HubFrameMax;

    Uploader(QTimer* sendCfg, QTimer* timeOut, UploaderHooks hooks);

    // Starts `job`; false with a results line when another upload runs or
    // when the link cannot carry one of its blocks whole (nothing is sent).
    bool start(UploadJob job);
    bool running() const { return job_.has_value(); }
    bool firmwareRunning() const { return job_ && job_->firmware; }
    // The send timer's tick and the answer's time-out.
    void tick();
    void timeout();
    // Ends the running upload at once, saying why.
    void stop(const std::string& why);

    // Why `job` cannot go over the current link, "" when it can.
    std::string unfit(const UploadJob& job) const;

private:
    // Why the current link would cut `job`'s blocks, "" when it carries them whole.
    std::string cut(const UploadJob& job) const;
    void finish(bool complete, const std::string& why);
    std::string target() const;

    QTimer* sendCfg_;
    QTimer* timeOut_;
    UploaderHooks hooks_;
    std::optional<UploadJob> job_;
    int sent_ = 0; // blocks put on the wire, repeats included
    // When onStart last ran, and how often it ran again.
    std::chrono::steady_clock::time_point started_;
    int startTries_ = 0;
};

} // namespace domora
