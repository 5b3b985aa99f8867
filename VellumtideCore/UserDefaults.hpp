// A small persistent key-value store for the program's own settings, kept as one JSON
// object in a file. The file is read once, when the store is made, and written again
// (atomically: a temporary file renamed over it) after every change. A file that cannot
// be read, is not a regular file, is larger or nested deeper than such a store gets, or is
// not a JSON object is moved aside under another name, never overwritten, and the store
// starts empty. All operations are safe to call from any thread; none throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

class UserDefaults {
public:
    // Opens the store kept in `file`; the folder is created on the first write.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store, at defaultPath(), made on first use; its folder (0700) and
    // file (0600) are made private then, where they exist.
    static UserDefaults& standard();
    // ${XDG_CONFIG_HOME:-~/.config}/Vellumtide/defaults.json
    static std::filesystem::path defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const;
    // The value when it is a text, else none.
    std::optional<std::string> string(const std::string& key) const;
    // The value when it is an array of texts only, else none.
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;

    // Stores a value and writes the file. A value that cannot be written as JSON text
    // (a text that is not UTF-8), or that nests arrays and objects deeper than the store
    // takes, is refused: nothing changes and the result is false.
    bool set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

    // A number that changes with every change of any store in the process, so a value
    // derived from a store's content can be kept until the stamp moves on.
    uint64_t stamp() const;

    const std::filesystem::path& path() const { return file_; }
    // Where an unreadable file was moved at start, if it was.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

private:
    void load();
    void save() const;  // with lock_ held

    std::filesystem::path file_;
    std::optional<std::filesystem::path> setAside_;
    bool persistent_ = true;  // false when a bad file could not be moved out of the way
    mutable std::mutex lock_;
    nlohmann::json values_ = nlohmann::json::object();
    uint64_t stamp_ = 0;
};

}  // namespace vt
