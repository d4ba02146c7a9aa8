#pragma once
// The places where domora's start-up, main form and shut-down call into the
// bus, the registry, the status decoders and the configuration form. The
// program wires what exists; a hook it leaves unset says so in the results
// window when it is called ("not available in this build: <what>").
#include <string>

#include "domora/core/hook.h"

namespace domora {

struct Globals;

struct Hooks {
    // --- start-up (plain, no display needed) ---
    // Reads "hsh.cfg" line 1 into the key table of the TCP link.
    Hook<void(Globals&)> DecodeHashValue{"link key"};
    // Creates the comm thread suspended, at the lowest priority.
    Hook<void(Globals&)> createCommThread{"serial bus"};
    // load_mem_secu("Sec", "2", "1"): the security zones of "Sensix
    // zones.ext" as the event list of device "Sec" at (2, 1) ("secu" is the
    // security system throughout).
    Hook<void(Globals&)> load_mem_secu{"security zones"};
    // load_input_extender(n) for n = 1..5: the sensor names and movement
    // devices of input extender n ("Sensix n.nam", "Sensix n.mov").
    Hook<void(Globals&, int)> load_input_extender{"input extenders"};
    // The alarm zones' names of "zones.sms", reported with "lZONE-n".
    Hook<void(Globals&)> load_zonenames{"zone names"};
    // Loads the media player key map "ir/winamp.usr" (the player was Winamp).
    Hook<void(Globals&)> init_winamp{"media player keys"};
    // Reads the device registry ("scan devices"); also called by /Linkora,
    // /VIAUDP, /viatcp, /tcpquery and /offline.
    Hook<void(Globals&)> scandevs{"device registry"};
    // Opens the walk over "emails/*.run" of the event queue.
    Hook<void(Globals&)> openEventSearch{"event queue"};
    // Lets the comm thread run (it then opens the COM port).
    Hook<void(Globals&)> resumeCommThread{"serial bus"};
    // The command aliases: the words shown for a device's answers.
    Hook<void(Globals&)> read_aliases{"command aliases"};

    // --- main form and shut-down (GUI thread) ---
    // Timer handlers of the main form's timers (AutoQuery ticks the event
    // queue through the loop timer, not through a hook).
    Hook<void()> UpdateAfterResetTimer{"update sequence"};
    Hook<void()> TimertcpTimer{"hub link tick"};
    // The configuration form's deferred start step (Timer2): the hub
    // connection and the first heating view.
    Hook<void()> doinitialstuff{"deferred start step"};
    // Primes the supervisor's counters and enables its 10-second tick.
    Hook<void()> startSupervisor{"supervisor"};
    // Switches the TCP server on at `port`; returns the error text or "".
    Hook<std::string(int port)> activateServer{"panel server"};
    // Switches it off when active; returns the error text or "".
    Hook<std::string()> deactivateServer{"panel server"};
    // Closes the COM port when open.
    Hook<void()> closeComPort{"COM port"};
    // Stops the comm thread and every connection thread and joins them.
    Hook<void()> stopThreads{"stopping threads"};
    // Disables the configuration form's timers (at "Shut down" and offline).
    Hook<void()> stopConfigTimers{"configuration form timers"};
    // Menu entries and buttons that open other forms, named by their words.
    // showZonar: the configuration form (named after the Zonar room
    // controllers it programs).
    Hook<void()> showZonar{"Zonar Configuration"};
    // The Execute Event form.
    Hook<void()> showRunEV{"Run Command"};
    Hook<void()> showHeater{"Heating"};
    // Admin (/admin) and Admin2 (/superadmin, "Administration CD").
    Hook<void()> showAdmin{"Administration"};
    Hook<void()> showAdmin2{"Administration CD"};
    // The layer generator (Button6Click); "/cdr" runs it and ends.
    Hook<void()> generateLayers{"Generate layers"};
    // "/mobile" after "Run": the mobile exports of every device and the
    // Execute Event form's event lists.
    Hook<void()> mobileExport{"mobile exports"};

    // Every hook with its member name, in declaration order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        each(*this, visit);
    }
    template <class Visit>
    void forEach(Visit&& visit) {
        each(*this, visit);
    }

private:
    template <class Self, class Visit>
    static void each(Self& h, Visit& visit) {
        visit("DecodeHashValue", h.DecodeHashValue);
        visit("createCommThread", h.createCommThread);
        visit("load_mem_secu", h.load_mem_secu);
        visit("load_input_extender", h.load_input_extender);
        visit("load_zonenames", h.load_zonenames);
        visit("init_winamp", h.init_winamp);
        visit("scandevs", h.scandevs);
        visit("openEventSearch", h.openEventSearch);
        visit("resumeCommThread", h.resumeCommThread);
        visit("read_aliases", h.read_aliases);
        visit("UpdateAfterResetTimer", h.UpdateAfterResetTimer);
        visit("TimertcpTimer", h.TimertcpTimer);
        visit("doinitialstuff", h.doinitialstuff);
        visit("startSupervisor", h.startSupervisor);
        visit("activateServer", h.activateServer);
        visit("deactivateServer", h.deactivateServer);
        visit("closeComPort", h.closeComPort);
        visit("stopThreads", h.stopThreads);
        visit("stopConfigTimers", h.stopConfigTimers);
        visit("showZonar", h.showZonar);
        visit("showRunEV", h.showRunEV);
        visit("showHeater", h.showHeater);
        visit("showAdmin", h.showAdmin);
        visit("showAdmin2", h.showAdmin2);
        visit("generateLayers", h.generateLayers);
        visit("mobileExport", h.mobileExport);
    }
};

// A hook added above and not to forEach fails here.
static_assert(sizeof(Hooks) == 26 * sizeof(Hook<void()>));

} // namespace domora
