#include "gateways/postlink/eventfiles.h"

#include "common/uniquefile.h"

namespace postlink {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kNameMax = 255;
} // namespace

WrittenEvent writeEventFile(const fs::path& emailsDir, const MailEvent& event)
{
    WrittenEvent out;
    const std::string first = eventFileName(event);
    const common::NameRule names = [&](int n) -> std::optional<std::string> {
        std::string name = first;
        for (int i = 0; i < n; ++i)
            name = nextCandidate(name, event.kind);
        if (name.size() + 4 > kNameMax)
            return std::nullopt;
        return name + ".run";
    };
    // A request: losing it loses the event.
    const common::Placed placed =
        common::createAndLink(emailsDir, eventFileText(event), names, common::Durability::Durable);
    if (!placed) {
        out.error = placed.error;
        return out;
    }
    out.ok = true;
    out.name = placed.path.filename().string();
    out.name.resize(out.name.size() - 4);
    return out;
}

} // namespace postlink
