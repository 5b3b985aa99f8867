// The popover's header.
#pragma once

#include <QWidget>

#include "VellumtideApp/popover/PopoverModel.hpp"

class QLabel;
class QVBoxLayout;

namespace vt {

class BudgetRing;
class ElidedLabel;

// The ring beside the limit lines, the Claude offer, the budget and today's cost.
class HeaderSection : public QWidget {
    Q_OBJECT

public:
    // `width`: the header's fixed width, which the limit lines wrap within.
    explicit HeaderSection(int width, QWidget* parent = nullptr);

    void setContent(const PopoverContent::Header& header);

signals:
    void connectClaudeRequested();

private:
    int columnWidth_;
    BudgetRing* ring_;
    QVBoxLayout* column_;
    QWidget* block_ = nullptr;  // the limit block, made anew for every publish
    QLabel* claudeLink_;
    ElidedLabel* budget_;
    ElidedLabel* cost_;
};

}  // namespace vt
