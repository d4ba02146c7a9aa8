/*
 * Turns one event into a ".run" file in the given folder and hands back either its shown name or
 * the error text.
 */
#include "common/diskname.h"
#include "common/fsx.h"
#include "gateways/postlink/eventfiles.h"

#include "common/uniquefile.h"

namespace postlink {

namespace fs = common::fsx;

WrittenEvent writeEventFile(const fs::path& emailsDir, const MailEvent& event) {
    WrittenEvent out;
    // Decides where the mark that tells candidate names apart goes; Gateway::stageEvents splits
    // the kinds the same way.
    const bool after = event.kind == EventKind::Named || event.kind == EventKind::NamedRecord;
    const common::NameRule names = common::underscoreNames(
        common::diskName(eventFileName(event)), ".run", after ? common::MarkAt::AfterStem : common::MarkAt::BeforeStem, 1000);
    // A request: losing it loses the event.
    const common::Placed placed =
        common::createAndLink(emailsDir, eventFileText(event), names, common::Durability::Durable);
    if (!placed) {
        out.error = placed.error;
        return out;
    }
    out.ok = true;
    out.name = common::shownName(placed.path.filename().native());
    // Cuts the four characters of ".run", the extension given to the name rule above.
    out.name.resize(out.name.size() - 4);
    return out;
}

} // namespace postlink
