// One log's parse state together with the reader of its format: how the scan engine works
// with Codex rollout logs and Claude Code transcripts alike, without a branch per agent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/SessionState.hpp"

namespace vt {

class LogReader {
public:
    // A fresh state for a log of the agent. A Codex state gives no attribution to the
    // requests before `attribCutoff`.
    static std::unique_ptr<LogReader> make(ToolKind kind, std::optional<Date> attribCutoff = std::nullopt);
    virtual ~LogReader() = default;

    virtual ToolKind kind() const = 0;
    virtual std::unique_ptr<LogReader> copy() const = 0;
    // Forgets everything read, to read the file again from its start (the cut-off too).
    virtual void restart() = 0;

    // Reads what was appended since the state's position. False, with the state untouched,
    // when the file cannot be opened. May throw (out of memory); the state is then unknown.
    virtual bool update(const std::string& path) = 0;
    // Applies the unterminated last line, for good.
    virtual void finish() = 0;

    virtual const SessionState& state() const = 0;
    bool usable() const { return state().usable(); }
    // The session as read so far; the state is not changed.
    virtual SessionResult finalize(const std::string& path) const = 0;
    // The id the snapshot gives the session.
    virtual std::string sessionId(const std::string& path) const = 0;
    // Adds the state's row to the counters that tell whether the log format drifted.
    virtual void noteFormatHealth(FormatHealth::Rows& rows) const = 0;
};

}  // namespace vt
