// The parse-cache record: whatever text is read as a record is written back so that it
// reads again as the same record, and its session never breaks the program.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "VellumtideCore/FileCacheStore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using vt::CachedFile;
    using vt::fuzz::fail;
    const auto first = CachedFile::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first) return 0;
    const auto written = first->encode();
    if (!written) fail("a record that was read cannot be written");
    const auto second = CachedFile::decode(*written);
    if (!second) fail("a written record cannot be read: " + *written);
    if (second->encode() != written) fail("a record reads back other than it was written: " + *written);
    if (const std::string what = vt::test::sessionDifference(first->toSessionResult(), second->toSessionResult()); !what.empty())
        fail("the session of a record changed on the way through the cache: " + what);
    return 0;
}
