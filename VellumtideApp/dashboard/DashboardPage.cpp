#include "VellumtideApp/dashboard/DashboardPage.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vt {

QVBoxLayout* DashboardPage::scrollingColumn(int spacing) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own, where it could show no mark: the keys that scroll reach it
    // from the controls inside, and Tab scrolls to each control it reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    page->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    return column;
}

}  // namespace vt
