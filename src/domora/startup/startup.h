#pragma once
// domora's start-up as plain functions over the program's Globals and its
// base directory, so tests run it without a display. The main form calls
// runStartup from its creation and then shows what the StartPanel says.
#include "domora/core/globals.h"
#include "domora/startup/hooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace domora {

// What the start-up decides for the main form's controls and timers.
struct StartPanel {
    bool CheckBox1 = false; // "Update Time"
    bool CheckBox2 = false; // "Update Events"
    bool CheckBox4 = false; // "Reset Devices"
    bool Timer1Enabled = true;
    bool CancelbutEnabled = false;
    int CancelbutInterval = 5000;
    bool oneHourEnabled = true;
    bool Administration1Visible = false;   // "/admin"
    bool AdministrationCD1Visible = false; // "/superadmin"
    bool linkoraMenusHidden = false;       // "/Linkora", "/VIAUDP"
    bool Form1Hidden = false;
};

// The steps of the start-up that touch the form itself.
enum class FormStep {
    FirstTranslation, // save the form's texts and read them back
    Caption,          // the form's caption := the application title
    Captionn,         // captionn := Label1's caption
    Translation,      // read the form's texts again
};

// The polling intervals "/admin" forces.
Intervals adminIntervals();

// "autoquery.cfg": read when present, else written from g.iv; one that is
// there but cannot be read is said, and g.iv kept.
void readAutoquery(Globals& g);
// The lines of "autoquery.cfg" for the given intervals.
std::vector<std::string> autoqueryLines(const Intervals& iv);

// Step 27: every argument, in order, against the switch table.
void applySwitches(Globals& g, StartPanel& panel, const Hooks& hooks);

// Steps 35 to 37: the three UDP settings files.
void readBroadcastSettings(Globals& g);

// "tcp.txt" line 1 as the server port (2..10000, else 9876); nullopt when
// there is nothing of that name. One that cannot be read is said, and 9876.
std::optional<int> readTcpPort(const std::string& base);

// Second names of helper programs, each copied only when missing.
void makeSecondNames(const std::string& base);
// "bin/tcpevent.cfg": written when missing, then read into g (its defaults
// while one that is there cannot be read, said).
void readTcpevent(Globals& g);

// Deletes the stale lock files of the desktop database engine in g.tempDir,
// the base directory and "db/".
void deleteStaleLocks(const Globals& g);

// "/adl": the audio name lists "audios.nam" and "snx1.nam".."snx5.nam".
void writeAudioLists(const std::string& base);

// The whole start-up (steps 1 to 39). Each step runs guarded: a step that
// fails adds a results line and the start-up goes on with what it has.
void runStartup(Globals& g, StartPanel& panel, const Hooks& hooks, const std::function<void(FormStep)>& formStep = {});

} // namespace domora
