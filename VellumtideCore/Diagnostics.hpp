// Short notes about failures the core absorbs (a cache it cannot open, a log it had to
// skip), for whoever wants to see them: the application passes them to its log, quiet
// unless switched on. Without a handler the core stays silent.
#pragma once

#include <functional>
#include <string_view>

namespace vt::Diagnostics {

enum class Topic {
    cache,  // the parse cache
    logs,   // the agents' session logs
    hook,   // Claude Code's status-line hook
};

using Handler = std::function<void(Topic topic, std::string_view text)>;

// Replaces the handler (none: silent). Safe to call from any thread.
void setHandler(Handler handler);
// Passes the note to the handler, if one is set, as one line with what would hide in it
// written out (Text::withControlsShown). Safe to call from any thread.
void report(Topic topic, std::string_view text);

}  // namespace vt::Diagnostics
