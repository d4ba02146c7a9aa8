#include "nodeplan/start/helpers.h"

#include "common/numbers.h"
#include "common/text.h"

namespace nodeplan {

std::string girs(std::string_view text) {
    std::string t(text);
    for (char c : {' ', '\t', ';', '\x13'}) {
        const auto at = t.find(c);
        if (at != std::string::npos) t.resize(at + 1);
    }
    // Trimmed as the readers trim: every byte up to 0x20, TAB and 19 too.
    return common::trim(t);
}

int gir(std::string_view text) { return common::chk_int(girs(text)); }

int getmax(int current, int next) {
    return static_cast<long long>(next) * 100 > static_cast<long long>(current) * 110 ? next : current;
}

} // namespace nodeplan
