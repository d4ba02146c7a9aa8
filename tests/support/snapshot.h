#pragma once
// The files of an installation as bytes, to show that a step changed
// nothing it should not.

#include "common/textfile.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Files = std::map<std::string, std::string>;

// Every regular file below `base` by its path relative to it, past the
// folders named in `skip` (their paths relative to `base`).
inline Files snapshot(const std::filesystem::path& base, std::initializer_list<std::string_view> skip) {
    namespace fs = std::filesystem;
    Files out;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), base).generic_string();
        if (it->is_directory() && std::find(skip.begin(), skip.end(), rel) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[rel] = common::readFile(it->path(), common::FileBound{1 << 24, 0, false}).value_or("<unreadable>");
    }
    return out;
}

// What differs between two snapshots, for a failure's text: the files
// removed, added and changed, with the first lines that changed.
inline std::string changes(const Files& was, const Files& now) {
    std::string out;
    for (const auto& [f, bytes] : was) {
        auto it = now.find(f);
        if (it == now.end()) {
            out += "  removed " + f + "\n";
            continue;
        }
        if (it->second == bytes) continue;
        out += "  changed " + f + ":";
        const auto a = common::splitLines(bytes), b = common::splitLines(it->second);
        int shown = 0;
        for (std::size_t i = 0; i < std::max(a.size(), b.size()) && shown < 6; ++i)
            if (common::lineAt(a, i) != common::lineAt(b, i)) {
                out += " line " + std::to_string(i + 1) + " \"" + common::lineAt(a, i) + "\" -> \"" +
                       common::lineAt(b, i) + "\";";
                ++shown;
            }
        out += "\n";
    }
    for (const auto& [f, bytes] : now)
        if (!was.count(f)) out += "  new " + f + "\n";
    return out;
}

// Every name below `root` (but those beginning with one of `skip`) with its
// bytes, "/" for a folder, "-> target" for a link.
inline Files tree(const std::filesystem::path& root, const std::vector<std::string>& skip) {
    Files files;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return rel.rfind(s, 0) == 0; })) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        if (fs::is_symlink(st))
            files[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st))
            files[rel] = common::readFile(it->path(), common::FileBound{1 << 24, 0, false}).value_or("<unreadable>");
        else if (fs::is_directory(st))
            files[rel] = "/";
        else
            files[rel] = "special";
    }
    return files;
}

} // namespace support
