#include "domora/config/uploader.h"

#include "domora/core/messages.h"

#include <QTimer>

#include <algorithm>

namespace domora {

int pauseLeft(int ms, std::chrono::steady_clock::time_point asked) {
    using namespace std::chrono;
    const auto left = milliseconds(ms) - (steady_clock::now() - asked);
    // Rounded up: a timer of whole milliseconds must not end the pause early.
    return static_cast<int>(std::clamp<long long>(ceil<milliseconds>(left).count(), 1, std::max(ms, 1)));
}

Uploader::Uploader(QTimer* sendCfg, QTimer* timeOut, UploaderHooks hooks)
    : sendCfg_(sendCfg), timeOut_(timeOut), hooks_(std::move(hooks)) {
    // A coarse timer may end up to 5 % early: the device's pause after its
    // answer would be cut short, and an answer still on its way would count
    // as missing.
    sendCfg_->setTimerType(Qt::PreciseTimer);
    timeOut_->setTimerType(Qt::PreciseTimer);
}

std::string Uploader::target() const {
    return job_->what + " to " + job_->device + " at (" + std::to_string(job_->h) + "," + std::to_string(job_->l) +
           ")";
}

std::string Uploader::cut(const UploadJob& job) const {
    if (!job.insertAddress || job.viaGateway || !hooks_.hubFraming || !hooks_.hubFraming()) return "";
    if (hooks_.transparentLink && hooks_.transparentLink()) return "";
    // The hub form puts two marks before the payload; its count byte says at
    // most 255 bytes, so a longer block would reach the device cut.
    std::size_t longest = 0;
    for (const auto& b : job.blocks)
        if (!b.empty()) longest = std::max<std::size_t>(longest, std::size_t{b[0]} + 3);
    if (longest <= kHubFrame) return "";
    return "its blocks of " + std::to_string(longest) + " bytes do not fit the hub link's frames of " +
           std::to_string(kHubFrame) + " bytes";
}

std::string Uploader::unfit(const UploadJob& job) const {
    const std::string why = cut(job);
    return why.empty() ? why : why + "; nothing was sent: use the serial bus";
}

bool Uploader::start(UploadJob job) {
    const std::string whom =
        job.what + " to " + job.device + " at (" + std::to_string(job.h) + "," + std::to_string(job.l) + ")";
    if (!hooks_.withFlash) {
        notAvailable("block programming");
        return false;
    }
    if (job_) {
        admem(whom + " refused: another upload is running (" + target() + ")", LineColor::Red);
        return false;
    }
    if (const std::string why = unfit(job); !why.empty()) {
        admem(whom + " refused: " + why, LineColor::Red);
        // The caller may have held polling off for the upload that does not come.
        hooks_.autoQuery(TimerMode::Start, job.pollingAfterFailure);
        return false;
    }
    if (job.blocks.empty()) {
        admem(whom + ": nothing to send", LineColor::Red);
        hooks_.autoQuery(TimerMode::Start, job.pollingAfter);
        return false;
    }
    hooks_.withFlash([&](FlashState& f) {
        f = FlashState{};
        f.active = true;
        f.program_firmware = job.firmware;
    });
    job_ = std::move(job);
    sent_ = 0;
    started_ = std::chrono::steady_clock::now();
    startTries_ = 0;
    if (hooks_.running) hooks_.running(&*job_);
    // A command sent first re-arms polling; the upload holds it off after.
    if (job_->onStart) job_->onStart();
    hooks_.autoQuery(TimerMode::Stop, job_->pollingDuring);
    timeOut_->stop();
    timeOut_->setInterval(job_->timeoutMs);
    if (job_->firstTickMs > 0) {
        sendCfg_->setInterval(job_->firstTickMs);
        sendCfg_->start();
    } else {
        tick();
    }
    return true;
}

void Uploader::tick() {
    sendCfg_->stop();
    if (!job_) return;
    hooks_.autoQuery(TimerMode::Stop, job_->pollingDuring);
    FlashState f;
    bool turn = false;
    hooks_.withFlash([&](FlashState& s) {
        if (s.active && s.flash_buff_next) {
            s.flash_buff_next = false;
            turn = true;
        }
        f = s;
    });
    // No turn: a block is out and its answer or its time-out will come.
    if (!turn) return;
    const int total = static_cast<int>(job_->blocks.size());
    if (f.errors_events > kMaxFailures) {
        finish(false, "block " + std::to_string(f.index_flash_buff + 1) + " of " + std::to_string(total) +
                          " was refused or unanswered " + std::to_string(kMaxFailures + 1) + " times in a row");
        return;
    }
    if (f.index_flash_buff >= total) {
        finish(true, "");
        return;
    }
    // The link can change under a running upload (a transparent hub link
    // that ends): a block it would cut is not sent, the upload ends there.
    if (const std::string why = cut(*job_); !why.empty()) {
        finish(false, "cut at block " + std::to_string(f.index_flash_buff + 1) + " of " + std::to_string(total) +
                          ": the hub link left its transparent mode and " + why +
                          "; the device holds the upload only in part: repeat it over the serial bus");
        return;
    }
    // A block written before the device confirmed the start (its flash
    // cleared) would land on what it holds: the first block waits for it.
    // Another frame written meanwhile (the clocks set after a restart) takes
    // the place of the command whose echo is awaited, so the command goes
    // again after a block's time-out, as often as a block would.
    if (sent_ == 0 && job_->ready && !job_->ready()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - started_ > std::chrono::milliseconds(job_->timeoutMs)) {
            if (++startTries_ > kMaxFailures) {
                finish(false, std::string(job_->notReady)); // a copy: finish ends the job
                return;
            }
            started_ = now;
            if (job_->onStart) job_->onStart();
            hooks_.autoQuery(TimerMode::Stop, job_->pollingDuring);
        }
        hooks_.withFlash([](FlashState& s) { s.flash_buff_next = true; });
        sendCfg_->setInterval(100);
        sendCfg_->start();
        return;
    }
    const auto& block = job_->blocks[static_cast<std::size_t>(f.index_flash_buff)];
    // Before the write: the answer can come before the write returns.
    if (job_->acknowledged) hooks_.withFlash([](FlashState& s) { s.awaiting_answer = true; });
    const bool sent = job_->viaGateway ? hooks_.sendViaGateway(block) : hooks_.send(block, job_->insertAddress);
    if (sent) ++sent_;
    if (!job_->acknowledged) {
        hooks_.withFlash([](FlashState& s) {
            ++s.index_flash_buff;
            s.flash_buff_next = true;
        });
        if (f.index_flash_buff + 1 >= total) {
            finish(true, "");
            return;
        }
        sendCfg_->setInterval(100);
        sendCfg_->start();
        return;
    }
    timeOut_->setInterval(job_->timeoutMs);
    timeOut_->start();
}

