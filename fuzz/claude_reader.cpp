// The Claude Code transcript reader: whole and in pieces, one session.
#include <cstddef>
#include <cstdint>

#include "ReadInPieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    vt::fuzz::readWholeAndInPieces(vt::ToolKind::claudeCode, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
