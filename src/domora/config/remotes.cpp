/*
 * Passes EEPROM answers and learned radio frames on to externTab, with buffer and offset
 * unchanged.
 */
#include "domora/config/externtab.h"
#include "domora/config/zonar_form.h"

namespace domora {

void TZonar::read_eeprom(std::span<const std::uint8_t> buffer, int offset) { externTab->read_eeprom(buffer, offset); }
void TZonar::learnrf(std::span<const std::uint8_t> frame, int offset) { externTab->learnrf(frame, offset); }

} // namespace domora
