// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

// Keeps a window within the free area of its screen: never larger than that area (its
// content scrolls or wraps instead) and never partly off it, at any scale factor.
inline void fitToScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // Before the first show the frame is not known: leave room for a title bar and borders.
    const QSize frame
        = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(16, 40);
    const QSize room = avail.size() - frame;
    window->setMaximumSize(window->maximumSize().boundedTo(room).expandedTo(QSize(1, 1)));
    window->resize(window->size().boundedTo(room));
    const int w = window->width() + frame.width();
    const int h = window->height() + frame.height();
    const QPoint at(qBound(avail.left(), window->x(), qMax(avail.left(), avail.right() + 1 - w)),
                    qBound(avail.top(), window->y(), qMax(avail.top(), avail.bottom() + 1 - h)));
    window->move(at);
}

// Centres a window over another (or on its screen without one), then keeps it on the screen.
inline void centreAndFit(QWidget *window, const QWidget *over = nullptr)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = over && over->isVisible() ? over->frameGeometry()
                                                 : (screen ? screen->availableGeometry() : QRect());
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    fitToScreen(window);
}
