/*
 * Turns remote-control codes into player commands. Remote::load fills a table from the key map,
 * one code for each action number, and Remote::run searches that table backwards from a received
 * code to an action and then to a Command. The table and the position in the display cycle are
 * shared under one mutex, so loading and key presses may come from different threads. Until a map
 * is loaded, run answers None.
 */
#include "common/fsx.h"
#include "domora/service/mediaremote.h"

#include "common/names.h"
#include "common/textfile.h"

namespace fs = common::fsx;

namespace domora::media {

const char* commandName(Command c) {
    switch (c) {
    case Command::None: return "none";
    case Command::Play: return "play";
    case Command::FadeStop: return "stop";
    case Command::NextTrack: return "next track";
    case Command::PrevTrack: return "previous track";
    case Command::Forward5: return "forward 5 s";
    case Command::Back5: return "back 5 s";
    case Command::DisplayElapsed: return "elapsed time";
    case Command::DisplayRemaining: return "remaining time";
    case Command::VolumeUp: return "volume up";
    case Command::VolumeDown: return "volume down";
    case Command::ToggleShuffle: return "shuffle";
    case Command::ToggleRepeat: return "repeat";
    }
    return "none";
}

int pow16(int n) {
    if (n < 0 || n > 6) return 0;
    int v = 1;
    for (int i = 0; i < n; ++i) v *= 16;
    return v;
}

int keyCode(std::string_view line) {
    const auto hash = line.find('#');
    if (hash == std::string_view::npos) return 0;
    std::string_view digits = line.substr(hash + 1);
    if (digits.empty()) return 0;
    // The last character goes whatever it is, so a line cut off before its closing character loses
    // its last digit.
    digits.remove_suffix(1); // the closing character
    int value = 0;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        const char c = digits[digits.size() - 1 - k];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        // Digits are taken from the right: "#1F}" gives 15 * 1 + 1 * 16 = 31. From the eighth
        // digit on pow16 returns 0, so further digits add nothing but must still be valid.
        value += d * pow16(static_cast<int>(k));
    }
    return value;
}

void Remote::load(const fs::path& base) {
    const auto lines =
        common::readLines(common::findCaseInsensitive(common::findCaseInsensitive(base, "ir"), "winamp.usr"));
    if (!lines) return;
    std::lock_guard lock(mx_);
    // A map shorter than the table sets the remaining codes to 0, and lines past the 22nd are
    // ignored. Slot 0 stays unused because actions count from 1.
    for (int i = 1; i <= WINAMP_REMOTE_ITEMS; ++i)
        winamp_remote_[static_cast<std::size_t>(i)] =
            static_cast<std::size_t>(i - 1) < lines->size() ? keyCode((*lines)[static_cast<std::size_t>(i - 1)]) : 0;
}

int Remote::code(int action) const {
    std::lock_guard lock(mx_);
    return action >= 1 && action <= WINAMP_REMOTE_ITEMS ? winamp_remote_[static_cast<std::size_t>(action)] : 0;
}

Command Remote::run(int winamp_cmd) {
    // Unmapped slots hold 0, so a search for 0 would match the first of them.
    if (winamp_cmd == 0) return Command::None;
    std::lock_guard lock(mx_);
    int winamp_mode = 0;
    // When two actions share a code, the lower action number wins.
    for (int i = 1; i <= WINAMP_REMOTE_ITEMS && !winamp_mode; ++i)
        if (winamp_remote_[static_cast<std::size_t>(i)] == winamp_cmd) winamp_mode = i;
    switch (winamp_mode) {
    case W_PLAY: return Command::Play;
    case W_STOP: return Command::FadeStop;
    case W_NEXT_TRACK: return Command::NextTrack;
    case W_PREV_TRACK: return Command::PrevTrack;
    case W_FORWARD: return Command::Forward5;
    case W_BACKWARD: return Command::Back5;
    case W_VOL_PLUS: return Command::VolumeUp;
    case W_VOL_MINUS: return Command::VolumeDown;
    case W_SHUFFLE: return Command::ToggleShuffle;
    case W_REPEAT: return Command::ToggleRepeat;
    case W_DISPLAY:
        // The first press after start shows the remaining time.
        winamp_display_ = winamp_display_ >= 2 ? 0 : winamp_display_ + 1;
        // Presses cycle through remaining time, nothing, elapsed time, as the counter goes 1, 2,
        // 0.
        return winamp_display_ == 0   ? Command::DisplayElapsed
               : winamp_display_ == 1 ? Command::DisplayRemaining
                                      : Command::None;
    default: return Command::None;
    }
}

} // namespace domora::media
