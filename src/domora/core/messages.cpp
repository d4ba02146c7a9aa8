#include "domora/core/messages.h"

#include "common/logbound.h"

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

LineSink& errorWatch() {
    static LineSink watch;
    return watch;
}

} // namespace

void admem(std::string_view text, LineColor color) {
    Line line{common::boundedLogText(text), color};
    std::lock_guard lock(sinkMutex());
    if (color == LineColor::Red && errorWatch()) errorWatch()(line);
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

LineColor lineColorOf(std::uint32_t c) {
    switch (c) {
    case 0x0000FF: return LineColor::Red;
    case 0x008000:
    case 0x00FF00: return LineColor::Green;
    case 0xFF0000: return LineColor::Blue;
    case 0x000080: return LineColor::Maroon;
    case 0x800000: return LineColor::Navy;
    case 0x800080:
    case 0xFF00FF: return LineColor::Purple;
    case 0x808080:
    case 0xC0C0C0: return LineColor::Gray;
    case 0x008080: return LineColor::Olive;
    case 0x808000: return LineColor::Teal;
    case 0x00FFFF: return LineColor::Yellow;
    case 0xFFFF00: return LineColor::Aqua;
    case 0xFFFFFF: return LineColor::White;
    default: return LineColor::Black;
    }
}

void setErrorWatch(LineSink watch) {
    std::lock_guard lock(sinkMutex());
    errorWatch() = std::move(watch);
}

LineSink setLineSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace domora
