// A log read whole and the same log read in pieces must give the same session: a live log
// is read whenever the agent has written some of it, so its reads end anywhere, between
// two records or inside one.
#pragma once

#include <string_view>

#include "VellumtideCore/Model.hpp"

namespace vt::fuzz {

// Reads the log whole, then again in ranges of a length taken from the log (as a long log
// is read on several threads), and in the three pieces that two cut points taken from the
// log make, appended one by one and read from the whole file up to each cut, and stops on
// any difference: in the session, its malformed lines, the bytes read, whether it is usable
// and its id; before and after the unterminated last line is applied.
void readWholeAndInPieces(ToolKind kind, std::string_view log);

// Reads the log whole, and as Codex's compressed copy of it, and stops on any difference;
// then reads the raw bytes as if they were a compressed rollout, which must end in
// nothing worse than an unusable session.
void readCompressed(std::string_view log);

}  // namespace vt::fuzz
