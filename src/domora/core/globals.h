#pragma once
// domora's program-wide settings and switch flags, one object per run so a
// test can make a fresh one. Filled by the start-up; read everywhere else.
#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace domora {

// The ten polling intervals of "autoquery.cfg", in milliseconds.
struct Intervals {
    int QUERY_DEV = 1000;
    int EMAIL_RUN = 100;
    int WAIT_FOR_RESET_DEV = 4000;
    int TEMP_QUERY_DEV = 1500;
    int AFTER_CONFIRMATION = 50;
    int AFTER_RECEPTION = 100;
    int TRANSLATE_EVENT_TO_DIRECT = 20;
    int SECU_RECEPTION = 100;
    int OTHER_RECEPTION = 50;
    int AFTER_ALARM_RECEPTION = 3000;

    friend bool operator==(const Intervals&, const Intervals&) = default;
};

// Addresses and ports of one UDP socket (the binary status relay or the
// text status broadcast).
struct UdpSettings {
    std::string remoteHost;
    int remotePort = 0;
    int localPort = 0;
    int reportLevel = 1;
};

// A switch flag that another thread reads; copying the owner copies its value.
class SharedFlag {
public:
    SharedFlag(bool v = false) : v_(v) {}
    SharedFlag(const SharedFlag& o) : v_(o.v_.load()) {}
    SharedFlag& operator=(const SharedFlag& o) {
        v_ = o.v_.load();
        return *this;
    }
    SharedFlag& operator=(bool v) {
        v_ = v;
        return *this;
    }
    operator bool() const { return v_.load(); }

private:
    std::atomic<bool> v_;
};

struct Globals {
    std::string path; // base directory, ends with "/"

    // The command line without the program name, as given.
    std::vector<std::string> args;
    // Where the start-up deletes stale database lock files; the system's
    // temporary folder unless a test sets another.
    std::filesystem::path tempDir;

    int timer_start = 1;
    bool autoshutdown = false;
    bool tcpextendedddress = false;
    int TCP_INDEX_INC = 0;
    bool smalvisual = true;
    bool obsolete = false;
    bool admins = false;
    bool viaLinkora = false;
    bool vialinkora = false;
    bool tcpqueryen = false;
    bool querydevdisable = false;
    bool ViaUDP = false;
    bool broadcast_disabled_binary = true;
    bool broadcast_disabled_text = true;
    bool help = false;
    bool mobile = false;
    bool toggle = true;
    bool longvisualization = false;
    bool debugtimer = false;
    bool offline = false;
    bool disableExtern = true;
    bool hubFraming = false; // "linkora_hub.cfg" present
    std::string charset, language;
    std::array<std::string, 54> recu_actions{};
    std::string audioext = ".mp3";
    std::vector<std::string> smsadmins, smsreports;
    // Read by the comm thread.
    SharedFlag Terminat = false;
    SharedFlag notstart = false;
    std::string captionn;
    int logsize = 100000; // read, no effect

    // Hub client socket `berkeley`.
    std::string berkeleyHost = "192.168.0.254";
    int berkeleyPort = 9876;
    // `NMUDP1` (binary status, relay or reception) and `NMUDP2` (text status).
    UdpSettings NMUDP1{"", 0, 6789, 1};
    UdpSettings NMUDP2{"192.168.0.255", 6788, 0, 1};

    // `tcpeventrunner`: the program of "bin/tcpevent.cfg" line 1, started in
    // bin/ with line 2 as parameters. Empty when the name would leave bin/.
    std::filesystem::path tcpeventProgram;
    std::string tcpeventParams;

    Intervals iv;
};

} // namespace domora
