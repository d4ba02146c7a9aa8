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
    int QUERY_DEV = 1000;               // between two status queries
    int EMAIL_RUN = 100;                // between two event files ("emails" is the queue folder)
    int WAIT_FOR_RESET_DEV = 4000;      // after a reset sent to a silent device
    int TEMP_QUERY_DEV = 1500;          // read and written, used by nothing
    int AFTER_CONFIRMATION = 50;        // read and written, used by nothing
    int AFTER_RECEPTION = 100;          // after the heating controller's status
    int TRANSLATE_EVENT_TO_DIRECT = 20; // read and written, used by nothing
    int SECU_RECEPTION = 100;           // after "lEXEC" of an event without "secu" in its name
    int OTHER_RECEPTION = 50;           // after "lEXEC" of a security ("secu") event
    int AFTER_ALARM_RECEPTION = 3000;   // after "lALARM": the loop's alarm pause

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

    int timer_start = 1;            // seconds left of the start countdown
    bool autoshutdown = false;      // /AutoShutdown: end once the mobile exports are written
    bool tcpextendedddress = false; // /extendedaddress; only TCP_INDEX_INC carries it
    int TCP_INDEX_INC = 0;          // position of a status frame's address byte: 0, or 3 with /extendedaddress
    bool smalvisual = true;         // "small visualisation": fewer layer-file lines; /trunc clears
    bool obsolete = false;          // /obsolete: the heating template of the views is filled
    bool admins = false;            // /admin: answers of devices without a registry name are shown too
    bool viaLinkora = false;        // any hub switch (/Linkora, /VIAUDP, /viatcp, /tcpquery): no COM port
    bool vialinkora = false;        // /Linkora, /VIAUDP only: status comes from the hub or UDP, nothing is polled
    bool tcpqueryen = false;        // /tcpquery: the loop polls through the hub's transparent link
    bool querydevdisable = false;   // the loop takes event files but never polls (/Linkora, /VIAUDP)
    bool ViaUDP = false;            // /VIAUDP: the UDP 6789 socket receives status instead of relaying it
    bool broadcast_disabled_binary = true;
    bool broadcast_disabled_text = true;
    bool help = false;
    bool mobile = false;
    bool toggle = true;             // exported "set output" events switch the output over; /notoggle clears
    bool longvisualization = false; // /long: the exports keep range, warning, alarm and error events
    bool debugtimer = false;        // /debug: the timers and the loop say what they do
    bool offline = false;           // /offline: no bus; the comm thread never runs, the loop stops
    // "/offline /mobile /AutoShutdown" without a link: a copy that writes the
    // mobile export beside the running manager and ends.
    bool exportsOnly() const { return offline && mobile && autoshutdown && !viaLinkora; }
    bool disableExtern = true;      // no "Enable_Frequent_External_query.txt": the external controller waits its turn
    bool hubFraming = false;        // "linkora_hub.cfg" present
    std::string charset, language;
    std::array<std::string, 54> recu_actions{}; // the heating controller's event texts ("heater.evt")
    std::string audioext = ".mp3";
    std::vector<std::string> smsadmins, smsreports;
    // Read by the comm thread.
    SharedFlag Terminat = false; // shutting down
    SharedFlag notstart = false; // the start is over ("Cancel", or the end of the update sequence)
    std::string captionn;        // the countdown's caption, before the seconds
    int logsize = 100000;        // read, no effect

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
