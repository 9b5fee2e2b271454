/*
 * Computes the screen area a window may cover and keeps the window's frame inside it.
 * KitAvailableArea picks the screen, and KitDecorationSize adds the window manager's frame, either
 * measured or assumed on X11 before framing. KitFitFrame clamps that frame rectangle, and
 * KitKeepOnScreen resizes and moves the window by the difference. KitGrowToLayout raises a
 * window's height to what its layout needs and then applies the same fitting.
 */
#include "kit/KitScreenFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect KitAvailableArea(const QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    // For a hidden window, the screen under the centre of its geometry is preferred whenever there
    // is one.
    if (window && !window->isVisible())
        if (QScreen* under = QGuiApplication::screenAt(window->geometry().center()))
            screen = under;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect KitFitFrame(const QRect& frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    // The size is shrunk first and the position clamped after. Example: a frame at x 1800 with
    // width 400 in an area spanning 0..1919 has right 2199, so moveRight(1919) puts x at 1520. The
    // left and top checks run last, so they win if the frame still overflows.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return fitted;
}

QSize KitKnownDecorationSize(const QWidget* window)
{
    if (!window)
        return QSize(0, 0);
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Clamped at 0, so a frame reported smaller than the client gives no negative decoration.
    return QSize(std::max(0, frame.width() - client.width()), std::max(0, frame.height() - client.height()));
}

QSize KitDecorationSize(const QWidget* window)
{
    const QSize known = KitKnownDecorationSize(window);
    // A measured frame wins; (0, 0) means none is known yet, and only then is the assumption used.
    if (!window || !known.isNull())
        return known;
    // A window is first sized and placed before the window manager frames it: without room
    // for the title bar its bottom row of buttons would open below the screen's edge.
    const bool framed = window->isWindow() && !(window->windowFlags() & Qt::FramelessWindowHint) &&
                        window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip &&
                        QGuiApplication::platformName() == QLatin1String("xcb");
    // With the assumed values this is 8 wide (2 × 4) and 40 high (36 + 4).
    return framed ? QSize(2 * kKitAssumedBorder, kKitAssumedTitleBar + kKitAssumedBorder) : QSize(0, 0);
}

QSize KitLargestClientSize(const QWidget* window)
{
    const QRect area = KitAvailableArea(window);
    if (area.isEmpty())
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Never below 1×1, so even a tiny area yields a usable size.
    return (area.size() - KitDecorationSize(window)).expandedTo(QSize(1, 1));
}

void KitKeepOnScreen(QWidget* window)
{
    if (!window)
        return;
    const QRect area = KitAvailableArea(window);
    if (area.isEmpty())
        return;
    const QSize decoration = KitDecorationSize(window);
    // The size is built from the client size plus the decoration, so that an assumed title bar
    // also counts before the window is framed.
    const QRect frame(window->frameGeometry().topLeft(), window->size() + decoration);
    const QRect fitted = KitFitFrame(frame, area);
    if (fitted.size() != frame.size())
        window->resize((fitted.size() - decoration).expandedTo(window->minimumSize()));
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

void KitGrowToLayout(QWidget* window)
{
    QLayout* layout = window ? window->layout() : nullptr;
    // A window never shown nor sized takes the size its layout asks for when it shows.
    if (!layout || (!window->isVisible() && !window->testAttribute(Qt::WA_Resized)))
        return;
    // Activating first brings the layout's size hints up to date for widgets just added.
    layout->activate();
    const int width = window->width();
    const int need =
        std::max(layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height(),
                 layout->totalMinimumSize().height());
    // Only ever grows the window; a taller window keeps its height.
    if (window->height() >= need)
        return;
    window->resize(width, need);
    // A window that is only sized, not shown, keeps its position.
    if (window->isVisible())
        KitKeepOnScreen(window);
}
