#pragma once
// The two builds of nodeplan: this one and the older one, compiled from the
// same sources. Everything the older build does differently is one field here.
namespace nodeplan {

struct BuildTraits {
    bool older = false;
    // A button on the General page that starts zonedeck.
    bool zonedeckButton = true;
    // An unused UDP component whose handler reads and drops each datagram.
    bool idleUdpComponent = false;
    // "Disable SNTP" checked by default.
    bool disableSntpDefault = false;
    // The main window and the infrared window write and read language files.
    bool translateMainWindows = true;
    // Command of "Send Empty Test Event".
    int emptyTestEventCommand = 33;
    // Default names of ADC inputs 9 and 10.
    const char* adcTemperatureName = "Temperature";
    const char* adcLightName = "Light";
    // Default names that begin with "@" are written.
    bool writeHiddenDefaultNames = true;
    // Infrared timing files only in <root>ir/timings/, one set for all devices.
    bool sharedIrTimings = false;
    // Infrared list entries for the ADC program slot and the menu slot.
    const char* irAdcProgramText = "ADC program {$2#3E0}";
    const char* irMenuText = nullptr; // none in this build

    static constexpr BuildTraits current() { return {}; }
    static constexpr BuildTraits olderBuild() {
        BuildTraits t;
        t.older = true;
        t.zonedeckButton = false;
        t.idleUdpComponent = true;
        t.disableSntpDefault = true;
        t.translateMainWindows = false;
        t.emptyTestEventCommand = 1;
        t.adcTemperatureName = "Temperature Front Panel";
        t.adcLightName = "Light Level Front Panel";
        t.writeHiddenDefaultNames = false;
        t.sharedIrTimings = true;
        t.irAdcProgramText = "Timer{$2#3E0}";
        t.irMenuText = "Menu{$2#3CD}";
        return t;
    }
};

// The build this program file was compiled as (the older build defines
// NODEPLAN_OLDER_BUILD). Only program files use it; libraries are handed
// the traits.
inline constexpr BuildTraits thisBuild() {
#ifdef NODEPLAN_OLDER_BUILD
    return BuildTraits::olderBuild();
#else
    return BuildTraits::current();
#endif
}

} // namespace nodeplan
