/*
 * Reports calls of unset hooks through admem.
 */
#include "domora/core/hook.h"

#include "domora/core/messages.h"

#include <string>

namespace domora {

// The std::string copy is needed: a literal cannot be added to a string_view.
void notAvailable(std::string_view what) { admem("not available in this build: " + std::string(what), LineColor::Red); }

} // namespace domora
