#pragma once
// A path in a message. Messages are code page text, and a path is disk
// bytes: each part takes the text a listed name shows (shownName), so a
// line names the file as it reads on disk.
#include <exception>
#include <filesystem>
#include <string>

namespace common {

std::string shownPath(const std::filesystem::path& path);

// An exception's words for a message; the paths a filesystem error names
// are shown as shownPath shows them.
std::string errorText(const std::exception& e);

} // namespace common
