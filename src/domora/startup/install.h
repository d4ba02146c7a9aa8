#pragma once
// First installation: the program descriptors, the helper programs' command
// lines and the media player key map, written once per installation.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace domora {

// Name of the key-material entry that holds the placeholder password of the
// two FTP gateway descriptors.
inline constexpr const char* kFtpPlaceholderPasswordKey = "ftp_placeholder_password";

// The files `installation` writes, in order: relative name and full bytes.
// `base` ends with "/"; `ftpPassword` is the placeholder password.
std::vector<std::pair<std::string, std::string>> installationFiles(const std::string& base,
                                                                   const std::string& ftpPassword);

// Creates the file's folder (one level) when missing, then writes the text
// followed by one line end. Throws std::runtime_error on failure.
void makefile(const std::filesystem::path& file, const std::string& text);

// Writes the files of the first installation unless "preinstalled.txt"
// exists. The placeholder password comes from the installation's key
// material. Throws std::runtime_error on failure; "preinstalled.txt" is then
// not written, so the next start tries again. True when it wrote the files.
bool installation(const std::string& base);

} // namespace domora
