#include "common/shownpath.h"

#include "common/diskname.h"

#include <string_view>

namespace common {

std::string shownPath(const std::filesystem::path& path) {
    // Part by part: one name the page cannot show keeps its own bytes and
    // leaves the others readable.
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t slash = bytes.find('/', start);
        if (slash == std::string::npos) slash = bytes.size();
        out += shownName(std::string_view(bytes).substr(start, slash - start));
        if (slash < bytes.size()) out += '/';
        start = slash + 1;
    }
    return out;
}

} // namespace common

namespace common {

std::string errorText(const std::exception& e) {
    std::string text = e.what();
    const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    if (!fe) return text;
    for (const std::filesystem::path* p : {&fe->path1(), &fe->path2()}) {
        if (p->empty()) continue;
        const std::string from = "[" + p->native() + "]";
        const std::string to = "[" + shownPath(*p) + "]";
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace common
