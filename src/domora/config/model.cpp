/*
 * Keeps a box's index and text in step: a hit sets both, a miss clears both to -1 and an empty
 * text.
 */
#include "domora/config/model.h"

namespace domora {

void Box::select(const std::string& t) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == t) {
            index = static_cast<int>(i);
            text = t;
            return;
        }
    index = -1;
    text.clear();
}

void Box::setIndex(int i) {
    if (i >= 0 && i < static_cast<int>(items.size())) {
        index = i;
        text = items[static_cast<std::size_t>(i)];
    } else {
        index = -1;
        text.clear();
    }
}

void Box::tci(const std::string& t) {
    select(t);
    // With no entries, setIndex(0) misses too and the box ends up empty.
    if (index < 0) setIndex(0);
}

std::string nm(const char* stem, int n) { return stem + std::to_string(n); }

} // namespace domora
