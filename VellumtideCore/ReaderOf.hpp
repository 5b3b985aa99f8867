// The reader of one log format, made from what differs between the formats. A `Format` gives
// its parse state type `State`, its `kind`, and how to make a fresh state, update, finish,
// read in ranges, finalize, name the session and count the format's health; see the
// agents' log sources.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VellumtideCore/LogReader.hpp"

namespace vt {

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
    using LogReader::update;
    bool update(const std::string& path, uint64_t end) override {
        if (state_) return Format::update(path, end, *state_);
        auto fresh = std::make_unique<State>(Format::fresh(attribCutoff_));
        const bool opened = Format::update(path, end, *fresh);
        if (fresh->bytesConsumed != 0) state_ = std::move(fresh);
        return opened;
    }
    void finish(const std::string& path) override {
        if (state_) Format::finish(path, *state_);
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

}  // namespace vt
