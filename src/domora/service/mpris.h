#pragma once
// The media player reached over MPRIS (org.mpris.MediaPlayer2.Player) on
// the session D-Bus: the first player the bus lists. Commands are queued to
// a thread of their own, so neither the bus dispatch nor the GUI waits for
// the player; every D-Bus call has a time-out. A missing player or a
// failed call is one results line.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "domora/service/mediaremote.h"

namespace domora::media {

class MprisPlayer {
public:
    explicit MprisPlayer(int timeoutMs = 1000);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    // Queues the command (None and the display commands change nothing).
    void send(Command c);
    // Waits until every queued command was handled (for tests and shut-down).
    void drain();

private:
    void run();
    void perform(Command c);

    int timeoutMs_;
    std::mutex mx_;
    std::condition_variable cv_;
    std::deque<Command> queue_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

} // namespace domora::media
