// What the fuzz targets share: a scratch folder of their own, and a way to stop on a
// finding with a message that says what differed (the tests' field-by-field comparisons of
// sessions and readers say what).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "VellumtideCore/Model.hpp"
#include "tests/core/SessionDifference.hpp"

namespace vt::fuzz {

// Stops the run on a finding; libFuzzer keeps the input that led to it.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// A folder for this process's files, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();

// A number taken from the input itself, so that the fuzzer steers it along with the
// bytes it mutates: 64 bits of FNV-1a over the data.
inline uint64_t digest(std::string_view data) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char byte : data) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

}  // namespace vt::fuzz
