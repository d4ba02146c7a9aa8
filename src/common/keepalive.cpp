#include "common/keepalive.h"

#include "common/diskname.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace common {

IoResult renewKeepAlive(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path disk = diskPath(path);
    struct stat st {};
    if (::stat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::utimensat(AT_FDCWD, disk.c_str(), nullptr, 0) == 0) return {};
        return IoResult{"Cannot renew " + path.string() + ": " + std::strerror(errno)};
    }
    return replaceFileAtomically(path, bytes, Durability::Snapshot);
}

} // namespace common
