// Whole-file reads and writes for tests, and the real logs of the read-only test corpus.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

namespace vt::test {

// The file's bytes; "" when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's bytes, creating missing parent folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;  // a folder that cannot be made shows as a file that is not there
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void appendFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The bytes compressed as one zstd frame, as Codex compresses a cold rollout.
inline std::string zstdCompressed(const std::string& bytes, int level = 3) {
    std::string packed(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(packed.data(), packed.size(), bytes.data(), bytes.size(), level);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    packed.resize(ZSTD_isError(size) ? 0 : size);
    return packed;
}

// A reproducer kept in tests/data, named for the fault it shows.
inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(VT_SOURCE_DIR) / "tests" / "data" / name;
}

// The folder of one agent's real logs ("codex" or "claude") in the read-only corpus.
inline std::filesystem::path realLogFolder(const std::string& agent) {
    return std::filesystem::path(VT_REAL_CORPUS) / agent;
}

// Every log (".jsonl", or the files whose names end in `suffix`) below that folder,
// sorted; none when the folder is absent.
inline std::vector<std::filesystem::path> realLogs(const std::string& agent, const std::string& suffix = ".jsonl") {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(realLogFolder(agent), error), end;
         !error && entry != end; entry.increment(error))
        if (entry->is_regular_file() && entry->path().filename().string().ends_with(suffix))
            files.push_back(entry->path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vt::test

// Skips the running test, with a message, when the corpus holds no logs of the agent.
#define VT_SKIP_WITHOUT_REAL_LOGS(agent)                                                       \
    if (!std::filesystem::is_directory(vt::test::realLogFolder(agent)))                       \
    GTEST_SKIP() << "no real " << (agent) << " logs at " << vt::test::realLogFolder(agent)
