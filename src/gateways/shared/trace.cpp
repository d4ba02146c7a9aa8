/*
 * Hides credentials in a trace by the client's verb or by a line's place after a server challenge.
 * server() sets the one shared flag and client() clears it, so each challenge hides one answer.
 */
#include "gateways/shared/trace.h"

#include "common/names.h"

namespace gwshared {

namespace {
bool startsWithWord(std::string_view line, std::string_view word) {
    if (line.size() < word.size() || !common::caseInsensitiveEquals(line.substr(0, word.size()), word)) return false;
    // The word must end there: "PASSIVE" does not count as PASS.
    return line.size() == word.size() || line[word.size()] == ' ';
}

std::string trimEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return std::string(line);
}
} // namespace

std::string TraceMasker::client(std::string_view raw) {
    const std::string line = trimEnd(raw);
    if (challenged_) {
        challenged_ = false;
        return "*****";
    }
    for (std::string_view verb : {"PASS", "APOP"})
        if (startsWithWord(line, verb)) return line.substr(0, verb.size()) + " *****";
    if (startsWithWord(line, "AUTH")) {
        // Keep the mechanism name; everything after it may be a credential.
        const auto first = line.find(' ');
        // For a bare "AUTH" `first` is npos and first + 1 wraps to 0; that search finds no blank
        // either, so the line stays whole.
        const auto second = line.find(' ', first + 1);
        return second == std::string::npos ? line : line.substr(0, second) + " *****";
    }
    return line;
}

std::string TraceMasker::server(std::string_view raw) {
    const std::string line = trimEnd(raw);
    // Set afresh by every server line: a "235" after a "334" clears it.
    challenged_ = line.rfind("334", 0) == 0 || line == "+" || line.rfind("+ ", 0) == 0;
    return line;
}

} // namespace gwshared
