// One log's parse state together with the reader of its format: how the scan engine works
// with Codex rollout logs and Claude Code transcripts alike, without a branch per agent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/FormatHealth.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/SessionState.hpp"

namespace vt {

namespace JsonLines {
struct DecodedRange;
}

class LogReader {
public:
    // A fresh state for a log of the agent. A Codex state gives no attribution to the
    // requests before `attribCutoff`.
    static std::unique_ptr<LogReader> make(ToolKind kind, std::optional<Date> attribCutoff = std::nullopt);
    // The version of the rules by which the agent's reader reads its logs (see the readers).
    static int64_t rulesVersion(ToolKind kind);
    virtual ~LogReader() = default;

    virtual ToolKind kind() const = 0;
    virtual std::unique_ptr<LogReader> copy() const = 0;
    // Forgets everything read, to read the file again from its start (the cut-off too).
    virtual void restart() = 0;

    // Reads what was appended since the state's position, up to the file's first `end`
    // bytes: the size a look at the file found, so that the state holds the file as that
    // look describes it even while it grows (a compressed log, which can only be read
    // whole, is read to its end). False, with the state untouched, when the file cannot be
    // opened. May throw (out of memory); the state is then unknown.
    virtual bool update(const std::string& path, uint64_t end) = 0;
    // The same, to the file's end.
    bool update(const std::string& path) { return update(path, UINT64_MAX); }
    // Applies the unterminated last line, for good, read again from the log at `path` (the
    // path of the reads).
    virtual void finish(const std::string& path) = 0;

    // Reading a long log on several threads (see RangedRead). Whether the log can be read so:
    // a compressed one can only be read as a stream.
    virtual bool readsInRanges(const std::string& path) const = 0;
    // The lines that start in [begin, end) of the log's first `size` bytes, decoded on any
    // thread; the state is not touched. None when the file cannot be opened.
    virtual std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin,
                                                                 uint64_t end, uint64_t size) const = 0;
    // Folds the next range of the log into a state that has read nothing before the first.
    // May throw (out of memory); the state is then unknown.
    virtual void foldRange(JsonLines::DecodedRange& range) = 0;

    virtual const SessionState& state() const = 0;
    bool usable() const { return state().usable(); }
    // The session as read so far; the state is not changed.
    virtual SessionResult finalize(const std::string& path) const = 0;
    // The id the snapshot gives the session.
    virtual std::string sessionId(const std::string& path) const = 0;
    // Adds the state's row to the counters that tell whether the log format drifted.
    virtual void noteFormatHealth(FormatHealth::Rows& rows) const = 0;
};

// A log read from its start by several threads. Its first `size` bytes are cut into ranges
// of `rangeBytes`; each range's lines are decoded by whichever thread takes it, in any order,
// and folded into the reader's state in file order as soon as the ranges before it are. The
// state then holds exactly what one read of those bytes gives.
class RangedRead {
public:
    enum class Step {
        going,     // the range was decoded; the read goes on
        finished,  // this call folded the last range: the reader holds the whole read
        failed,    // this call met the read's first failure (see failure()); nothing more is read
    };

    RangedRead(std::unique_ptr<LogReader> reader, std::string path, uint64_t size, uint64_t rangeBytes);
    ~RangedRead();
    RangedRead(const RangedRead&) = delete;
    RangedRead& operator=(const RangedRead&) = delete;

    std::size_t ranges() const { return waiting_.size(); }
    // Decodes range `index` and folds every range whose turn has come. Each range once, from
    // any thread. Never throws.
    Step read(std::size_t index);

    // Once a call of read() said `finished`.
    std::unique_ptr<LogReader> takeReader() { return std::move(reader_); }
    // Once a call of read() said `failed`.
    const std::string& failure() const { return failure_; }

private:
    Step foldWhatIsReady(std::unique_lock<std::mutex>& guard);
    Step fail(std::unique_lock<std::mutex>& guard, std::string why);

    std::unique_ptr<LogReader> reader_;
    const std::string path_;
    const uint64_t size_;
    const uint64_t rangeBytes_;

    std::mutex lock_;  // guards what follows
    std::vector<std::unique_ptr<JsonLines::DecodedRange>> waiting_;  // decoded, not yet folded
    std::size_t nextToFold_ = 0;
    bool folding_ = false;  // one thread folds at a time, in file order
    bool failed_ = false;
    std::string failure_;
};

}  // namespace vt
