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

} // namespace

void admem(std::string_view text, LineColor color) {
    Line line{common::boundedLogText(text), color};
    std::lock_guard lock(sinkMutex());
    if (auto& sink = currentSink()) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.text.c_str());
    }
}

LineSink setLineSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace domora
