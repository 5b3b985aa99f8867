#include "VellumtideApp/state/Background.hpp"

namespace vt {

Background::Lane::Lane() { pool_.setMaxThreadCount(1); }

Background::Lane::~Lane() { pool_.waitForDone(); }

Background::Runner Background::Lane::runner() {
    // One thread, and a queue that keeps the order of jobs of one priority.
    return [this](std::function<void()> job) { pool_.start(std::move(job)); };
}

void Background::Lane::waitForQueued() { pool_.waitForDone(); }

Background::Runner Background::userInitiated() {
    return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job), 1); };
}

}  // namespace vt
