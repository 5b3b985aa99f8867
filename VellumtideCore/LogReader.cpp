#include "VellumtideCore/LogReader.hpp"

#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/RolloutParser.hpp"

namespace vt {

namespace {

// What differs between the two formats, as the engine needs it.
struct CodexFormat {
    using State = ParseState;
    static constexpr ToolKind kind = ToolKind::codex;

    static State fresh(std::optional<Date> attribCutoff) {
        State state;
        state.attribCutoff = attribCutoff;
        return state;
    }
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

    static State fresh(std::optional<Date>) { return {}; }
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

// A reader holds no state until it has read something: a scan meets many empty logs, and a
// state costs about a kilobyte before it holds anything.
template <typename Format>
class ReaderOf final : public LogReader {
    using State = typename Format::State;

public:
    explicit ReaderOf(std::optional<Date> attribCutoff = std::nullopt) : attribCutoff_(attribCutoff) {}

    ToolKind kind() const override { return Format::kind; }
    std::unique_ptr<LogReader> copy() const override {
        auto copied = std::make_unique<ReaderOf>(attribCutoff_);
        if (state_) copied->state_ = std::make_unique<State>(*state_);
        return copied;
    }
    void restart() override {
        state_.reset();
        attribCutoff_.reset();
    }
    bool update(const std::string& path) override {
        if (state_) return Format::update(path, *state_);
        auto fresh = std::make_unique<State>(Format::fresh(attribCutoff_));
        const bool opened = Format::update(path, *fresh);
        if (fresh->bytesConsumed != 0) state_ = std::move(fresh);
        return opened;
    }
    void finish() override {
        if (state_) Format::finish(*state_);
    }
    const SessionState& state() const override { return current(); }
    SessionResult finalize(const std::string& path) const override { return Format::finalize(current(), path); }
    std::string sessionId(const std::string& path) const override { return Format::sessionId(current(), path); }
    void noteFormatHealth(FormatHealth::Rows& rows) const override { Format::noteFormatHealth(current(), rows); }

private:
    const State& current() const {
        static const State nothingRead;
        return state_ ? *state_ : nothingRead;
    }

    std::optional<Date> attribCutoff_;  // for the state made when something is read
    std::unique_ptr<State> state_;
};

}  // namespace

std::unique_ptr<LogReader> LogReader::make(ToolKind kind, std::optional<Date> attribCutoff) {
    if (kind == ToolKind::claudeCode) return std::make_unique<ReaderOf<ClaudeFormat>>();
    return std::make_unique<ReaderOf<CodexFormat>>(attribCutoff);
}

}  // namespace vt
