// The popover's list of the week's top projects.
#pragma once

#include <string>

#include <QWidget>

#include "VellumtideApp/popover/PopoverModel.hpp"

class QVBoxLayout;

namespace vt {

// The total of the shown cycle or week and a bar for each of its five biggest projects.
class WeekProjectSection : public QWidget {
    Q_OBJECT

public:
    explicit WeekProjectSection(QWidget* parent = nullptr);

    void setContent(const PopoverContent::Projects& projects);

signals:
    void projectChosen(const std::string& name, const ProjectRules::Scope& scope);

private:
    QVBoxLayout* rows_;
};

}  // namespace vt
