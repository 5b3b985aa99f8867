#include "VellumtideCore/Diagnostics.hpp"

#include <mutex>

#include "VellumtideCore/Text.hpp"

namespace vt::Diagnostics {

namespace {
struct Sink {
    std::mutex lock;
    Handler handler;
};
Sink& sink() {
    static auto* shared = new Sink;  // never destroyed: workers may report during teardown
    return *shared;
}
}  // namespace

void setHandler(Handler handler) {
    std::lock_guard guard(sink().lock);
    sink().handler = std::move(handler);
}

// A report names paths, and a path may hold a line break, a terminal's escape or a
// right-to-left override: written out, they keep the report one line that reads as written.
void report(Topic topic, std::string_view text) {
    std::lock_guard guard(sink().lock);  // reports are rare: holding the lock keeps them whole
    if (sink().handler) sink().handler(topic, Text::withControlsShown(text));
}

}  // namespace vt::Diagnostics
