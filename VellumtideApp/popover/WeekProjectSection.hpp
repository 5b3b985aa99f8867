// The popover's list of the week's top projects.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <QWidget>

#include "VellumtideApp/popover/PopoverModel.hpp"

class QAbstractButton;

namespace vt {

class ElidedLabel;

// The total of the shown cycle or week and a bar for each of its five biggest projects.
// Its widgets live as long as the section: a publish fills them and shows those it needs,
// so the rows keep their place in the Tab order (after the scope segments, before the
// footer) and a row the keyboard stands on keeps the focus.
class WeekProjectSection : public QWidget {
    Q_OBJECT

public:
    explicit WeekProjectSection(QWidget* parent = nullptr);

    void setContent(const PopoverContent::Projects& projects);

signals:
    void projectChosen(const std::string& name, const ProjectRules::Scope& scope);

private:
    QWidget* heading_;
    ElidedLabel* scopeLabel_;
    ElidedLabel* total_;
    ElidedLabel* none_;
    std::array<QAbstractButton*, ProjectRules::shownRows> bars_{};
    std::optional<ProjectRules::Scope> scope_;
};

}  // namespace vt
