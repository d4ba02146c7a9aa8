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
    // Control characters and the positions code page 1250 leaves unused.
    const auto shown = [](unsigned char b) {
        return b >= 0x20 && b != 0x7F && b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98;
    };
    // Most lines are plain text: copy them whole.
    std::size_t i = 0;
    while (i < bytes.size() && shown(static_cast<unsigned char>(bytes[i]))) ++i;
    std::string out(bytes.substr(0, i));
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (shown(b)) {
            out.push_back(bytes[i]);
        } else {
            const char esc[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
            out.append(esc, 4);
        }
    }
    return out;
}

LineSink setLineSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace domora
