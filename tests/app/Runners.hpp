// Where tests and pictures run the work the application hands off the main thread: at
// once on the calling thread, or held until the test lets each job run, in any order.
// Either way the result reaches the main thread through its event loop, as in the
// application.
#pragma once

#include <functional>
#include <vector>

#include "VellumtideApp/state/Background.hpp"

namespace vt::test {

inline Background::Runner runAtOnce() {
    return [](std::function<void()> job) { job(); };
}

// Keeps every job it is given; `finish(i)` runs the i-th one (in the order they were
// given). Unfinished ones are dropped at the end.
class Held {
public:
    Background::Runner runner() {
        return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    }
    std::size_t started() const { return jobs_.size(); }
    void finish(std::size_t index) { jobs_.at(index)(); }

private:
    std::vector<std::function<void()>> jobs_;
};

}  // namespace vt::test
