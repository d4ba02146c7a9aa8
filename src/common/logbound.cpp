/*
 * Cuts over-long text; the note is added past the limit, so results can exceed it.
 */
#include "common/logbound.h"

namespace common {

std::string boundedLogText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    return std::string(text.substr(0, limit)) + " [... " + std::to_string(text.size() - limit) + " bytes cut]";
}

} // namespace common
