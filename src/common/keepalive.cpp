#include "common/keepalive.h"
#include "common/shownpath.h"

#include "common/diskname.h"
#include "common/fdio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace common {

IoResult renewKeepAlive(const std::filesystem::path& path, std::string_view bytes) {
    // Only a keep-alive of ours is renewed or made: a link may lead anywhere,
    // outside the installation too, and a pipe or a folder there is someone
    // else's. Neither is touched, written through or replaced.
    if (const int err = ownFileOrNothing(path); notOwnFile(err))
        return IoResult{ioErrorText("Error writing", path, err) + "; it is left as it is"};
    const std::filesystem::path disk = path;
    struct stat st {};
    if (::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Not following a link that took the name since the look above.
        if (::utimensat(AT_FDCWD, disk.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return {};
        return IoResult{"Cannot renew " + shownPath(path) + ": " + std::strerror(errno)};
    }
    return replaceFileAtomically(path, bytes, Durability::Snapshot);
}

} // namespace common
