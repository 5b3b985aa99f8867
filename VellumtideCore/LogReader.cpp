#include "VellumtideCore/LogReader.hpp"

#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/RolloutParser.hpp"

namespace vt {

namespace {

// What differs between the two formats, as the engine needs it.
struct CodexFormat {
    using State = ParseState;
    static constexpr ToolKind kind = ToolKind::codex;

    static bool update(const std::string& path, State& state) { return RolloutParser::updateState(path, state); }
    static void finish(State& state) { RolloutParser::finishEOF(state); }
    static SessionResult finalize(const State& state, const std::string& path) {
        return RolloutParser::finalize(state, path, ToolKind::codex);
    }
    static std::string sessionId(const State&, const std::string& path) { return Engine::sessionID(path); }
    static void noteFormatHealth(const State& state, FormatHealth::Rows& rows) {
        rows.codex.push_back({state.metaSet, state.sawRequests, state.responseItems});
    }
};

struct ClaudeFormat {
    using State = ClaudeCodeParser::State;
    static constexpr ToolKind kind = ToolKind::claudeCode;

    static bool update(const std::string& path, State& state) { return ClaudeCodeParser::updateState(path, state); }
    static void finish(State& state) { ClaudeCodeParser::finishEOF(state); }
    static SessionResult finalize(const State& state, const std::string& path) {
        return ClaudeCodeParser::finalize(state, path);
    }
    static std::string sessionId(const State& state, const std::string& path) {
        return state.sessionId.value_or(path);
    }
    static void noteFormatHealth(const State& state, FormatHealth::Rows& rows) {
        rows.claude.push_back({int64_t(state.requests.size()), state.assistantWithoutUsage});
    }
};

template <typename Format>
class ReaderOf final : public LogReader {
public:
    explicit ReaderOf(typename Format::State state = {}) : state_(std::move(state)) {}

    ToolKind kind() const override { return Format::kind; }
    std::unique_ptr<LogReader> copy() const override { return std::make_unique<ReaderOf>(state_); }
    void restart() override { state_ = {}; }
    bool update(const std::string& path) override { return Format::update(path, state_); }
    void finish() override { Format::finish(state_); }
    const SessionState& state() const override { return state_; }
    SessionResult finalize(const std::string& path) const override { return Format::finalize(state_, path); }
    std::string sessionId(const std::string& path) const override { return Format::sessionId(state_, path); }
    void noteFormatHealth(FormatHealth::Rows& rows) const override { Format::noteFormatHealth(state_, rows); }

private:
    typename Format::State state_;
};

}  // namespace

std::unique_ptr<LogReader> LogReader::make(ToolKind kind, std::optional<Date> attribCutoff) {
    if (kind == ToolKind::claudeCode) return std::make_unique<ReaderOf<ClaudeFormat>>();
    ParseState state;
    state.attribCutoff = attribCutoff;
    return std::make_unique<ReaderOf<CodexFormat>>(std::move(state));
}

}  // namespace vt
