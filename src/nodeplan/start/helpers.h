#pragma once
// Small readers nodeplan shares with the manager's configuration form.
#include <string>
#include <string_view>

namespace nodeplan {

// The text cut at the first blank, then the first TAB, then the first ";",
// then the first character 19, each cut keeping the text up to and including
// that character, then trimmed of every byte up to 0x20.
std::string girs(std::string_view text);
// chk_int of girs: -1 when no number is left.
int gir(std::string_view text);
// `next` when it is more than 10 % above `current`, otherwise `current`.
int getmax(int current, int next);

} // namespace nodeplan
