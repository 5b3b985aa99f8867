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
    page->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    return column;
}

}  // namespace vt
