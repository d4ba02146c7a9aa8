#include "domora/config/zonar_form.h"
#include "domora/core/hook.h"

namespace domora {

void TZonar::write_eeprom() { notAvailable("output and analogue profiles"); }
void TZonar::Button24Click() { notAvailable("output and analogue profiles"); }
bool TZonar::Read_EepromProfiles(std::span<const std::uint8_t>, int, int) {
    notAvailable("profile read-back");
    return false;
}

} // namespace domora
