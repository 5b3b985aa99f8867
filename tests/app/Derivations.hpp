// Where the dashboard's and the project detail's derivations run in tests and pictures:
// at once on the calling thread, or held until the test lets each one finish, in any
// order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFuture>
#include <QPromise>

#include "VellumtideApp/dashboard/DashboardModel.hpp"

namespace vt::test {

template <typename T = DashboardDerived>
BackgroundRunner<T> runAtOnce() {
    return [](std::function<T()> work) { return QtFuture::makeReadyFuture(work()); };
}

// Keeps every derivation it is given; `finish(i)` runs the i-th one (in the order they
// were started) and hands its result back. Unfinished ones are cancelled at the end.
template <typename T>
class Held {
public:
    BackgroundRunner<T> runner() {
        return [this](std::function<T()> work) {
            auto& held = held_.emplace_back(Work{std::move(work), std::make_unique<QPromise<T>>()});
            held.promise->start();
            return held.promise->future();
        };
    }
    std::size_t started() const { return held_.size(); }
    void finish(std::size_t index) {
        Work& held = held_.at(index);
        held.promise->addResult(held.work());
        held.promise->finish();
    }

private:
    struct Work {
        std::function<T()> work;
        std::unique_ptr<QPromise<T>> promise;
    };
    std::vector<Work> held_;
};

using HeldDerivations = Held<DashboardDerived>;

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
