#include "VellumtideCore/LogReader.hpp"

#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/JsonLines.hpp"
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
    static bool readsInRanges(const std::string& path) { return !RolloutParser::isCompressed(path); }
    static std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                                uint64_t size) {
        return RolloutParser::decodeRange(path, begin, end, size);
    }
    static void foldRange(JsonLines::DecodedRange& range, State& state) { RolloutParser::foldRange(range, state); }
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
    static bool readsInRanges(const std::string&) { return true; }
    static std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                                uint64_t size) {
        return ClaudeCodeParser::decodeRange(path, begin, end, size);
    }
    static void foldRange(JsonLines::DecodedRange& range, State& state) { ClaudeCodeParser::foldRange(range, state); }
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
    bool readsInRanges(const std::string& path) const override { return Format::readsInRanges(path); }
    std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                         uint64_t size) const override {
        return Format::decodeRange(path, begin, end, size);
    }
    void foldRange(JsonLines::DecodedRange& range) override {
        if (!state_) state_ = std::make_unique<State>(Format::fresh(attribCutoff_));
        Format::foldRange(range, *state_);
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

// ---------------------------------------------------------------------------------------
// A log read in ranges

RangedRead::RangedRead(std::unique_ptr<LogReader> reader, std::string path, uint64_t size, uint64_t rangeBytes)
    : reader_(std::move(reader)),
      path_(std::move(path)),
      size_(size),
      rangeBytes_(std::max<uint64_t>(rangeBytes, 1)),
      waiting_(std::size_t((size + rangeBytes_ - 1) / rangeBytes_)) {}

RangedRead::~RangedRead() = default;

RangedRead::Step RangedRead::read(std::size_t index) {
    {
        std::lock_guard guard(lock_);
        if (failed_) return Step::going;
    }
    std::unique_ptr<JsonLines::DecodedRange> range;
    std::string failure = "the log could not be opened";
    try {
        const uint64_t begin = index * rangeBytes_;
        range = reader_->decodeRange(path_, begin, std::min(begin + rangeBytes_, size_), size_);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    std::unique_lock guard(lock_);
    if (!range) return fail(guard, failure);
    if (failed_) return Step::going;
    waiting_[index] = std::move(range);
    if (folding_) return Step::going;  // the thread that folds takes this range when its turn comes
    return foldWhatIsReady(guard);
}

RangedRead::Step RangedRead::foldWhatIsReady(std::unique_lock<std::mutex>& guard) {
    folding_ = true;
    while (!failed_ && nextToFold_ < waiting_.size() && waiting_[nextToFold_]) {
        std::unique_ptr<JsonLines::DecodedRange> range = std::move(waiting_[nextToFold_]);
        guard.unlock();
        std::optional<std::string> failure;
        try {
            reader_->foldRange(*range);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown failure";
        }
        range.reset();  // its memory goes back before the next range is folded
        guard.lock();
        if (failure) {
            folding_ = false;
            return fail(guard, std::move(*failure));
        }
        ++nextToFold_;
    }
    folding_ = false;
    return !failed_ && nextToFold_ == waiting_.size() ? Step::finished : Step::going;
}

RangedRead::Step RangedRead::fail(std::unique_lock<std::mutex>&, std::string why) {
    if (failed_) return Step::going;
    failed_ = true;
    failure_ = std::move(why);
    for (auto& range : waiting_) range.reset();
    return Step::failed;
}

int64_t LogReader::rulesVersion(ToolKind kind) {
    return kind == ToolKind::claudeCode ? ClaudeCodeParser::kRulesVersion : RolloutParser::kRulesVersion;
}

std::unique_ptr<LogReader> LogReader::make(ToolKind kind, std::optional<Date> attribCutoff) {
    if (kind == ToolKind::claudeCode) return std::make_unique<ReaderOf<ClaudeFormat>>();
    return std::make_unique<ReaderOf<CodexFormat>>(attribCutoff);
}

}  // namespace vt
