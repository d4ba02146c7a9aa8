#pragma once
// Small helpers the form text library keeps to itself for now; they do the
// same job as the shared text-file, base-directory and locale-id helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lang::detail {

// Lines of a text file, CRLF or LF ends; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> readLines(const std::string& path);

// Writes each line followed by CRLF, creating or truncating the file.
// False with a reason in `error` when the file cannot be created or written.
bool writeLines(const std::string& path, const std::vector<std::string>& lines, std::string& error);

// Windows locale id of a POSIX locale name such as "pl_PL.UTF-8".
std::uint32_t localeIdOf(const std::string& posixLocale);
// Locale id of the user, from LC_ALL, LC_MESSAGES or LANG (first one set).
std::uint32_t userLocaleId();

// Parent of the last component named "bin" (any case) of `dir`, ending with
// "/"; empty when `dir` has no such component.
std::string baseDirectoryOf(const std::string& dir);

} // namespace lang::detail
