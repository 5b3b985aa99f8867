// What a scan tells of logs the user cannot read, as the dashboard's and the popover's
// pictures show it.
#pragma once

#include "VellumtideCore/Engine.hpp"

namespace vt::gallery {

// Two folders of logs, the first a Claude Code project folder with a long name, and one
// Codex log, all kept from the user.
inline void withUnreadableLogs(Engine::Snapshot::Data& data) {
    data.unreadableFolders = {
        2, "/home/someone/.claude/projects/-home-someone-work-clients-harbor-authority-tide-tables-dashboard-rewrite",
        "Permission denied"};
    data.unreadableLogs = {
        1, "/home/someone/.codex/sessions/2026/06/14/rollout-2026-06-14T09-12-44-01a275c4-8e1b-73e3-b542.jsonl",
        "Permission denied"};
}

// A folder and a log whose names hold what must show as it is: a right-to-left override,
// two spaces, a line break and a tab, and Hebrew letters.
inline void withOddlyNamedUnreadableLogs(Engine::Snapshot::Data& data) {
    data.unreadableFolders = {1, "/home/someone/.claude/projects/rtl-\u202Egnp.exe  two spaces\nand a line",
                              "Permission denied"};
    data.unreadableLogs = {
        1, "/home/someone/.codex/sessions/\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/rollout\t1.jsonl",
        "Permission denied"};
}

}  // namespace vt::gallery
