// The responses of a Codex thread that their own records counted, and the token counts that
// take them up. Codex writes two accounts of one response: a "token_usage_record" when the
// response comes, and later a token count whose running total grew by it. The response must
// count once, whichever of the two the log holds, and whatever order two writers of a thread
// leave them in.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

// A plain value: a copy of a parse state carries its own. A response that a token count takes
// up or settles takes the token count's time `ts` when its record had none.
class RecordedResponses {
public:
    // Counts a recorded response that will make request `request`, once by its id; a record
    // without an id counts each time it is met. False when its id was counted before.
    bool count(std::optional<std::string_view> id, std::size_t request, const TokenCounts& usage);

    // A token count that repeats the previous running total follows responses it leaves out
    // (a compaction's, in some releases): every waiting response is settled, counted by its
    // record alone.
    void settle(std::vector<RequestDelta>& requests, std::optional<Date> ts);

    // Takes up the waiting responses that a token count accounts for: first the one its own
    // usage (`last`, when the count tells it) names, then those its running total's growth
    // `grown` holds, oldest first. False when it took up none: the token count then counts a
    // response of its own.
    bool takeUp(const TokenCounts& grown, const std::optional<TokenCounts>& last, std::vector<RequestDelta>& requests,
                std::optional<Date> ts);

    // What the records counted beyond what the running totals of the token counts that took
    // them up grew by: a response whose token count never came, or whose token count left it
    // out. The session counts it besides the running totals.
    const UsageTotals& beyondCounts() const { return beyondCounts_; }

private:
    struct Awaited {
        std::size_t request = 0;  // its request in the parse state's requests
        TokenCounts usage;
    };

    std::optional<std::size_t> nearestTo(const TokenCounts& usage) const;
    void takeUpAt(std::size_t index, TokenCounts& room, std::vector<RequestDelta>& requests, std::optional<Date> ts);

    Text::Set counted_;              // ids of the responses counted
    std::vector<Awaited> awaiting_;  // counted, and taken up by no token count yet; oldest first
    UsageTotals beyondCounts_;
};

}  // namespace vt
