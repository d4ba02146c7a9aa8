#pragma once
// An answer from a peer collected into a string, up to a bound chosen for
// what it carries. Given to libcurl as a write callback: past the bound (or
// without memory) it returns a short count, which ends the transfer; no
// exception may cross libcurl's C frames.
#include <cstddef>
#include <string>

namespace gwshared {

struct BoundedText {
    std::string* out = nullptr; // none: the bytes are passed over
    std::size_t most = 0;
    bool tooLarge = false;
};

// libcurl's CURLOPT_WRITEFUNCTION with a BoundedText as CURLOPT_WRITEDATA.
std::size_t appendBounded(char* data, std::size_t size, std::size_t n, void* text);

} // namespace gwshared
