#pragma once
// The performing mode (firerail): the event files "emails/*.run" of the base
// directory go over the TCP link, each file deleted once the device has
// confirmed its events with "+".
#include "nodeplan/eventcreator/eventlists.h"
#include "nodeplan/start/state.h"

#include <QObject>

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class QTimer;

namespace nodeplan::link {
class TcpLink;
}

namespace nodeplan::eventcreator {

class Performer : public QObject {
    Q_OBJECT
public:
    // `autoquery` is the main window's timer that drives the queue.
    Performer(State& state, MessageLog& log, link::TcpLink& link, QTimer& autoquery, const NamedEvents& lookup,
              QObject* parent = nullptr);

    // One tick of `Autoquery`.
    void tick();
    bool waiting() const { return wait_; }
    const std::vector<std::filesystem::path>& filesRead() const { return filesRead_; }

private:
    void confirmed();
    void ended();
    void writeMarker();
    void moveToFailed(const std::filesystem::path& file, const std::string& why);
    // Whether the file is one that could not be set aside in this run.
    bool stuck(const std::filesystem::path& file) const;

    State& state_;
    MessageLog& log_;
    link::TcpLink& link_;
    QTimer& autoquery_;
    const NamedEvents& lookup_;
    std::vector<std::filesystem::path> filesRead_;
    bool wait_ = false;
    // Devices whose last session ended unconfirmed (the hub as -1, else the
    // controller's low address): the others go first, so one device that
    // never answers or floods the link holds nobody else's events.
    std::vector<int> resting_;
    int sessionTarget_ = 0;
    // Requests that could be neither performed nor set aside: said once, and
    // not read again while the same file stands under the same name.
    struct Stuck {
        std::string name;
        dev_t dev;
        ino_t ino;
    };
    std::vector<Stuck> stuck_;
};

} // namespace nodeplan::eventcreator
