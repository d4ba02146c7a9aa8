#include "domora/status/absentfiles.h"

#include "common/diskname.h"
#include "common/folderwatch.h"

#include <cerrno>
#include <unistd.h>

namespace domora {

namespace {
// The folder part of a file's path, as the key of its folder.
std::string_view folderPart(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return std::string_view(file).substr(0, slash == 0 ? 1 : slash);
}

// Names as inotify reports them: the names on disk.
std::string diskName(const std::filesystem::path& file) {
    const std::string& path = file.native();
    const auto slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return common::diskName(name);
    return std::string(name);
}
} // namespace

AbsentFiles::AbsentFiles() = default;
AbsentFiles::~AbsentFiles() = default;

void AbsentFiles::nextStatus() {
    std::lock_guard lock(mutex_);
    ++status_;
}

AbsentFiles::Folder* AbsentFiles::folderOf(const std::string& file) {
    const std::string_view folder = folderPart(file);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        if (folders_.size() >= kMaxFolders) return nullptr;
        it = folders_.emplace(std::string(folder), Folder{}).first;
        // Armed before anything is remembered, so no creation after it is missed.
        // Only a name that appears ends its absence; writes of other files
        // beside the flags are not reported at all.
        it->second.watch =
            std::make_unique<common::FolderWatch>(folder.empty() ? "." : it->first, common::FolderWatch::kAppearing);
    }
    Folder& f = it->second;
    const auto now = std::chrono::steady_clock::now();
    if (f.status != status_ || now - f.read >= kRecheck) {
        const common::FolderWatch::Changes changes = f.watch->take();
        if (changes.whole)
            f.absent.clear();
        else
            for (const std::string& name : changes.names) f.absent.erase(name);
        f.status = status_;
        f.read = now;
    }
    return &f;
}

void AbsentFiles::remove(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    Folder* f = folderOf(file.native());
    const std::string name = diskName(file);
    if (f && f->absent.contains(name)) return;
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) {
        if (f) f->absent.insert(name);
    }
}

void AbsentFiles::created(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    const auto it = folders_.find(folderPart(file.native()));
    if (it != folders_.end()) it->second.absent.erase(diskName(file));
}

} // namespace domora
