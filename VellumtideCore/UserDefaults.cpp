#include "VellumtideCore/UserDefaults.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt {

namespace fs = std::filesystem;

namespace {

// The store holds a few settings: anything near these limits was not written by us.
constexpr uint64_t kMostBytes = 4 << 20;
// Arrays and objects nest no deeper than this, the store's own object counted: copying
// and writing JSON recurse once per level, and the written file indents every level.
constexpr std::size_t kMostDepth = 32;

uint64_t nextStamp() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

// The whole file as text, or none when it cannot be read.
std::optional<std::string> readFile(const fs::path& file) {
    try {
        return Files::read(file, kMostBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The deepest nesting of arrays and objects in JSON text, counted on its brackets outside
// strings, so that a file nested too deep is turned away before it is parsed.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Whether a value nests no deeper than `limit` arrays and objects, found without recursion.
bool nestsWithin(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending = {{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return false;
        for (const nlohmann::json& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

// A reader sees either the old or the new content, never a part of it. A failed write
// (no room, no memory for the text) keeps the old file; the values live on in memory.
void writeAtomically(const fs::path& file, const nlohmann::json& values) {
    try {
        const std::string text = values.dump(2) + "\n";
        Files::createPrivateFolder(file.parent_path());
        Files::writeAtomically(file, text);
    } catch (const std::exception&) {
    }
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)), stamp_(nextStamp()) { load(); }

UserDefaults& UserDefaults::standard() {
    static auto* store = [] {  // lives until the process ends
        const fs::path file = defaultPath();
        // An earlier version, or the user, may have left the settings open to everyone:
        // private from the start, as the data folder is, not only after the next write.
        Files::restrictPermissions(file.parent_path(), 0700);
        std::error_code error;
        if (fs::is_regular_file(file, error)) Files::restrictPermissions(file, 0600);
        return new UserDefaults(file);
    }();
    return *store;
}

fs::path UserDefaults::defaultPath() { return fs::path(Paths::configDirectory()) / "Vellumtide" / "defaults.json"; }

void UserDefaults::load() {
    std::error_code error;
    if (fs::symlink_status(file_, error).type() == fs::file_type::not_found) return;
    if (std::optional<std::string> text = readFile(file_); text && nestingDepth(*text) <= kMostDepth) {
        nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    setAside_ = Files::moveAside(file_);
    // If the bad file cannot be moved, keep it untouched and work from memory only.
    persistent_ = setAside_.has_value();
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    std::optional<nlohmann::json> found = value(key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    std::optional<nlohmann::json> found = value(key);
    if (!found || !found->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const nlohmann::json& item : *found) {
        if (!item.is_string()) return std::nullopt;
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

bool UserDefaults::set(const std::string& key, const nlohmann::json& value) {
    try {
        // Refuse what could not be saved or read back, before anything changes.
        if (!nestsWithin(value, kMostDepth - 1)) return false;
        (void)nlohmann::json(key).dump();
        (void)value.dump();
        nlohmann::json copy = value;
        std::lock_guard guard(lock_);
        values_[key] = std::move(copy);
        stamp_ = nextStamp();
        save();
        return true;
    } catch (const std::exception&) {  // text that is not UTF-8; no memory
        return false;
    }
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    if (values_.erase(key) == 0) return;
    stamp_ = nextStamp();
    save();
}

uint64_t UserDefaults::stamp() const {
    std::lock_guard guard(lock_);
    return stamp_;
}

void UserDefaults::save() const {
    if (persistent_) writeAtomically(file_, values_);
}

}  // namespace vt
