// The text of a JSON object edited one member at a time. A file the user keeps by hand
// (Claude Code's settings) keeps its member order, layout and final newline: only the
// bytes of the member that changes are rewritten, in the layout of its neighbours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

class JsonObjectText {
public:
    // `text` holds one JSON object, already accepted by a strict parser (a leading byte
    // order mark and whitespace around it are kept). Throws std::invalid_argument when it
    // does not start with an object.
    explicit JsonObjectText(std::string text);

    const std::string& text() const { return text_; }
    bool hasMembers() const { return !members_.empty(); }

    // Gives the last member named `key` the value (the one a reader takes when a name
    // repeats), or adds the member after the last one.
    void set(std::string_view key, const nlohmann::ordered_json& value);

    // Removes every member named `key`, with the separator that went with it.
    void remove(std::string_view key);

private:
    struct Member {
        std::string name;
        size_t keyBegin = 0, keyEnd = 0;
        size_t valueBegin = 0, valueEnd = 0;
    };

    void replaceValue(const Member& member, const nlohmann::ordered_json& value);
    // Gives the object the members of `object`: the missing ones removed, the others set.
    void assign(const nlohmann::ordered_json& object);
    void scan();
    size_t skipSpace(size_t at) const;
    size_t skipValue(size_t at) const;
    size_t skipString(size_t at) const;
    std::string formatted(const nlohmann::ordered_json& value, const std::string& indent, bool multiline) const;

    std::string text_;
    size_t open_ = 0, close_ = 0;  // the object's braces
    std::vector<Member> members_;
};

}  // namespace vt
