#pragma once
// The media player functions a new installation's remote control offers:
// "ir/winamp.usr" as installed, and the Remote Control tab before any file
// replaces its list. Entries are name{code}.
#include <string>
#include <vector>

namespace domora {

inline const std::vector<std::string>& defaultUserFunctions() {
    static const std::vector<std::string> entries = {
        "Play/Pause{$2#399}",
        "Stop{$1#5CC2}",
        "File{$2#3E8}",
        "Next Track{$2#3D6}",
        "Previous Track{$2#3D7}",
        "Next Program{$2#390}",
        "Previous Program{$2#391}",
        "Forward{$2#39C}",
        "Backward{$2#39B}",
        "Menu Left{$2#3E2}",
        "Menu Right{$2#3E1}",
        "Menu Top{$2#3C2}",
        "Menu Bottom{$2#3C3}",
        "Display{$2#3C1}",
        "Timer{$2#3E0}",
        "Menu{$2#3CD}",
        "Volume +{$2#92}",
        "Volume -{$2#93}",
        "Eject{$2#396}",
        "Shuffle{$2#3D8}",
        "Repeat{$1#523D}",
    };
    return entries;
}

} // namespace domora
