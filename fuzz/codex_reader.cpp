// The Codex rollout reader: whole, in pieces and compressed, one session.
#include <cstddef>
#include <cstdint>

#include "ReadInPieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view log(reinterpret_cast<const char*>(data), size);
    vt::fuzz::readWholeAndInPieces(vt::ToolKind::codex, log);
    vt::fuzz::readCompressed(log);
    return 0;
}
