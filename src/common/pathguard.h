#pragma once
// Every source of the programs is compiled with this header in front
// (cmake/domora.cmake): a path takes text only through common::textPath.
//
// std::filesystem::path converts from any string, so `dir / name` with a
// std::string of code page text would compile and write the page's bytes as
// a file name no other program finds. These overloads are better matches
// than that conversion and are deleted: a std::string, a std::string_view or
// a char pointer appended to a path is a compile error, in every namespace
// (nothing of ours declares these operators but as hidden friends, so none
// hides them). What does join a path: another path, a string literal (a
// fixed name), common::DiskPart (bytes that already are a name on disk) and
// common::ListedName::in.
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace common::guard {
template <typename T> struct IsString : std::false_type {};
template <typename C, typename Tr, typename A> struct IsString<std::basic_string<C, Tr, A>> : std::true_type {};
template <typename C, typename Tr> struct IsString<std::basic_string_view<C, Tr>> : std::true_type {};
template <typename T>
concept Char = std::same_as<std::remove_cv_t<T>, char> || std::same_as<std::remove_cv_t<T>, char8_t> ||
               std::same_as<std::remove_cv_t<T>, char16_t> || std::same_as<std::remove_cv_t<T>, char32_t> ||
               std::same_as<std::remove_cv_t<T>, wchar_t>;
// A pointer to characters, constant or not: what it points at is not known
// to be a literal.
template <typename T>
concept CharPointer = std::is_pointer_v<std::remove_cvref_t<T>> && Char<std::remove_pointer_t<std::remove_cvref_t<T>>>;
// An array of characters that may change: a buffer text was copied into. A
// constant array is a literal or a name written as one, and stays allowed.
template <typename T>
concept CharBuffer = std::is_array_v<std::remove_reference_t<T>> &&
                     Char<std::remove_extent_t<std::remove_reference_t<T>>> &&
                     !std::is_const_v<std::remove_extent_t<std::remove_reference_t<T>>>;
// Text in a variable: a string of any character type and allocator
// (std::u8string, std::pmr::string), a view of one, a pointer to
// characters or a buffer of them.
template <typename T>
concept Text = IsString<std::remove_cvref_t<T>>::value || CharPointer<T> || CharBuffer<T>;
} // namespace common::guard

template <common::guard::Text T> std::filesystem::path operator/(const std::filesystem::path&, T&&) = delete;

// Appending in place: plain overloads for std::string, so they win over the
// member templates of path for a string of any constness, while a literal
// still goes to the members; any other text through the template (where it
// ties with a member template the call is ambiguous, and fails as well).
#define DOMORA_PATH_GUARD(op)                                                                \
    std::filesystem::path& op(std::filesystem::path&, const std::string&) = delete;         \
    std::filesystem::path& op(std::filesystem::path&, std::string_view) = delete;           \
    std::filesystem::path& op(std::filesystem::path&&, const std::string&) = delete;        \
    std::filesystem::path& op(std::filesystem::path&&, std::string_view) = delete;          \
    template <common::guard::Text T>                                                         \
        requires(!std::same_as<std::remove_cvref_t<T>, std::string> &&                       \
                 !std::same_as<std::remove_cvref_t<T>, std::string_view>)                    \
    std::filesystem::path& op(std::filesystem::path&, T&&) = delete;
DOMORA_PATH_GUARD(operator/=)
DOMORA_PATH_GUARD(operator+=)
#undef DOMORA_PATH_GUARD
