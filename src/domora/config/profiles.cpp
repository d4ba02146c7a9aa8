#include "domora/config/zonar_form.h"
#include "domora/core/hook.h"

namespace domora {

void TZonar::write_eeprom() { notAvailable("output and analogue profiles"); }
void TZonar::Button24Click() { notAvailable("output and analogue profiles"); }

} // namespace domora
