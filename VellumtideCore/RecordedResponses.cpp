#include "VellumtideCore/RecordedResponses.hpp"

#include <algorithm>

namespace vt {

namespace {

// How many tokens the two accounts of one response may differ by in each count. As an agent's
// format drifts, one account may hold a token or two that the other leaves out (a cached
// input token, a reasoning token). Two different responses of a thread differ in some count
// by what the context grew by between them, a whole item: in real rollouts never by less than
// 84 tokens, even with contexts of 129,000 tokens. So the slack is a few tokens, the same at
// every size: a fraction of the count would span several responses in a long context.
constexpr int64_t kSlackTokens = 8;

// A response whose token count never comes waits for good. Only the newest are looked
// through, so that a log of many of them costs each token count the same.
constexpr std::size_t kMostAwaiting = 64;

// How far two accounts of a response are apart: the largest difference of one count.
uint64_t distance(const TokenCounts& a, const TokenCounts& b) {
    uint64_t farthest = 0;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        const int64_t x = a.value[i], y = b.value[i];
        farthest = std::max(farthest, x >= y ? uint64_t(x) - uint64_t(y) : uint64_t(y) - uint64_t(x));
    }
    return farthest;
}

// A response taken up takes the token count's time when its record had none.
void dateIfUndated(RequestDelta& request, std::optional<Date> ts) {
    if (!request.ts) request.ts = ts;
}

// Whether every count fits within the room left, give or take the slack.
bool fitsWithin(const TokenCounts& usage, const TokenCounts& room) {
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        if (subtractSaturating(usage.value[i], room.value[i]) > kSlackTokens) return false;
    return true;
}

}  // namespace

bool RecordedResponses::count(std::optional<std::string_view> id, std::size_t request, const TokenCounts& usage) {
    if (id && !counted_.emplace(*id).second) return false;
    awaiting_.push_back({request, usage});
    if (awaiting_.size() > kMostAwaiting) awaiting_.erase(awaiting_.begin());
    beyondCounts_.add(usage);
    return true;
}

void RecordedResponses::settle(std::vector<RequestDelta>& requests, std::optional<Date> ts) {
    for (const Awaited& response : awaiting_) dateIfUndated(requests[response.request], ts);
    awaiting_.clear();
}

// Where the two accounts of a response disagree, its record stands: the running total
// is absorbed, and the record's figures count. Where a token count grew by more than the
// responses it took up, the records stand too: each is one response's own usage, while the
// running total may start from another thread's counts (in a thread that goes on from one).
// A response it does not account for waits on: a second writer of the thread takes it up
// later, and one whose token count never came is counted by its record alone.
bool RecordedResponses::takeUp(const TokenCounts& grown, const std::optional<TokenCounts>& last,
                               std::vector<RequestDelta>& requests, std::optional<Date> ts) {
    if (awaiting_.empty()) return false;
    TokenCounts room = grown;
    bool tookUp = false;
    // The count's own response, by its usage: with two writers of a thread, a running total
    // may have grown by another response than its own.
    if (const std::optional<std::size_t> own = last ? nearestTo(*last) : std::nullopt) {
        takeUpAt(*own, room, requests, ts);
        tookUp = true;
    }
    for (std::size_t i = 0; i < awaiting_.size();) {
        if (!fitsWithin(awaiting_[i].usage, room)) {
            ++i;
            continue;
        }
        takeUpAt(i, room, requests, ts);
        tookUp = true;
    }
    if (!tookUp) return false;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        int64_t& beyond = beyondCounts_.at(TokenKey(i));
        beyond = subtractSaturating(beyond, grown.value[i]);
    }
    return true;
}

// The waiting response whose record is nearest to a usage, within the slack; the oldest of
// equally near ones.
std::optional<std::size_t> RecordedResponses::nearestTo(const TokenCounts& usage) const {
    std::optional<std::size_t> nearest;
    uint64_t nearestDistance = uint64_t(kSlackTokens) + 1;
    for (std::size_t i = 0; i < awaiting_.size(); ++i)
        if (const uint64_t apart = distance(awaiting_[i].usage, usage); apart < nearestDistance) {
            nearest = i;
            nearestDistance = apart;
        }
    return nearest;
}

// A response taken up leaves the room its record used.
void RecordedResponses::takeUpAt(std::size_t index, TokenCounts& room, std::vector<RequestDelta>& requests,
                                 std::optional<Date> ts) {
    const Awaited& response = awaiting_[index];
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        room.value[i] = std::max<int64_t>(0, subtractSaturating(room.value[i], response.usage.value[i]));
    dateIfUndated(requests[response.request], ts);
    awaiting_.erase(awaiting_.begin() + std::ptrdiff_t(index));
}

}  // namespace vt
