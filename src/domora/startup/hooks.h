#pragma once
// The places where domora's start-up, main form and shut-down call into the
// bus, the registry, the status decoders and the configuration form. The
// program wires what exists; an empty hook is skipped.
#include <functional>
#include <string>

namespace domora {

struct Globals;

struct Hooks {
    // --- start-up (plain, no display needed) ---
    // Reads "hsh.cfg" line 1 into the key table of the TCP link.
    std::function<void(Globals&)> DecodeHashValue;
    // Creates the comm thread suspended, at the lowest priority.
    std::function<void(Globals&)> createCommThread;
    // load_mem_secu("Sec", "2", "1").
    std::function<void(Globals&)> load_mem_secu;
    // load_input_extender(n) for n = 1..5.
    std::function<void(Globals&, int)> load_input_extender;
    std::function<void(Globals&)> load_zonenames;
    // Loads the media player key map "ir/winamp.usr".
    std::function<void(Globals&)> init_winamp;
    // Reads the device registry; also called by /Linkora, /VIAUDP, /viatcp,
    // /tcpquery and /offline.
    std::function<void(Globals&)> scandevs;
    // Opens the walk over "emails/*.run" of the event queue.
    std::function<void(Globals&)> openEventSearch;
    // Lets the comm thread run (it then opens the COM port).
    std::function<void(Globals&)> resumeCommThread;
    std::function<void(Globals&)> read_aliases;

    // --- main form and shut-down (GUI thread) ---
    // Timer handlers of the main form's timers.
    std::function<void()> AutoQueryTimer;
    std::function<void()> UpdateAfterResetTimer;
    std::function<void()> TimertcpTimer;
    // The configuration form's deferred start step (Timer2).
    std::function<void()> doinitialstuff;
    // Primes the supervisor's counters and enables its 10-second tick.
    std::function<void()> startSupervisor;
    // Switches the TCP server on at `port`; returns the error text or "".
    std::function<std::string(int port)> activateServer;
    // Switches it off when active; returns the error text or "".
    std::function<std::string()> deactivateServer;
    // Closes the COM port when open.
    std::function<void()> closeComPort;
    // Stops the comm thread and every connection thread and joins them.
    std::function<void()> stopThreads;
    // Disables the configuration form's timers (at "Shut down" and offline).
    std::function<void()> stopConfigTimers;
    // Menu entries and buttons that open other forms.
    std::function<void()> showZonar;
    std::function<void()> showRunEV;
    std::function<void()> showHeater;
    std::function<void()> showAdmin;
    std::function<void()> showAdmin2;
    // The layer generator (Button6Click); "/cdr" runs it and ends.
    std::function<void()> generateLayers;
    // "/mobile" after "Run": the mobile exports of every device and the
    // Execute Event form's event lists.
    std::function<void()> mobileExport;
};

} // namespace domora
