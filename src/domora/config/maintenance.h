#pragma once
// The maintenance commands of queued "PC" requests ("support" files): a
// configuration action run on a named device, or a word in place of the
// device that shuts domora down or sets the watchdog's marker files.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domora/core/hook.h"

namespace domora {

// The configuration form's actions, each run on the device just selected.
// The program wires those that exist; an unset one says so by its words.
struct MaintenanceActions {
    // "Upgrade Firmware" (TZonar::Button22Click).
    Hook<void()> upgradeFirmware{"Upgrade Firmware"};
    // "Save Settings and Update" (TZonar::Button1Click).
    Hook<void()> saveSettings{"Save Settings and Update"};
    // "Update Profiles" (TZonar::Button24Click).
    Hook<void()> updateProfiles{"Update Profiles"};
    // "Update Codes" of the remote control tab.
    Hook<void()> updateIrCodes{"Update Codes"};
    // "Update Remote Timings" of the IR timing database.
    Hook<void()> updateIrTimings{"Update Remote Timings"};
    // "Update" of the radio remotes list.
    Hook<void()> updateRfCodes{"Update (radio remotes)"};
    // "Update All" of the Outrix tab.
    Hook<void()> updateOutrixPrograms{"Update All (Outrix)"};
    // "Update" of the access card list.
    Hook<void()> updateAccessRights{"Update (access cards)"};
    // "Init Card Reader" of the card tab.
    Hook<void()> initCardReader{"Init Card Reader"};

    template <class Visit>
    void forEach(Visit&& visit) const {
        visit("upgradeFirmware", upgradeFirmware);
        visit("saveSettings", saveSettings);
        visit("updateProfiles", updateProfiles);
        visit("updateIrCodes", updateIrCodes);
        visit("updateIrTimings", updateIrTimings);
        visit("updateRfCodes", updateRfCodes);
        visit("updateOutrixPrograms", updateOutrixPrograms);
        visit("updateAccessRights", updateAccessRights);
        visit("initCardReader", initCardReader);
    }
};
static_assert(sizeof(MaintenanceActions) == 9 * sizeof(Hook<void()>));

// What selecting a device by name came to.
struct DeviceSelection {
    enum class State { NotListed, Shown, NotLoaded };
    State state = State::NotListed;
    std::string why; // NotLoaded: which device could not be loaded, and why
    DeviceSelection() = default;
    DeviceSelection(bool shown) : state(shown ? State::Shown : State::NotListed) {}
    DeviceSelection(State s, std::string w) : state(s), why(std::move(w)) {}
    explicit operator bool() const { return state == State::Shown; }
};

// What a maintenance request needs besides the actions.
struct MaintenanceHooks {
    // No polling for two minutes.
    Hook<void()> pausePolling{"polling pause"};
    // Shows the configuration form.
    Hook<void()> showForm{"Zonar Configuration"};
    // Selects the device of the form's list whose name equals `name`
    // without regard to case, as the user would, and loads it.
    Hook<DeviceSelection(const std::string& name)> selectDevice{"device selection"};
    // The main form's "Shut down".
    Hook<void()> shutdown{"Shut down"};
    // Whether the configuration form's upload owner runs an upload; unset,
    // the program has no uploads.
    std::function<bool()> uploadRunning;
};

// The command words and the action each runs ("ZnCreateMifareCard" runs
// the Outrix tab's "Update All", as "OxUpdatePrograms" does).
struct MaintenanceCommand {
    std::string_view word;
    Hook<void()> MaintenanceActions::*action;
};
const std::vector<MaintenanceCommand>& maintenanceCommands();

class Maintenance {
public:
    Maintenance(std::filesystem::path base, MaintenanceHooks hooks, MaintenanceActions actions = {})
        : base_(std::move(base)), hooks_(std::move(hooks)), actions(std::move(actions)) {}

    // One request: `dev` a device name or a word, `command` the action's
    // word. Words are compared exactly, case-sensitive. Returns why it was
    // not done ("" when it ran, or named no device of the list): a listed
    // device that cannot be loaded runs nothing, on no device.
    std::string support(const std::string& dev, const std::string& command);
    // Why the request cannot run now but can later ("" when it can run):
    // a device command while an upload runs would be refused by the upload
    // owner, so it waits for the upload's end instead.
    std::string mustWait(const std::string& dev, const std::string& command) const;

private:
    std::filesystem::path base_;
    MaintenanceHooks hooks_;

public:
    MaintenanceActions actions;
};

} // namespace domora
