#pragma once
// The results window's message routine. Any thread may add a line; the lines
// reach the window on the GUI thread in the order they were added. Until a
// window attaches, lines go to the fallback (standard error by default).
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "common/shownpath.h"

namespace domora {

enum class LineColor { Black, Red, Green, Blue, Maroon, Navy, Purple, Gray, Olive, Teal, Yellow, Aqua, White };

// The line colour of an alias colour (a TColor value, 0x00BBGGRR).
LineColor lineColorOf(std::uint32_t tcolor);

struct Line {
    std::string text; // code page 1250 bytes
    LineColor color = LineColor::Black;
};

using LineSink = std::function<void(const Line&)>;

// Adds a line to the results window (comm::admem). Never blocks on the GUI
// thread, so a caller cannot deadlock against shut-down.
void admem(std::string_view text, LineColor color = LineColor::Black);

// Frame bytes for a results line: a byte that is no printable character of
// code page 1250 becomes "\xNN" (two upper-case hexadecimal digits).
std::string printable(std::string_view bytes);

// The sink receives every line, possibly on any thread; it must be cheap and
// thread-safe (the results window queues to its own thread). Returns the
// previous sink. Passing nullptr restores the fallback.
LineSink setLineSink(LineSink sink);

// Called with every red line (an error) besides the sink, on the thread that
// added it; for a copy of the program that must end on its first error.
void setErrorWatch(LineSink watch);

// Runs `f`; an exception becomes a red results line starting with `words`,
// so nothing crosses the event loop and a start-up step cannot stop the rest.
template <class F>
void guarded(const char* words, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        admem(std::string(words) + common::errorText(e), LineColor::Red);
    } catch (...) {
        admem(std::string(words) + "unknown error", LineColor::Red);
    }
}

} // namespace domora
