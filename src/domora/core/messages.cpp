#include "domora/core/messages.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace domora {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LineSink& currentSink() {
    static LineSink sink;
    return sink;
}

} // namespace

void admem(std::string_view text, LineColor color) {
    Line line{std::string(text), color};
    std::lock_guard lock(sinkMutex());
    if (auto& sink = currentSink()) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.text.c_str());
    }
}

std::string printable(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Control characters and the positions code page 1250 leaves unused.
        const bool shown = b >= 0x20 && b != 0x7F && b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98;
        if (shown) {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
    }
    return out;
}

LineSink setLineSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace domora
