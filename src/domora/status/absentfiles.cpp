#include "domora/status/absentfiles.h"

#include "common/diskname.h"
#include "common/folderwatch.h"

#include <cerrno>
#include <unistd.h>

namespace domora {

namespace {
// Names as inotify reports them: the names on disk.
std::string diskName(const std::filesystem::path& file) {
    std::string name = file.filename().native();
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return common::diskPath(file).filename().native();
    return name;
}
} // namespace

AbsentFiles::AbsentFiles() = default;
AbsentFiles::~AbsentFiles() = default;

void AbsentFiles::nextStatus() {
    std::lock_guard lock(mutex_);
    ++status_;
}

AbsentFiles::Folder* AbsentFiles::folderOf(const std::filesystem::path& folder) {
    auto it = folders_.find(folder.native());
    if (it == folders_.end()) {
        if (folders_.size() >= kMaxFolders) return nullptr;
        it = folders_.emplace(folder.native(), Folder{}).first;
        // Armed before anything is remembered, so no creation after it is missed.
        it->second.watch = std::make_unique<common::FolderWatch>(folder);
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
    Folder* f = folderOf(file.parent_path());
    const std::string name = diskName(file);
    if (f && f->absent.contains(name)) return;
    if (::unlink(common::diskPath(file).c_str()) == 0 || errno == ENOENT) {
        if (f) f->absent.insert(name);
    }
}

void AbsentFiles::created(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    const auto it = folders_.find(file.parent_path().native());
    if (it != folders_.end()) it->second.absent.erase(diskName(file));
}

} // namespace domora
