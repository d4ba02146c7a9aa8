#include "common/fsx.h"
#include "nodeplan/start/devicemove.h"

#include "common/calendarrows.h"
#include "common/names.h"
#include "nodeplan/start/startup.h"

#include <system_error>

namespace fs = common::fsx;

namespace nodeplan {

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// `source` copied to `target` (which must not exist); a file at the top named
// after the old code takes the new one.
std::string copyFolder(const fs::path& source, const fs::path& target, const std::string& from,
                       const std::string& to) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return "Cannot create " + target.string() + ": " + ec.message();
    if (!fs::is_directory(source, ec)) return {};
    const auto disk = common::diskPath(source);
    for (auto it = std::filesystem::recursive_directory_iterator(disk, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = std::filesystem::relative(it->path(), disk, ec);
        if (ec) break;
        const std::string name = rel.filename().string();
        if (!rel.has_parent_path() && name.rfind(from + ".", 0) == 0) rel = to + name.substr(from.size());
        const auto dest = common::diskPath(target) / rel;
        if (it->is_directory(ec))
            std::filesystem::create_directories(dest, ec);
        else if (it->is_regular_file(ec))
            std::filesystem::copy_file(it->path(), dest, ec);
        if (ec) return "Cannot copy " + it->path().string() + " to " + dest.string() + ": " + ec.message();
    }
    return ec ? "Cannot read " + source.string() + ": " + ec.message() : std::string();
}

void removeAll(const fs::path& p, std::vector<std::string>& errors) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) errors.push_back("Cannot remove " + p.string() + ": " + ec.message());
}

std::string moveTo(const fs::path& from, const fs::path& to) {
    if (!present(from)) return {};
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    return ec ? "Cannot move " + from.string() + " to " + to.string() + ": " + ec.message() : std::string();
}

} // namespace

AddressChange::AddressChange(fs::path base, std::string from, std::string to)
    : base_(std::move(base)), from_(std::move(from)), to_(std::move(to)) {}

fs::path AddressChange::folder(const std::string& code) const { return common::findCaseInsensitive(base_, code); }
fs::path AddressChange::rows(const std::string& code) const { return common::calendarRowFolder(base_, code); }
fs::path AddressChange::image(const std::string& code) const {
    return common::findCaseInsensitive(base_, code + ".bin");
}
fs::path AddressChange::registry(const std::string& code) const { return deviceListFile(base_, code); }
fs::path AddressChange::hold() const { return base_ / (".address-" + to_); }

std::optional<AddressChange> AddressChange::begin(const fs::path& base, const std::string& from,
                                                  const std::string& to, std::string* error) {
    AddressChange c(base, from, to);
    auto refuse = [&](const std::string& e) -> std::optional<AddressChange> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (from == to || !common::isSafeName(from) || !common::isSafeName(to))
        return refuse("Cannot move device " + from + " to " + to);
    // A change that never ended keeps a former device there: never lost
    // by a second one.
    if (present(c.hold()))
        return refuse("An earlier address change to " + to + " did not end: " + c.hold().string() +
                      " keeps what stood at that address; move it back or remove it first");
    // The copy is made whole aside and then put in place by renaming, so
    // the new address never shows half a device.
    const fs::path staged = c.hold() / "new";
    std::string e = copyFolder(c.folder(from), staged / "folder", from, to);
    if (e.empty() && present(c.rows(from))) e = copyFolder(c.rows(from), staged / "rows", from, to);
    if (e.empty()) e = c.setAside();
    if (!e.empty()) {
        std::vector<std::string> ignored;
        if (c.restore().empty()) removeAll(c.hold(), ignored);
        return refuse(e);
    }
    for (const auto& [what, where] : {std::pair{staged / "folder", c.folder(to)}, std::pair{staged / "rows", c.rows(to)}})
        if (e.empty()) e = moveTo(what, where);
    std::error_code ec;
    if (e.empty() && present(c.image(from))) {
        fs::copy_file(c.image(from), base / (to + ".bin"), ec);
        if (ec) e = "Cannot copy " + c.image(from).string() + ": " + ec.message();
    }
    if (!e.empty()) {
        c.rollback();
        return refuse(e);
    }
    fs::remove_all(staged, ec);
    return c;
}

std::string AddressChange::setAside() {
    if (present(folder(to_)) || present(rows(to_)) || present(registry(to_)) || present(image(to_))) {
        const auto entry = readDeviceListFile(base_, to_);
        replaced_ = entry && !entry->name.empty() ? entry->name : to_;
    }
    for (const auto& [what, where] : {std::pair{folder(to_), hold() / "former"}, std::pair{rows(to_), hold() / "rows"},
                                      std::pair{registry(to_), hold() / "devs.cfg"},
                                      std::pair{image(to_), hold() / "image.bin"}})
        if (auto e = moveTo(what, where); !e.empty()) return e;
    return {};
}

std::vector<std::string> AddressChange::restore() {
    std::vector<std::string> errors;
    for (const auto& [what, where] :
         {std::pair{hold() / "former", base_ / to_}, std::pair{hold() / "rows", rows(to_)},
          std::pair{hold() / "devs.cfg", base_ / "devs" / (to_ + ".cfg")}, std::pair{hold() / "image.bin", base_ / (to_ + ".bin")}})
        if (auto e = moveTo(what, where); !e.empty()) errors.push_back(e);
    return errors;
}

std::vector<std::string> AddressChange::commit() {
    std::vector<std::string> errors;
    // The transfer ran in the old folder; its output is the device's.
    if (auto e = moveTo(common::findCaseInsensitive(folder(from_), "upload.txt"), folder(to_) / "upload.txt");
        !e.empty())
        errors.push_back(e);
    removeAll(folder(from_), errors);
    removeAll(rows(from_), errors);
    removeAll(registry(from_), errors);
    removeAll(image(from_), errors);
    // The phone export is made anew for the new address.
    const fs::path mobile = common::findCaseInsensitive(base_, "Mobile");
    const fs::path phone = common::findCaseInsensitive(common::findCaseInsensitive(base_, "dMobile"), "mobile");
    std::vector<std::string> codes{from_};
    if (replaced_) codes.push_back(to_);
    for (const std::string& code : codes) {
        removeAll(common::findCaseInsensitive(mobile, code + ".cfg"), errors);
        removeAll(common::findCaseInsensitive(phone, code), errors);
    }
    removeAll(hold(), errors);
    return errors;
}

std::vector<std::string> AddressChange::rollback() {
    std::vector<std::string> errors;
    removeAll(folder(to_), errors);
    removeAll(rows(to_), errors);
    removeAll(registry(to_), errors);
    removeAll(image(to_), errors);
    // The save's copy of the new HEX file for the transfer.
    removeAll(common::findCaseInsensitive(folder(from_), to_ + ".hex"), errors);
    auto restored = restore();
    errors.insert(errors.end(), restored.begin(), restored.end());
    // What could not come back stays where it was kept.
    if (restored.empty()) removeAll(hold(), errors);
    return errors;
}

} // namespace nodeplan
