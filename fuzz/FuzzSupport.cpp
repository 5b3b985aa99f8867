/*
 * Gives the fuzz process one scratch folder, made by mkdtemp on first use and removed with
 * everything in it at exit; if it cannot be made, the run stops as a finding.
 */
#include "FuzzSupport.hpp"

#include <unistd.h>

#include <system_error>

namespace vt::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path makeScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "vt-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then names the folder it made.
    if (!::mkdtemp(pattern.data())) fail("no scratch folder: " + std::error_code(errno, std::generic_category()).message());
    return pattern;
}

void removeScratchFolder() {
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
}

}  // namespace

const fs::path& scratchFolder() {
    // A function-local static, so the folder is made and its removal registered only once, on the
    // first call.
    static const fs::path folder = [] {
        fs::path made = makeScratchFolder();
        std::atexit(removeScratchFolder);
        return made;
    }();
    return folder;
}

}  // namespace vt::fuzz
