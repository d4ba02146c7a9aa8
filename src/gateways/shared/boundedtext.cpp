/*
 * Collects a peer's answer block by block and refuses the block that would pass the bound.
 */
#include "gateways/shared/boundedtext.h"

#include <algorithm>

namespace gwshared {

std::size_t appendBounded(char* data, std::size_t size, std::size_t n, void* text) {
    auto* t = static_cast<BoundedText*>(text);
    const std::size_t bytes = size * n;
    if (!t->out) return bytes;
    // The room left stops at zero: with `most` 100 and 120 bytes held, a plain subtraction would
    // wrap to a huge size.
    if (bytes > t->most - std::min(t->most, t->out->size())) {
        t->tooLarge = true;
        return 0;
    }
    try {
        t->out->append(data, bytes);
    } catch (...) {
        t->tooLarge = true;
        return 0;
    }
    return bytes;
}

} // namespace gwshared
