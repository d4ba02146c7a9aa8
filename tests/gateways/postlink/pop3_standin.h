#pragma once
// The POP3 stand-in (tests/peers/hostile_pop3.py) over a mailbox folder, and
// the event mails the tests put into a mailbox.
#include "install.h"

#include "gateways/postlink/codec.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace postlink_test {

inline std::string eventText(int k, int i) {
    return "Room " + std::to_string(k) + "; Light " + std::to_string(i) + " on";
}

// Event mail `k` with its events; `filler` bytes of lines after the end
// marker, which carry no event. Mails of one-digit numbers have one size.
inline std::string eventMail(int k, const std::vector<std::string>& events, std::size_t filler = 0) {
    std::string payload;
    for (const auto& e : events) payload += e + std::string(postlink::kRecordEnd);
    std::string body = postlink::eventMailBody(payload);
    for (std::size_t n = 0; n < filler; n += 1000) body += std::string(998, 'f') + "\r\n";
    return "From: Phone <" + std::string(kPeer) + ">\r\nTo: <" + kOwn + ">\r\nSubject: " + kSubject +
           "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <odd" + std::to_string(k) +
           "@remote.test>\r\nContent-Type: text/plain\r\n\r\n" + body;
}
inline std::string eventMail(int k, std::size_t filler = 0) {
    return eventMail(k, {eventText(k, 1), eventText(k, 2)}, filler);
}

// The POP3 stand-in over a mailbox folder, started again with another mode
// when a test asks.
class Pop3StandIn {
public:
    explicit Pop3StandIn(fs::path dir, std::string password = kPass)
        : dir_(std::move(dir)), password_(std::move(password)), port_(peers::freePort(10000)) {
        fs::create_directories(dir_ / "box");
    }
    bool start(const std::string& mode) {
        child_.stop();
        return child_.start({"/usr/bin/python3", std::string(testpaths::sourceDir()) + "/tests/peers/hostile_pop3.py",
                             std::to_string(port_), (dir_ / "box").string(), kUser, password_, mode},
                            dir_ / "server.out") &&
               child_.waitForWord("ready");
    }
    void stop() { child_.stop(); }
    int port() const { return port_; }
    void deliver(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / "box" / name, std::ios::binary) << bytes;
    }
    // The mails of the id `id` go for good (not through a session).
    void removeId(const std::string& id) {
        for (const auto& e : fs::directory_iterator(dir_ / "box")) {
            const std::string name = e.path().filename().string();
            if (name.find('@') != std::string::npos && name.substr(name.find('@') + 1) == id) fs::remove(e.path());
        }
    }
    std::vector<std::string> mailbox() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_ / "box")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string commands() const { return peers::readAll(dir_ / "commands.log"); }

private:
    fs::path dir_;
    std::string password_;
    int port_;
    peers::Child child_;
};

} // namespace postlink_test
