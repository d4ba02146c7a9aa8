#pragma once
// The media-player remote: remote-control codes that a room controller
// forwards ("ired-<code>") mapped through the key map "ir/winamp.usr" to
// the actions of a media player on this PC (the key map is named after
// Winamp, the player it was made for).
#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace domora::media {

inline constexpr int WINAMP_REMOTE_ITEMS = 22;

enum W : int {
    W_PLAY = 1,
    W_STOP,
    W_FILE,
    W_NEXT_TRACK,
    W_PREV_TRACK,
    W_NEXT_PROGRAM,
    W_PREV_PROGRAM,
    W_FORWARD,
    W_BACKWARD,
    W_MENU_LEFT,
    W_MENU_RIGHT,
    W_MENU_TOP,
    W_MENU_BOTTOM,
    W_DISPLAY,
    W_TIMER,
    W_MENU,
    W_VOL_PLUS,
    W_VOL_MINUS,
    W_EJECT,
    W_SHUFFLE,
    W_REPEAT,
};

// What the player is asked to do.
enum class Command {
    None,
    Play,
    FadeStop,
    NextTrack,
    PrevTrack,
    Forward5,
    Back5,
    DisplayElapsed,
    DisplayRemaining,
    VolumeUp,
    VolumeDown,
    ToggleShuffle,
    ToggleRepeat,
};
const char* commandName(Command c);

// 16 to the power n for n = 0..6, else 0.
int pow16(int n);
// The code of one key map line (name{$mode#code}): the upper-case hex
// digits between the first "#" and the last character; 0 for any other.
int keyCode(std::string_view line);

class Remote {
public:
    // init_winamp: the key map of "ir/winamp.usr"; without it all codes stay 0.
    void load(const std::filesystem::path& base);
    // comm.run_winamp: the command for a code (None for 0 or an unknown code).
    Command run(int winamp_cmd);
    int code(int action) const;

private:
    mutable std::mutex mx_;
    std::array<int, WINAMP_REMOTE_ITEMS + 1> winamp_remote_{};
    int winamp_display_ = 0;
};

} // namespace domora::media
