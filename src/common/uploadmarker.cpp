/*
 * Keeps the names of a running upload as lines of a small text file, so that a later start can
 * read back which upload was cut.
 */
#include "common/uploadmarker.h"

namespace common {

IoResult markUpload(const std::filesystem::path& file, const UploadMarker& marker) {
    std::vector<std::string> lines{marker.what, marker.device, marker.address};
    // Has to stay the fourth line: cutUpload looks for this word at index 3.
    if (marker.earlier) lines.push_back("earlier");
    return writeLines(file, lines, Durability::Durable);
}

void clearUploadMarker(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

std::optional<UploadMarker> cutUpload(const std::filesystem::path& file) {
    const auto lines = readLines(file);
    if (!lines || lines->empty()) return std::nullopt;
    return UploadMarker{lineAt(*lines, 0, "an upload"), lineAt(*lines, 1, ""), lineAt(*lines, 2, ""),
                        lineAt(*lines, 3, "") == "earlier"};
}

} // namespace common
