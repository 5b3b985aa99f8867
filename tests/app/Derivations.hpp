// What the dashboard's tests and pictures hand in: where its derivations run (at once
// or when the test says) and the save dialog's answers.
#pragma once

#include <optional>
#include <vector>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "app/Runners.hpp"

namespace vt::test {

// The save dialog's answers: the path to give (none: the user cancels) and what was asked.
class FakeFileDialogs final : public FileDialogs {
public:
    std::optional<QString> answer;
    std::vector<QString> proposedNames;
    std::vector<QString> filters;

    std::optional<QString> saveFileName(const QString& proposedName, const QString& filter) override {
        proposedNames.push_back(proposedName);
        filters.push_back(filter);
        return answer;
    }
};

}  // namespace vt::test
