/*
 * Implements RangedRead, which decodes byte ranges of one log on any thread and folds them into a
 * single LogReader in file order, plus LogReader's two static entry points, which defer to the
 * agent's LogSource. Each read() call decodes its range with no lock held, then stores it in
 * waiting_. A thread that finds no fold under way then folds every ready range that follows the
 * last one folded. The first failure is recorded once, drops every waiting range, and turns later
 * calls into no-ops.
 */
#include "VellumtideCore/LogReader.hpp"

#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/LogSource.hpp"

namespace vt {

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
        // A read that has already failed skips decoding; it returns going, so that only one call
        // ever reports failed.
        if (failed_) return Step::going;
    }
    std::unique_ptr<JsonLines::DecodedRange> range;
    std::optional<std::string> failure;  // none: the range found no file it could open
    try {
        // For a size of 250 and rangeBytes 100 there are 3 ranges, [0,100), [100,200) and
        // [200,250); the last is clipped to the size by the min.
        const uint64_t begin = index * rangeBytes_;
        range = reader_->decodeRange(path_, begin, std::min(begin + rangeBytes_, size_), size_);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // A null range with no exception means the file could not be opened; the text then comes from
    // JsonLines::openFailure.
    if (!range && !failure) failure = JsonLines::openFailure(path_);
    std::unique_lock guard(lock_);
    if (!range) return fail(guard, std::move(*failure));
    // Checked again after decoding, since another thread may have failed meanwhile; this decoded
    // range is then dropped.
    if (failed_) return Step::going;
    waiting_[index] = std::move(range);
    // A range that arrives while another thread folds stays in waiting_ until that thread's loop
    // reaches it.
    if (folding_) return Step::going;  // the thread that folds takes this range when its turn comes
    return foldWhatIsReady(guard);
}

RangedRead::Step RangedRead::foldWhatIsReady(std::unique_lock<std::mutex>& guard) {
    folding_ = true;
    // Folding stops at the first gap: with range 1 ready but range 0 not, nothing folds, and the
    // thread that stores range 0 folds both.
    while (!failed_ && nextToFold_ < waiting_.size() && waiting_[nextToFold_]) {
        std::unique_ptr<JsonLines::DecodedRange> range = std::move(waiting_[nextToFold_]);
        // The lock is released while folding so other threads can store their ranges; folding_
        // keeps them from folding at the same time.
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
    // Finished only when every range has been folded; a gap that remains leaves the read going for
    // a later call.
    return !failed_ && nextToFold_ == waiting_.size() ? Step::finished : Step::going;
}

// The guard parameter only shows that the caller holds lock_. Only the first failure is kept, and
// any later one returns going.
RangedRead::Step RangedRead::fail(std::unique_lock<std::mutex>&, std::string why) {
    if (failed_) return Step::going;
    failed_ = true;
    failure_ = std::move(why);
    for (auto& range : waiting_) range.reset();
    return Step::failed;
}

int64_t LogReader::rulesVersion(ToolKind kind) { return LogSource::of(kind).rulesVersion(); }

std::unique_ptr<LogReader> LogReader::make(ToolKind kind, std::optional<Date> attribCutoff) {
    return LogSource::of(kind).makeReader(attribCutoff);
}

}  // namespace vt
