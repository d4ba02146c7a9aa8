#pragma once
// The working files domora itself writes in "emails/" while a request is
// not yet whole (a direct event replacing its request, a due file copied
// from another disk, a panel upload), the lock that keeps the queue off a
// group of requests still being named, and their removal at a start.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fdio.h"
#include "common/uniquefile.h"

namespace domora::staging {

// The starts of domora's working names in "emails/" ("<start>~r<run>-<n>",
// <run> 16 hex digits a run draws at random); no other program makes them,
// so a start may remove them. Whose a working file is tells no pid (the
// same at every start in a container, or another process's by now): its
// writer holds a lock on it while it is in use, and the kernel lets go of
// that lock when the writer ends, however it ends.
inline constexpr const char* kDirect = ".direct.";
inline constexpr const char* kDue = ".due.";
inline constexpr const char* kUpload = ".upload.";

// A working file in use: locked until the object ends, which the caller
// lets happen once the file is in place or removed.
class Working {
public:
    const std::string& name() const { return name_; }
    const char* c_str() const { return name_.c_str(); }

private:
    friend int writeWorking(int, const char*, std::string_view, Working&);
    common::Fd lock_{-1};
    std::string name_;
};

// Writes `bytes` to a new working file "<start>~r<run>-<n>" of the folder
// `dirFd`, on disk before it returns. 0 with `work` (a new one) set, else
// the errno.
int writeWorking(int dirFd, const char* start, std::string_view bytes, Working& work);

// Held while a group of requests gets its names: the queue takes no request
// while another holds it exclusively. Process-wide (a lock of the folder).
class PlacingLock {
public:
    // `wait`: blocks until held; else held() tells.
    PlacingLock(const std::filesystem::path& emails, bool exclusive, bool wait);
    ~PlacingLock();
    PlacingLock(const PlacingLock&) = delete;
    PlacingLock& operator=(const PlacingLock&) = delete;
    // Also true when the folder cannot be opened: nothing can be placed in
    // it then either.
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Places `texts` in `emails` under the first free names of `names`, all or
// none: the queue takes none of them before all have their names, a
// refused name takes back the ones placed before it, and a group a kill
// left half named is taken back by the next start (tidy). Returns "" with
// `placed` set, else why nothing was placed. `whole` is called once every
// name is given for good, on disk, before the group's working folder is
// cleared away: the answer to an upload need not wait for that.
// `named` (tests) is called after each name is given.
std::string placeWhole(const std::filesystem::path& emails, const std::vector<std::string>& texts,
                       const common::NameRule& names, std::vector<std::filesystem::path>& placed,
                       const std::function<void(std::size_t)>& named = {}, const std::function<void()>& whole = {});

// At a start: removes the working files that no run holds any more, and
// takes back the requests of a group left half named. A file whose lock
// cannot be asked (another user's folder) is kept. Names of the form
// earlier versions made, "<start>~<pid>-<n>", were never locked: they go
// when no process has that pid any more, or when it is this process's own
// (this version never makes them, so an earlier run with the same pid did).
void tidy(const std::filesystem::path& emails);

} // namespace domora::staging
