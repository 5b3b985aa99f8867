// What the fuzz targets share: a scratch folder of their own, a way to stop on a finding
// with a message that says what differed, and a field-by-field comparison of two sessions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "VellumtideCore/Model.hpp"

namespace vt::fuzz {

// Stops the run on a finding; libFuzzer keeps the input that led to it.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// A folder for this process's files, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();

// The first field in which two sessions differ, "" when they are the same.
std::string difference(const SessionResult& a, const SessionResult& b);

// A number taken from the input itself, so that the fuzzer steers it along with the
// bytes it mutates: 64 bits of FNV-1a over the data.
inline uint64_t digest(std::string_view data) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char byte : data) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

}  // namespace vt::fuzz
