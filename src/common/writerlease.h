#pragma once
// Whether another process still holds a file open for writing, asked the
// way the kernel knows it: a read lease is refused exactly then.
#include <filesystem>

namespace common {

enum class Writer {
    None,     // nobody writes it (or it is gone)
    Busy,     // a writer holds it open
    Unknown,  // no lease can tell (another owner, a file system without leases)
    NoHandle, // it could not even be opened for the question (out of descriptors, memory)
};

// `error` (if given) receives the errno behind Unknown or NoHandle. While the
// lease is held, a writer opening the file makes the kernel send the lease
// break signal; its default would end the program, so it is ignored (once,
// for the whole process) before the first lease is taken.
Writer writerOf(const std::filesystem::path& file, int* error = nullptr);

} // namespace common