void Uploader::timeout() {
    sendCfg_->stop();
    timeOut_->stop();
    if (!job_) return;
    hooks_.withFlash([](FlashState& f) {
        f.flash_buff_next = true;
        ++f.errors_events;
    });
    // The index stays: the same block goes again.
    sendCfg_->setInterval(400);
    sendCfg_->start();
}

void Uploader::stop(const std::string& why) {
    if (job_) finish(false, why);
}

void Uploader::finish(bool complete, const std::string& why) {
    const std::string whom = target();
    UploadJob job = std::move(*job_);
    job_.reset();
    FlashState f;
    hooks_.withFlash([&](FlashState& s) {
        f = s;
        s = FlashState{};
    });
    sendCfg_->stop();
    sendCfg_->setInterval(100);
    timeOut_->stop();
    if (hooks_.running) hooks_.running(nullptr);
    if (job.onEnd) job.onEnd(complete, f.flash_buff_writ_ok, f.flash_buff_writ_er);
    auto blocks = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); };
    const std::string counts =
        job.acknowledged
            ? blocks(static_cast<std::size_t>(f.flash_buff_writ_ok)) + " acknowledged of " + std::to_string(sent_) +
                  " sent"
            : std::to_string(sent_) + " of " + blocks(job.blocks.size()) + " sent, no acknowledgement awaited";
    if (complete)
        admem(whom + " ended: " + counts);
    else
        admem(whom + " stopped: " + why + "; " + counts, LineColor::Red);
    const bool clean = complete && (!job.refusalsFail || f.flash_buff_writ_er == 0);
    hooks_.autoQuery(TimerMode::Start, clean ? job.pollingAfter : job.pollingAfterFailure);
}

} // namespace domora
