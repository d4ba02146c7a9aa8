/*
 * Escapes and bounds a text, then hands it under one mutex to the installed sink, or to standard
 * error while there is none. A red line goes to the error watch first. Because both callbacks run
 * with that mutex held, lines are delivered one at a time, and a callback must not call admem or
 * either setter: the mutex is not recursive.
 */
#include "domora/core/messages.h"

#include "common/logbound.h"
#include "common/text.h"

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
    // Every part of a line, a request's own text included, shows its
    // control bytes escaped: none reaches the window or a terminal raw.
    Line line{common::boundedLogText(printable(text)), color};
    std::lock_guard lock(sinkMutex());
    if (color == LineColor::Red && errorWatch()) errorWatch()(line);
    if (auto& sink = currentSink()) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.text.c_str());
    }
}

std::string printable(std::string_view bytes) { return common::printable(bytes); }

LineColor lineColorOf(std::uint32_t c) {
    // Red is the low byte: 0x0000FF is red, 0xFF0000 blue. An unlisted colour becomes Black.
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

// When this returns, no thread is still inside the previous sink, since admem calls it under the
// same mutex.
LineSink setLineSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace domora
