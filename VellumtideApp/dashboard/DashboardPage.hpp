// The base of the dashboard's pages.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vt {

struct DashboardDerived;

// One page of the dashboard. It lives as long as the window, so what it keeps (a
// scroll position, a column width) survives page switches; it is given the current
// figures whenever they change while it shows, and when it comes to show.
class DashboardPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    virtual void render(const DashboardDerived& derived) = 0;

protected:
    // Fills the page with a column that scrolls up and down, 16 inside the page's edges,
    // its items `spacing` apart, for a page that is longer than the window.
    QVBoxLayout* scrollingColumn(int spacing);
};

}  // namespace vt
