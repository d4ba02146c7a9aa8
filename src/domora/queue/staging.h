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

#include "common/uniquefile.h"

namespace domora::staging {

// The starts of domora's working names in "emails/" ("<start>~<pid>-<n>");
// no other program makes them, so a start may remove them.
inline constexpr const char* kDirect = ".direct.";
inline constexpr const char* kDue = ".due.";
inline constexpr const char* kUpload = ".upload.";

// Writes `bytes` to a new working file "<start>~<pid>-<n>" of the folder
// `dirFd`, on disk before it returns. 0 with `name` set, else the errno.
int writeWorking(int dirFd, const char* start, std::string_view bytes, std::string& name);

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
// `placed` set, else why nothing was placed. `named` (tests) is called
// after each name is given.
std::string placeWhole(const std::filesystem::path& emails, const std::vector<std::string>& texts,
                       const common::NameRule& names, std::vector<std::filesystem::path>& placed,
                       const std::function<void(std::size_t)>& named = {});

// At a start: removes the working files of domora's runs that no longer
// run, and takes back the requests of a group they left half named.
void tidy(const std::filesystem::path& emails);

} // namespace domora::staging
