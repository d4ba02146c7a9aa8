#pragma once
// std::filesystem, every path passed as the bytes it holds through the
// name check (onDisk, diskname.h); the names a listing gives are noted as
// the system's. Sources say `namespace fs = common::fsx;` and use fs:: as
// they would std::filesystem.
#include "common/diskname.h"

#include <filesystem>
#include <system_error>

namespace common::fsx {

namespace sf = std::filesystem;
using sf::copy_options;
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

#define DOMORA_FSX_1(name)                                            \
    inline auto name(const path& p) { return sf::name(onDisk(p)); } \
    inline auto name(const path& p, std::error_code& ec) noexcept { return sf::name(onDisk(p), ec); }
#define DOMORA_FSX_2(name)                                                                        \
    inline auto name(const path& a, const path& b) { return sf::name(onDisk(a), onDisk(b)); } \
    inline auto name(const path& a, const path& b, std::error_code& ec) noexcept {                \
        return sf::name(onDisk(a), onDisk(b), ec);                                            \
    }

// What these give back is the system's answer: its parts are noted.
#define DOMORA_FSX_NOTED(name)                                 \
    inline path name(const path& p) {                          \
        path r = sf::name(onDisk(p));                          \
        fromSystem(r);                                         \
        return r;                                              \
    }                                                          \
    inline path name(const path& p, std::error_code& ec) {     \
        path r = sf::name(onDisk(p), ec);                      \
        fromSystem(r);                                         \
        return r;                                              \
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
DOMORA_FSX_NOTED(canonical)
DOMORA_FSX_NOTED(weakly_canonical)
DOMORA_FSX_NOTED(read_symlink)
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
DOMORA_FSX_NOTED(absolute)
#undef DOMORA_FSX_1
#undef DOMORA_FSX_2
#undef DOMORA_FSX_NOTED

inline bool exists(file_status s) noexcept { return sf::exists(s); }
inline bool is_directory(file_status s) noexcept { return sf::is_directory(s); }
inline bool is_regular_file(file_status s) noexcept { return sf::is_regular_file(s); }
inline bool copy_file(const path& a, const path& b, copy_options o) {
    return sf::copy_file(onDisk(a), onDisk(b), o);
}
inline bool copy_file(const path& a, const path& b, copy_options o, std::error_code& ec) noexcept {
    return sf::copy_file(onDisk(a), onDisk(b), o, ec);
}
inline void copy(const path& a, const path& b, copy_options o) { sf::copy(onDisk(a), onDisk(b), o); }
inline void copy(const path& a, const path& b, copy_options o, std::error_code& ec) noexcept {
    sf::copy(onDisk(a), onDisk(b), o, ec);
}
inline void last_write_time(const path& p, file_time_type t) { sf::last_write_time(onDisk(p), t); }
inline void last_write_time(const path& p, file_time_type t, std::error_code& ec) noexcept {
    sf::last_write_time(onDisk(p), t, ec);
}
inline void resize_file(const path& p, std::uintmax_t n) { sf::resize_file(onDisk(p), n); }
inline void permissions(const path& p, perms pr, perm_options o = perm_options::replace) {
    sf::permissions(onDisk(p), pr, o);
}
inline void permissions(const path& p, perms pr, std::error_code& ec) noexcept { sf::permissions(onDisk(p), pr, ec); }

inline path current_path() {
    path p = sf::current_path();
    fromSystem(p);
    return p;
}
inline path current_path(std::error_code& ec) {
    path p = sf::current_path(ec);
    fromSystem(p);
    return p;
}
inline void current_path(const path& p) { sf::current_path(onDisk(p)); }
inline void current_path(const path& p, std::error_code& ec) noexcept { sf::current_path(onDisk(p), ec); }
inline path temp_directory_path() {
    path p = sf::temp_directory_path();
    fromSystem(p);
    return p;
}
inline path temp_directory_path(std::error_code& ec) {
    path p = sf::temp_directory_path(ec);
    fromSystem(p);
    return p;
}

// Listings name the entries as they are on disk; each name is noted as the
// system's when it is looked at.
class directory_iterator : public sf::directory_iterator {
public:
    const directory_entry& operator*() const {
        const directory_entry& e = sf::directory_iterator::operator*();
        fromSystemName(e.path().filename().native());
        return e;
    }
    const directory_entry* operator->() const { return &**this; }
    directory_iterator& operator++() {
        sf::directory_iterator::operator++();
        return *this;
    }
    directory_iterator& increment(std::error_code& ec) {
        sf::directory_iterator::increment(ec);
        return *this;
    }
    directory_iterator() noexcept = default;
    explicit directory_iterator(const path& p) : sf::directory_iterator(onDisk(p)) {}
    directory_iterator(const path& p, std::error_code& ec) : sf::directory_iterator(onDisk(p), ec) {}
    directory_iterator(const path& p, directory_options o, std::error_code& ec)
        : sf::directory_iterator(onDisk(p), o, ec) {}
};
class recursive_directory_iterator : public sf::recursive_directory_iterator {
public:
    const directory_entry& operator*() const {
        const directory_entry& e = sf::recursive_directory_iterator::operator*();
        fromSystemName(e.path().filename().native());
        return e;
    }
    const directory_entry* operator->() const { return &**this; }
    recursive_directory_iterator& operator++() {
        sf::recursive_directory_iterator::operator++();
        return *this;
    }
    recursive_directory_iterator& increment(std::error_code& ec) {
        sf::recursive_directory_iterator::increment(ec);
        return *this;
    }
    recursive_directory_iterator() noexcept = default;
    explicit recursive_directory_iterator(const path& p) : sf::recursive_directory_iterator(onDisk(p)) {}
    recursive_directory_iterator(const path& p, std::error_code& ec)
        : sf::recursive_directory_iterator(onDisk(p), ec) {}
    recursive_directory_iterator(const path& p, directory_options o, std::error_code& ec)
        : sf::recursive_directory_iterator(onDisk(p), o, ec) {}
};

// A range-for keeps the wrapper, so its entries are noted too.
inline directory_iterator begin(directory_iterator it) noexcept { return it; }
inline directory_iterator end(const directory_iterator&) noexcept { return {}; }
inline recursive_directory_iterator begin(recursive_directory_iterator it) noexcept { return it; }
inline recursive_directory_iterator end(const recursive_directory_iterator&) noexcept { return {}; }

} // namespace common::fsx
