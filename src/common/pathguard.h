#pragma once
// Every source of the programs is compiled with this header in front
// (cmake/domora.cmake): a path takes text only through common::textPath.
//
// std::filesystem::path converts from any string, so `dir / name` with a
// std::string of code page text would compile and write the page's bytes as
// a file name no other program finds. These overloads are better matches
// than that conversion and are deleted: a std::string, a std::string_view or
// a char pointer appended to a path is a compile error. What does join a
// path: another path, a string literal (a fixed name), common::DiskPart
// (bytes that already are a name on disk) and common::ListedName::in.
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace common::guard {
// A pointer to chars that may change: c_str() of a string, a variable. A
// pointer constant (`constexpr const char* kName = "..."`, a loop over
// literals written `const char* const`) names a literal and stays allowed.
template <typename T>
concept CharPointer = std::is_pointer_v<std::remove_reference_t<T>> &&
                      !std::is_const_v<std::remove_reference_t<T>> &&
                      std::same_as<std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<T>>>, char>;
// Text in a variable: a string, a view of one, or a pointer to its bytes. A
// literal is an array, not a pointer, and stays allowed.
template <typename T>
concept Text = std::same_as<std::remove_cvref_t<T>, std::string> ||
               std::same_as<std::remove_cvref_t<T>, std::string_view> || CharPointer<T>;
} // namespace common::guard

template <common::guard::Text T> std::filesystem::path operator/(const std::filesystem::path&, T&&) = delete;

// Appending in place: plain overloads, so they win over the member templates
// of path for a string of any constness, while a literal still goes to the
// members; a char pointer in a variable through the template.
#define DOMORA_PATH_GUARD(op)                                                                \
    std::filesystem::path& op(std::filesystem::path&, const std::string&) = delete;         \
    std::filesystem::path& op(std::filesystem::path&, std::string_view) = delete;           \
    std::filesystem::path& op(std::filesystem::path&&, const std::string&) = delete;        \
    std::filesystem::path& op(std::filesystem::path&&, std::string_view) = delete;          \
    template <common::guard::CharPointer T> std::filesystem::path& op(std::filesystem::path&, T&&) = delete;
DOMORA_PATH_GUARD(operator/=)
DOMORA_PATH_GUARD(operator+=)
#undef DOMORA_PATH_GUARD
