#pragma once
// Windows that fit the smallest screen the programs support, 1280 x 800:
// a form whose contents need more room shows them in a scroll area instead
// of reaching past the screen's edge.

#include <QSize>

class QScrollArea;
class QWidget;

namespace platform {

// The client area a window may take on a 1280 x 800 screen, leaving room
// for the window frame, its title bar and a desktop panel.
inline constexpr QSize kSmallScreenClient{1260, 720};

// Makes `content` the scrolled contents of a scroll area that fills
// `window` (through a layout of its own, which `window` must not have yet).
// The window's minimum size then no longer follows its contents.
QScrollArea* scrollContents(QWidget* window, QWidget* content);

// The window's preferred size, bounded by kSmallScreenClient and by the
// available area of its screen (a title bar's height left for the frame).
QSize fittingSize(const QWidget* window);

// Moves the window, as little as it takes, so that its frame (a title bar
// above its client area, a border around it) lies within the available area
// of its screen: a window placed for a larger screen opens wholly in view.
// A window not placed yet goes to the middle of that area.
void keepOnScreen(QWidget* window);

// The width at which a title bar shows the window's whole title (with the
// application's display name after it): the text in the title font (the
// window's, bold at most) and room for the window's icon and buttons;
// bounded by kSmallScreenClient.
int titleWidth(const QWidget* window);

// Widens the window to titleWidth now, when it is shown and whenever its
// title changes, never narrows it, and keeps it on screen.
void keepTitleWhole(QWidget* window);

} // namespace platform
