#include "VellumtideCore/RecordedResponses.hpp"

#include <algorithm>

namespace vt {

namespace {

// A response whose token count never comes waits for good. Only the newest are looked
// through, so that a log of many of them costs each token count the same.
constexpr std::size_t kMostAwaiting = 64;

// A response taken up takes the token count's time when its record had none.
void dateIfUndated(RequestDelta& request, std::optional<Date> ts) {
    if (!request.ts) request.ts = ts;
}

// Whether every count fits within the room left.
bool fitsWithin(const TokenCounts& usage, const TokenCounts& room) {
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        if (usage.value[i] > room.value[i]) return false;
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

// Where a token count grew by more than the responses it took up, the records stand: each is
// one response's own usage, while the running total may start from another thread's counts
// (in a thread that goes on from one). A response it does not account for waits on: a second
// writer of the thread takes it up later, and one whose token count never came is counted by
// its record alone.
bool RecordedResponses::takeUp(const TokenCounts& grown, std::vector<RequestDelta>& requests,
                               std::optional<Date> ts) {
    if (awaiting_.empty()) return false;
    TokenCounts room = grown;
    bool tookUp = false;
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
