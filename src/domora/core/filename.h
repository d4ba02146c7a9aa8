#pragma once
// Whether a text (a device's name with what follows it) can name one file:
// a plain name whose disk form fits the bytes a file name may take. What
// cannot is left out on its own; the rest of the work goes on.
#include "common/diskname.h"
#include "common/names.h"

#include <string_view>

namespace domora {

inline bool canNameFile(std::string_view text) {
    return common::isSafeName(text) && common::fitsTextPath(text);
}

} // namespace domora
