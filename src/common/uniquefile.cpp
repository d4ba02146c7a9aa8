#include "common/uniquefile.h"

#include "common/fdio.h"
#include "common/textfile.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace common {
namespace {

std::string failure(std::string_view operation, const fs::path& path, int err) {
    return std::string(operation) + " " + path.native() + ": " + std::generic_category().message(err);
}

struct Linked {
    fs::path path;     // the new name; empty on failure
    int err = 0;       // errno of the link that failed; 0 when the rule ran out of names
    std::string error; // on failure
};

// link() fails rather than replaces, so of two writers racing for one name
// each ends with its own.
Linked linkFirstFree(const fs::path& source, const fs::path& folder, const NameRule& names) {
    for (int n = 0;; ++n) {
        const std::optional<std::string> name = names(n);
        if (!name) {
            const auto first = names(0);
            return {{}, 0, "No free name in " + folder.native() + (first ? " for " + *first : std::string())};
        }
        const fs::path target = folder / *name;
        int rc;
        do rc = ::link(source.c_str(), target.c_str());
        while (rc != 0 && errno == EINTR);
        if (rc == 0) return {target, 0, {}};
        if (errno != EEXIST) {
            const int err = errno;
            return {{}, err, failure("Error creating", target, err)};
        }
    }
}

} // namespace

NameRule underscoreNames(std::string stem, std::string ext, MarkAt at, int count) {
    return [stem = std::move(stem), ext = std::move(ext), at, count](int n) -> std::optional<std::string> {
        if (n >= count) return std::nullopt;
        const std::string marks(std::size_t(n), '_');
        return (at == MarkAt::AfterStem ? stem + marks : marks + stem) + ext;
    };
}

Placed createAndLink(const fs::path& folder, std::string_view bytes, const NameRule& names, Durability durability) {
    // A leading dot and no extension: no listing of the queue or the inbox
    // picks it up, and no name from outside can take it.
    fs::path work;
    const int raw = createWorkingFile(folder / ".", 0644, work);
    if (raw < 0) return {{}, failure("Error creating", work, errno)};
    Fd fd(raw);

    auto fail = [&](std::string error) {
        ::unlink(work.c_str());
        return Placed{{}, std::move(error)};
    };
    if (const int err = writeAll(fd.get(), bytes)) return fail(failure("Error writing", work, err));
    // The bytes reach the disk before any name points at them, so a crash
    // never leaves an empty file under a name a reader takes.
    if (durability == Durability::Durable && ::fsync(fd.get()) != 0) return fail(failure("Error writing", work, errno));
    // Linux frees the descriptor even when close reports EINTR.
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(failure("Error closing", work, errno));

    Linked linked = linkFirstFree(work, folder, names);
    ::unlink(work.c_str());
    if (linked.path.empty()) return {{}, std::move(linked.error)};
    if (durability == Durability::Durable) syncFolder(folder);
    return {std::move(linked.path), {}};
}

Placed moveToFreeName(const fs::path& file, const fs::path& folder, const NameRule& names, Durability durability) {
    Linked linked = linkFirstFree(file, folder, names);
    if (!linked.path.empty()) {
        if (::unlink(file.c_str()) != 0) {
            const int err = errno;
            ::unlink(linked.path.c_str());
            return {{}, failure("Error removing", file, err)};
        }
        if (durability == Durability::Durable) {
            syncFolder(folder);
            syncFolder(file.parent_path());
        }
        return {std::move(linked.path), {}};
    }
    // Another file system, or one without hard links: copy, then remove.
    if (linked.err != EXDEV && linked.err != EPERM && linked.err != EOPNOTSUPP && linked.err != EMLINK)
        return {{}, std::move(linked.error)};
    errno = 0;
    const std::optional<std::string> bytes = readFile(file);
    if (!bytes) return {{}, failure("Error reading", file, errno ? errno : EIO)};
    Placed copy = createAndLink(folder, *bytes, names, durability);
    if (!copy) return copy;
    if (::unlink(file.c_str()) != 0) {
        const int err = errno;
        ::unlink(copy.path.c_str());
        return {{}, failure("Error removing", file, err)};
    }
    if (durability == Durability::Durable) syncFolder(file.parent_path());
    return copy;
}

} // namespace common
