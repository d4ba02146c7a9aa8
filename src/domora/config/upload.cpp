#include "domora/config/zonar_form.h"
#include "domora/core/hook.h"

#include <QTimer>

namespace domora {

void TZonar::SendCfgTimer() {
    SendCfg->stop();
    notAvailable("configuration upload");
}
void TZonar::TimeOutTimer() {
    TimeOut->stop();
    notAvailable("configuration upload");
}
void TZonar::Program_Zonar_matrix() { hooks_.Program_Zonar_matrix(); }
void TZonar::program_ir() { notAvailable("infrared table upload"); }
void TZonar::program_eeprom() { notAvailable("EEPROM upload"); }
void TZonar::Programm_firmware() { notAvailable("firmware upload"); }
void TZonar::Programm_flash_zone() { notAvailable("flash zone upload"); }
void TZonar::Button22Click() { notAvailable("firmware upgrade"); }

} // namespace domora
