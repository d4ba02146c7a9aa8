#pragma once
// One running copy of each program per installation: a program holds a lock
// file in the base directory for as long as it runs, and a second start of
// the same program there finds it held and ends. The lock is a POSIX record
// lock, so it goes with the process however that ends (a kill included) and
// is never left behind for a person to remove.
#include <string>

namespace common {

// The lock file of `program` in `base`: "<base>/.<program>.lock".
std::string instanceLockPath(const std::string& base, const std::string& program);

// Takes the lock of `program` (the name it runs under: a copy with a second
// name is a program of its own) in `base` for the rest of the process.
// False when another process holds it; `message` then names that process.
// When the lock file cannot be opened at all (a read-only or full disk
// without the file) the program still runs: `message` says so and the call
// returns true.
bool holdInstanceLock(const std::string& base, const std::string& program, std::string& message);

// Waits until the lock of `program` in `base` is free and takes it, for
// copies that may run one after another but never at once. False only when
// the wait failed; a lock file that cannot be opened is said in `message`.
bool waitForInstanceLock(const std::string& base, const std::string& program, std::string& message);

// For main(): the program name of argv[0]; on a second copy prints why to
// stderr and returns false, and main() then ends with kAlreadyRunningExit.
bool runsAlone(const std::string& base, const char* argv0);

inline constexpr int kAlreadyRunningExit = 3;

} // namespace common
