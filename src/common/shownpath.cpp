#include "common/shownpath.h"

#include "common/diskname.h"

namespace common {

std::string shownPath(const std::filesystem::path& path) {
    // Part by part: one name the page cannot show keeps its own bytes and
    // leaves the others readable.
    std::string out, part;
    for (const char c : path.native()) {
        if (c != '/') {
            part += c;
            continue;
        }
        out += shownName(part) + '/';
        part.clear();
    }
    return out + shownName(part);
}

std::string errorText(const std::exception& e) {
    std::string text = e.what();
    const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    if (!fe) return text;
    for (const std::filesystem::path* p : {&fe->path1(), &fe->path2()}) {
        const std::string from = "[" + p->native() + "]";
        if (const auto at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), "[" + shownPath(*p) + "]");
    }
    return text;
}

} // namespace common
