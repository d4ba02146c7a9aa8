#pragma once
// Text in files is code page 1250 bytes; QString exists only at widgets,
// UTF-8 only where a file is declared UTF-8.
#include <QString>
#include <string>
#include <string_view>

namespace common {

// Unicode code point of one code page 1250 byte.
char32_t cp1250ToUnicode(unsigned char b);
// The code page 1250 byte of a code point, or '?' when the page has none.
unsigned char unicodeToCp1250(char32_t c);

QString fromCp1250(std::string_view bytes);
std::string toCp1250(const QString& text);

std::string cp1250ToUtf8(std::string_view bytes);
std::string utf8ToCp1250(std::string_view utf8);

} // namespace common
