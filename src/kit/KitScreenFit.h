// Keeping windows inside the screen: every window is placed in the available area of its
// screen (without the panels and docks of the desktop), and one that is larger than that area
// shrinks to it rather than leave its buttons where nobody can reach them.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The available area of the screen the window is on (else of the screen under the window's
// centre, else of the main screen); an empty rectangle without any screen.
QRect KitAvailableArea(const QWidget* window);

// The frame moved, and shrunk where it is larger, so that it lies inside the area. An empty
// area changes nothing.
QRect KitFitFrame(const QRect& frame, const QRect& area);

// Room kept for a window manager's title bar and borders while they are not known yet (before
// the window manager has framed the window): a usual title bar and thin borders.
constexpr int kKitAssumedTitleBar = 36;
constexpr int kKitAssumedBorder = 4;

// The window's decorations (title bar, borders) added to a client size. Before a window manager
// has framed the window (and where one may, on X11) the room kept for them above; none where
// windows get no frame (the offscreen platform, a frameless window).
QSize KitDecorationSize(const QWidget* window);

// The decorations the window manager has put around the window, (0, 0) while none are known.
QSize KitKnownDecorationSize(const QWidget* window);

// The largest client size whose frame fits the window's screen.
QSize KitLargestClientSize(const QWidget* window);

// Moves the window inside its screen's available area, shrinking it where it is too large.
void KitKeepOnScreen(QWidget* window);

// Makes a shown (or sized) window as tall as its layout needs at its present width, wrapped
// labels included, when it is shorter; kept on its screen. Qt leaves a window its size when a line appears in
// it: the line would be clipped.
void KitGrowToLayout(QWidget* window);
