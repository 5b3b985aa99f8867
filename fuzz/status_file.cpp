// The Claude status file: any bytes give no status or a status of the two fixed windows,
// rolled forward to any moment without breaking.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "FuzzSupport.hpp"
#include "VellumtideCore/ClaudeStatus.hpp"

namespace {

using vt::fuzz::fail;

void checkWindow(const std::optional<vt::RateLimitInfo>& window, int64_t minutes) {
    if (!window) return;
    if (window->windowMinutes != minutes || window->planType || !window->usedPercent) fail("a window of the wrong form");
}

// A window rolled to `now`: untouched before its reset; at or after it, 0 % and, while
// the numbers fit, its next reset after `now`.
void checkRolled(const std::optional<vt::RateLimitInfo>& before, const std::optional<vt::RateLimitInfo>& after,
                 vt::Date now) {
    if (!before || !before->resetsAt || now.epoch < double(*before->resetsAt)) {
        if (after != before) fail("a window changed before its reset");
        return;
    }
    if (!after || after->usedPercent != 0.0 || after->windowMinutes != before->windowMinutes) fail("a reset window");
    const double next = double(*after->resetsAt);
    if (std::fabs(now.epoch) < 1e15 && std::fabs(double(*before->resetsAt)) < 1e15 && !(next > std::trunc(now.epoch)))
        fail("a rolled window resets in the past");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vt::Date observed{1767225600};
    const auto status = vt::ClaudeStatus::parse(bytes, observed);

    // The file read from disk says the same as its bytes.
    const auto file = vt::fuzz::scratchFolder() / vt::ClaudeStatus::fileName;
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    const auto loaded = vt::ClaudeStatus::load(vt::fuzz::scratchFolder());
    if (bool(loaded) != bool(status) || (loaded && (loaded->fiveHour != status->fiveHour || loaded->sevenDay != status->sevenDay)))
        fail("the loaded file and its bytes differ");
    if (!status) return 0;

    if (!status->fiveHour && !status->sevenDay) fail("a status without a window");
    checkWindow(status->fiveHour, 300);
    checkWindow(status->sevenDay, 10080);
    for (const auto& window : {status->fiveHour, status->sevenDay}) {
        if (!window || !window->resetsAt) continue;
        const double reset = double(*window->resetsAt);
        for (const double now : {reset - 0.5, reset, reset + 17999.5, reset + 18000, reset + 1e9, -1e300, 1e300}) {
            const vt::ClaudeStatus current = status->current(vt::Date{now});
            if (current.observedAt != status->observedAt) fail("rolling moved the observation time");
            checkRolled(status->fiveHour, current.fiveHour, vt::Date{now});
            checkRolled(status->sevenDay, current.sevenDay, vt::Date{now});
        }
    }
    return 0;
}
