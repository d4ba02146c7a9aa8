#include "gateways/postlink/eventfiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace postlink {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kNameMax = 255;

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

WrittenEvent writeEventFile(const fs::path& emailsDir, const MailEvent& event)
{
    WrittenEvent out;
    // The working name does not end in ".run", so domora never picks it up.
    std::string tmpl = (emailsDir / ".postlink-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        out.error = "Error creating a file in " + emailsDir.string() + ": " + std::strerror(errno);
        return out;
    }
    const std::string text = eventFileText(event);
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmpl.c_str());
        out.error = "Error writing " + tmpl + ": " + std::strerror(err);
        return out;
    }
    for (std::string name = eventFileName(event); name.size() + 4 <= kNameMax; name = nextCandidate(name, event.kind)) {
        const fs::path target = emailsDir / (name + ".run");
        if (::link(tmpl.c_str(), target.c_str()) == 0) {
            ::unlink(tmpl.c_str());
            out.ok = true;
            out.name = name;
            return out;
        }
        if (errno != EEXIST) {
            out.error = "Error creating " + target.string() + ": " + std::strerror(errno);
            ::unlink(tmpl.c_str());
            return out;
        }
    }
    ::unlink(tmpl.c_str());
    out.error = "No free file name for event " + eventFileName(event);
    return out;
}

} // namespace postlink
