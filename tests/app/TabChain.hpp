// A window's Tab order as the keyboard meets it: the stops found by pressing Tab, whether
// they follow the reading order, and whether each shows that it has the keyboard.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>

namespace vt::test {

// What a stop is called in a failure message.
inline std::string nameOf(const QWidget* widget) {
    const QString name = widget->objectName().isEmpty() ? widget->accessibleName() : widget->objectName();
    return std::string(widget->metaObject()->className()) + " '" + name.toStdString() + "'";
}

// The controls Tab stops at in the shown `window`, from the top once round, found by
// pressing Tab as a user does. Leaves the focus where it started.
inline std::vector<QWidget*> tabStops(QWidget& window) {
    QWidget* const before = window.focusWidget();
    if (before) before->clearFocus();
    std::vector<QWidget*> stops;
    for (;;) {
        QWidget* focused = window.focusWidget();
        QTest::keyClick(focused ? focused : &window, Qt::Key_Tab);
        QWidget* next = window.focusWidget();
        // Back at the first stop, or nowhere to go at all.
        if (!next || (!stops.empty() && next == stops.front()) || stops.size() > 200) break;
        stops.push_back(next);
    }
    if (QWidget* focused = window.focusWidget()) focused->clearFocus();
    if (before) before->setFocus(Qt::OtherFocusReason);
    return stops;
}

// Presses Tab in the shown `window` until the focus reaches `target`; false when it never does.
inline bool tabTo(QWidget& window, const QWidget& target) {
    for (int presses = 0; presses <= 200 && window.focusWidget() != &target; ++presses) {
        QWidget* focused = window.focusWidget();
        QTest::keyClick(focused ? focused : &window, Qt::Key_Tab);
    }
    return window.focusWidget() == &target;
}

// Where `widget` stands in `window`.
inline QRect placeIn(const QWidget& widget, const QWidget& window) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// Whether `later` reads after `earlier`: on the same line (their heights overlap) and to
// its right, or on a line below it.
inline bool readsAfter(const QRect& earlier, const QRect& later) {
    const bool sameLine = later.top() <= earlier.bottom() && earlier.top() <= later.bottom();
    return sameLine ? later.left() > earlier.left() : later.top() > earlier.top();
}

// Every stop shows and can be used; of a group of choices (the segments of a segmented
// control) only the chosen one is a stop; and each stop reads after the one before it.
inline void expectStopsInReadingOrder(const std::vector<QWidget*>& stops, const QWidget& window, const std::string& when) {
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_TRUE(stops[i]->isVisibleTo(&window) && stops[i]->isEnabled()) << when << ": " << nameOf(stops[i]);
        if (const auto* choice = qobject_cast<const QAbstractButton*>(stops[i]); choice && choice->group()) {
            EXPECT_TRUE(choice->isChecked()) << when << ": " << nameOf(stops[i]) << " is not the chosen one";
        }
        if (i == 0) continue;
        EXPECT_TRUE(readsAfter(placeIn(*stops[i - 1], window), placeIn(*stops[i], window)))
            << when << ": " << nameOf(stops[i]) << " comes after " << nameOf(stops[i - 1]);
    }
}

// Every stop draws a mark while the keyboard is on it: the stop looks different with the
// keyboard's focus than without it. Leaves the focus nowhere.
inline void expectStopsShowFocus(const std::vector<QWidget*>& stops, const std::string& when) {
    for (QWidget* stop : stops) {
        stop->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage focused = stop->grab().toImage();
        stop->clearFocus();
        QApplication::processEvents();
        EXPECT_TRUE(focused != stop->grab().toImage()) << when << ": " << nameOf(stop) << " shows no focus";
    }
}

}  // namespace vt::test
