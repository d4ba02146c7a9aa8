// bussim: plays bus controllers on a serial line for domora's tests and demo.
//
//   bussim [--config FILE] [--device "zonar 1 2"]... [--hub] [--prefix N]
//          [--change-every S] [--link PATH | --port DEVICE] [--log FILE]
//
// Without --port it opens a pty and prints the path of its other end (and
// links it at --link). Commands on standard input inject frames and faults:
//   alarm H L | zone H L N | relay b|f [hub] | bt H L TEXT[|TEXT...] |
//   exec-zone H L (lEXEC and lZONE-2 in one buffer) | silence on|off |
//   wrongecho on|off | split MS|off | refuse N (the next N uploaded blocks) |
//   ignore N (no answer to the next N blocks) | change | quit, and the
//   remote-control commands of ircommands.h (ir, rc5, rf)
// With --dump DIR every upload a device takes is written to DIR (see sim.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "ircommands.h"
#include "sim.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int usage() {
    std::cerr << "usage: bussim [--config FILE] [--device \"zonar H L [LEN]\"]... [--hub] [--prefix N]\n"
                 "              [--change-every S] [--link PATH | --port DEVICE] [--log FILE]\n"
                 "              [--keys KEYMATERIAL] [--dump DIR]\n";
    return 2;
}

void command(bussim::Simulator& sim, const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    int h = 0, l = 0;
    static bussim::Faults faults; // the faults switched on so far
    if (word == "alarm" && in >> h >> l) {
        sim.inject(sim.textFrame(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), "lALARM"));
    } else if (word == "zone") {
        int n = 0;
        in >> h >> l >> n;
        sim.inject(
            sim.textFrame(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), "lZONE-" + std::to_string(n)));
    } else if (word == "exec-zone" && in >> h >> l) {
        auto a = sim.textFrame(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), "lEXEC");
        auto b = sim.textFrame(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), "lZONE-2");
        a.insert(a.end(), b.begin(), b.end());
        sim.inject(a);
    } else if (word == "relay") {
        std::string kind, hub;
        in >> kind >> hub;
        sim.inject(sim.relayFrame(kind == "f" ? 'f' : 'b', hub == "hub"));
    } else if (word == "bt" && in >> h >> l) {
        std::string rest;
        std::getline(in, rest);
        std::vector<std::string> cmds;
        std::istringstream parts(
            rest.substr(rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' ')));
        std::string part;
        while (std::getline(parts, part, '|')) cmds.push_back(part);
        sim.inject(sim.bluetoothFrame(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), cmds));
    } else if (word == "silence" || word == "wrongecho") {
        std::string on;
        in >> on;
        (word == "silence" ? faults.silence : faults.wrongEcho) = on == "on";
        sim.setFaults(faults);
    } else if ((word == "refuse" || word == "ignore") && in >> h) {
        (word == "refuse" ? faults.refuseBlocks : faults.silentBlocks) = h;
        sim.setFaults(faults);
    } else if (word == "split") {
        std::string ms;
        in >> ms;
        faults.splitGapMs = ms == "off" ? 0 : std::atoi(ms.c_str());
        sim.setFaults(faults);
    } else if (word == "change") {
        sim.changeState();
    } else if (bussim::remoteCommand(sim, word, in)) {
    } else if (word == "quit") {
        quit = true;
    } else if (!word.empty()) {
        std::cerr << "bussim: unknown command: " << line << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string configText, link, port, logPath;
    std::string extra;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--config") {
            const std::string file = value();
            std::ifstream in(file);
            if (!in) {
                std::cerr << "bussim: cannot read " << file << ": " << std::strerror(errno) << "\n";
                return 1;
            }
            std::stringstream ss;
            ss << in.rdbuf();
            configText += ss.str() + "\n";
        } else if (a == "--device") {
            extra += value() + "\n";
        } else if (a == "--hub") {
            extra += "hub\n";
        } else if (a == "--prefix") {
            extra += "prefix " + value() + "\n";
        } else if (a == "--change-every") {
            extra += "change-every " + value() + "\n";
        } else if (a == "--link") {
            link = value();
        } else if (a == "--port") {
            port = value();
        } else if (a == "--log") {
            logPath = value();
        } else if (a == "--keys") {
            extra += "keys " + value() + "\n";
        } else if (a == "--dump") {
            extra += "dump " + value() + "\n";
        } else {
            return usage();
        }
    }
    std::string error;
    auto cfg = bussim::parseConfig(configText + extra, &error);
    if (!cfg) {
        std::cerr << "bussim: " << error << "\n";
        return 1;
    }
    if (cfg->devices.empty()) cfg->devices = bussim::parseConfig("heating\nzonar 1 2\n", nullptr)->devices;

    int fd = -1;
    if (!port.empty()) {
        fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::cerr << "bussim: cannot open " << port << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        termios t{};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    } else {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&fd, &slave, name, nullptr, nullptr) != 0) {
            std::cerr << "bussim: cannot open a pty: " << std::strerror(errno) << "\n";
            return 1;
        }
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The slave stays open here, so the line does not hang up between
        // two runs of domora.
        if (!link.empty()) {
            std::error_code ec;
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(name, link, ec);
            if (ec) {
                std::cerr << "bussim: cannot link " << link << ": " << ec.message() << "\n";
                return 1;
            }
        }
        std::cout << name << std::endl;
    }

    std::ofstream logFile;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios::app);
        if (!logFile) {
            std::cerr << "bussim: cannot write " << logPath << "\n";
            return 1;
        }
    }
    std::mutex logMx;
    bussim::Simulator sim(*cfg, [&](const std::string& line) {
        std::lock_guard lock(logMx);
        if (logFile.is_open())
            logFile << line << std::endl;
        else
            std::cout << line << std::endl;
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    sim.start(fd);

    bool quit = false;
    bool stdinOpen = true;
    std::string pending;
    while (!quit && !stopRequested) {
        pollfd p{0, POLLIN, 0};
        if (!stdinOpen) {
            ::poll(nullptr, 0, 200);
            continue;
        }
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            stdinOpen = false; // keep playing without commands
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            command(sim, pending.substr(0, nl), quit);
            pending.erase(0, nl + 1);
        }
    }
    sim.stop();
    if (!link.empty()) std::filesystem::remove(link);
    return 0;
}
