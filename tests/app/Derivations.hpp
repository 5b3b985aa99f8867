// Where the dashboard's derivations run in tests and pictures: at once on the calling
// thread, or held until the test lets each one finish, in any order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFuture>
#include <QPromise>

#include "VellumtideApp/DashboardModel.hpp"

namespace vt::test {

inline DerivationRunner runAtOnce() {
    return [](std::function<DashboardDerived()> work) { return QtFuture::makeReadyFuture(work()); };
}

// Keeps every derivation it is given; `finish(i)` runs the i-th one (in the order they
// were started) and hands its result back. Unfinished ones are cancelled at the end.
class HeldDerivations {
public:
    DerivationRunner runner() {
        return [this](std::function<DashboardDerived()> work) {
            auto& held = held_.emplace_back(Held{std::move(work), std::make_unique<QPromise<DashboardDerived>>()});
            held.promise->start();
            return held.promise->future();
        };
    }
    std::size_t started() const { return held_.size(); }
    void finish(std::size_t index) {
        Held& held = held_.at(index);
        held.promise->addResult(held.work());
        held.promise->finish();
    }

private:
    struct Held {
        std::function<DashboardDerived()> work;
        std::unique_ptr<QPromise<DashboardDerived>> promise;
    };
    std::vector<Held> held_;
};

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
