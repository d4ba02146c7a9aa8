#pragma once
// std::filesystem with every path turned into its disk form first (see
// diskname.h). Sources say `namespace fs = common::fsx;` and use fs:: as
// they would std::filesystem.
#include "common/diskname.h"

#include <filesystem>
#include <system_error>

namespace common::fsx {

namespace sf = std::filesystem;
using sf::copy_options;
using sf::current_path;
using sf::directory_entry;
using sf::directory_options;
using sf::file_status;
using sf::file_time_type;
using sf::file_type;
using sf::filesystem_error;
using sf::path;
using sf::perm_options;
using sf::perms;
using sf::space_info;
using sf::temp_directory_path;

#define DOMORA_FSX_1(name)                                            \
    inline auto name(const path& p) { return sf::name(diskPath(p)); } \
    inline auto name(const path& p, std::error_code& ec) noexcept { return sf::name(diskPath(p), ec); }
#define DOMORA_FSX_2(name)                                                                        \
    inline auto name(const path& a, const path& b) { return sf::name(diskPath(a), diskPath(b)); } \
    inline auto name(const path& a, const path& b, std::error_code& ec) noexcept {                \
        return sf::name(diskPath(a), diskPath(b), ec);                                            \
    }

DOMORA_FSX_1(exists)
DOMORA_FSX_1(is_directory)
DOMORA_FSX_1(is_regular_file)
DOMORA_FSX_1(is_symlink)
DOMORA_FSX_1(status)
DOMORA_FSX_1(symlink_status)
DOMORA_FSX_1(file_size)
DOMORA_FSX_1(last_write_time)
DOMORA_FSX_1(create_directories)
DOMORA_FSX_1(create_directory)
DOMORA_FSX_1(remove)
DOMORA_FSX_1(remove_all)
DOMORA_FSX_1(canonical)
DOMORA_FSX_1(weakly_canonical)
DOMORA_FSX_1(read_symlink)
DOMORA_FSX_1(is_empty)
DOMORA_FSX_1(hard_link_count)
DOMORA_FSX_1(space)
DOMORA_FSX_2(rename)
DOMORA_FSX_2(copy_file)
DOMORA_FSX_2(create_symlink)
DOMORA_FSX_2(create_hard_link)
DOMORA_FSX_2(equivalent)
DOMORA_FSX_2(copy)
DOMORA_FSX_2(relative)
DOMORA_FSX_1(absolute)
#undef DOMORA_FSX_1
#undef DOMORA_FSX_2

inline bool exists(file_status s) noexcept { return sf::exists(s); }
inline bool is_directory(file_status s) noexcept { return sf::is_directory(s); }
inline bool is_regular_file(file_status s) noexcept { return sf::is_regular_file(s); }
inline bool copy_file(const path& a, const path& b, copy_options o) {
    return sf::copy_file(diskPath(a), diskPath(b), o);
}
inline bool copy_file(const path& a, const path& b, copy_options o, std::error_code& ec) noexcept {
    return sf::copy_file(diskPath(a), diskPath(b), o, ec);
}
inline void copy(const path& a, const path& b, copy_options o) { sf::copy(diskPath(a), diskPath(b), o); }
inline void copy(const path& a, const path& b, copy_options o, std::error_code& ec) noexcept {
    sf::copy(diskPath(a), diskPath(b), o, ec);
}
inline void last_write_time(const path& p, file_time_type t) { sf::last_write_time(diskPath(p), t); }
inline void last_write_time(const path& p, file_time_type t, std::error_code& ec) noexcept {
    sf::last_write_time(diskPath(p), t, ec);
}
inline void resize_file(const path& p, std::uintmax_t n) { sf::resize_file(diskPath(p), n); }
inline void permissions(const path& p, perms pr, perm_options o = perm_options::replace) {
    sf::permissions(diskPath(p), pr, o);
}
inline void permissions(const path& p, perms pr, std::error_code& ec) noexcept { sf::permissions(diskPath(p), pr, ec); }

// Listings name the entries as they are on disk.
class directory_iterator : public sf::directory_iterator {
public:
    directory_iterator() noexcept = default;
    explicit directory_iterator(const path& p) : sf::directory_iterator(diskPath(p)) {}
    directory_iterator(const path& p, std::error_code& ec) : sf::directory_iterator(diskPath(p), ec) {}
    directory_iterator(const path& p, directory_options o, std::error_code& ec)
        : sf::directory_iterator(diskPath(p), o, ec) {}
};
class recursive_directory_iterator : public sf::recursive_directory_iterator {
public:
    recursive_directory_iterator() noexcept = default;
    explicit recursive_directory_iterator(const path& p) : sf::recursive_directory_iterator(diskPath(p)) {}
    recursive_directory_iterator(const path& p, std::error_code& ec)
        : sf::recursive_directory_iterator(diskPath(p), ec) {}
    recursive_directory_iterator(const path& p, directory_options o, std::error_code& ec)
        : sf::recursive_directory_iterator(diskPath(p), o, ec) {}
};

} // namespace common::fsx
