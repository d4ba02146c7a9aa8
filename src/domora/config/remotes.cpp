#include "domora/config/zonar_form.h"
#include "domora/core/hook.h"

namespace domora {

void TZonar::read_eeprom(std::span<const std::uint8_t>, int) { notAvailable("RF remote list"); }

} // namespace domora
