// Sessions whose project, model and first message hold what a window must show as it is:
// markup, a right-to-left override, two spaces, a line break, a tab and Hebrew letters.
#pragma once

#include <array>
#include <vector>

#include "gallery/DashboardData.hpp"

namespace vt::gallery {

inline constexpr std::array kOddNames = {
    "<b>bold</b> &amp;", "rtl-\u202Egnp.exe", "two  spaces", "line\nbreak", "a\ttab",
    "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
};

// One Codex session of each odd name, the latest within the last hour.
inline std::vector<SessionResult> oddlyNamedSessions(Date now) {
    std::vector<SessionResult> sessions;
    for (std::size_t i = 0; i < kOddNames.size(); ++i) {
        const char* name = kOddNames[i];
        const SessionLook look{name, ToolKind::codex, name, name, int64_t(3'000'000 - i * 200'000), 0.2 + 0.1 * double(i)};
        sessions.push_back(session(look, 200 + i, now));
    }
    return sessions;
}

}  // namespace vt::gallery
