#pragma once
// The character set names travel in on the FTP control connection, chosen
// by /CP: as a code page number or a name, and known to the platform's
// converter (iconv).
#include <optional>
#include <string>

namespace webdrop {

// The converter's name of a Windows code page number (65001 UTF-8, 1252
// CP1252, 28592 ISO-8859-2, ...); nullopt when the converter does not know it.
std::optional<std::string> charsetOfCodePage(int codePage);
// The name itself when the converter knows it.
std::optional<std::string> knownCharset(const std::string& name);
// `text` from one character set to another; a character the target cannot
// hold becomes "?".
std::string convertText(const std::string& text, const std::string& from, const std::string& to);

} // namespace webdrop
