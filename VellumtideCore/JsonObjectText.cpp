#include "VellumtideCore/JsonObjectText.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace vt {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void notAnObject() { throw std::invalid_argument("not the text of a JSON object"); }

std::string quoted(std::string_view key) { return nlohmann::json(std::string(key)).dump(); }

// The blanks in front of `at` when nothing else comes before it on its line; none for a
// member that shares its line with others.
std::optional<std::string> indentBefore(const std::string& text, size_t at) {
    size_t begin = at;
    while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
    if (begin > 0 && text[begin - 1] != '\n') return std::nullopt;
    return text.substr(begin, at - begin);
}

}  // namespace

JsonObjectText::JsonObjectText(std::string text) : text_(std::move(text)) { scan(); }

// Finds the braces and each member's key and value. The text is valid JSON, so only
// strings (which may hold any bracket) and nesting need care.
void JsonObjectText::scan() {
    members_.clear();
    size_t at = text_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    at = skipSpace(at);
    if (at >= text_.size() || text_[at] != '{') notAnObject();
    open_ = at;
    at = skipSpace(at + 1);
    if (at < text_.size() && text_[at] == '}') {
        close_ = at;
        return;
    }
    for (;;) {
        if (at >= text_.size() || text_[at] != '"') notAnObject();
        Member member;
        member.keyBegin = at;
        member.keyEnd = skipString(at);
        member.name = nlohmann::json::parse(text_.substr(at, member.keyEnd - at)).get<std::string>();
        at = skipSpace(member.keyEnd);
        if (at >= text_.size() || text_[at] != ':') notAnObject();
        member.valueBegin = skipSpace(at + 1);
        member.valueEnd = skipValue(member.valueBegin);
        members_.push_back(std::move(member));
        at = skipSpace(members_.back().valueEnd);
        if (at < text_.size() && text_[at] == ',') {
            at = skipSpace(at + 1);
        } else if (at < text_.size() && text_[at] == '}') {
            close_ = at;
            return;
        } else {
            notAnObject();
        }
    }
}

size_t JsonObjectText::skipSpace(size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r'))
        ++at;
    return at;
}

size_t JsonObjectText::skipString(size_t at) const {
    for (size_t i = at + 1; i < text_.size(); ++i) {
        if (text_[i] == '\\')
            ++i;
        else if (text_[i] == '"')
            return i + 1;
    }
    notAnObject();
}

size_t JsonObjectText::skipValue(size_t at) const {
    if (at >= text_.size()) notAnObject();
    if (text_[at] == '"') return skipString(at);
    if (text_[at] == '{' || text_[at] == '[') {
        int depth = 0;
        for (size_t i = at; i < text_.size();) {
            const char c = text_[i];
            if (c == '"') {
                i = skipString(i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++i;
            if (depth == 0) return i;
        }
        notAnObject();
    }
    size_t end = at;  // a number, true, false or null
    while (end < text_.size() && std::string_view(",}] \t\n\r").find(text_[end]) == std::string_view::npos) ++end;
    if (end == at) notAnObject();
    return end;
}

// The value in the file's own layout: on one line for a one-line member, else indented
// one step per level (the step being the members' own indent) below its member's line.
std::string JsonObjectText::formatted(const nlohmann::ordered_json& value, const std::string& indent,
                                      bool multiline) const {
    if (!multiline) return value.dump();
    const bool uniform = !indent.empty() && std::all_of(indent.begin(), indent.end(), [&](char c) { return c == indent[0]; });
    const std::string dumped = uniform ? value.dump(int(indent.size()), indent[0]) : value.dump(2);
    const std::string newline = text_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    for (char c : dumped) {
        if (c == '\n')
            out += newline + indent;
        else
            out += c;
    }
    return out;
}

void JsonObjectText::set(std::string_view key, const nlohmann::ordered_json& value) {
    auto found = std::find_if(members_.rbegin(), members_.rend(), [&](const Member& m) { return m.name == key; });
    if (found != members_.rend()) {
        replaceValue(*found, value);
    } else if (members_.empty()) {
        // An empty object gets the usual layout of a settings file.
        text_.replace(open_ + 1, close_ - open_ - 1, "\n  " + quoted(key) + ": " + formatted(value, "  ", true) + "\n");
    } else {
        // A new last member, laid out like the member before it.
        const Member& last = members_.back();
        const size_t separatorBegin = members_.size() >= 2 ? members_[members_.size() - 2].valueEnd : open_ + 1;
        const std::string colon = text_.substr(last.keyEnd, last.valueBegin - last.keyEnd);
        std::string separator = text_.substr(separatorBegin, last.keyBegin - separatorBegin);
        if (members_.size() < 2) separator = "," + (separator.empty() && colon.ends_with(' ') ? " " : separator);
        const std::optional<std::string> indent = indentBefore(text_, last.keyBegin);
        text_.insert(last.valueEnd,
                     separator + quoted(key) + colon + formatted(value, indent.value_or(""), indent.has_value()));
    }
    scan();
}

// An equal value stays as written; an object replacing an object is edited member by
// member, so that only what differs is rewritten.
void JsonObjectText::replaceValue(const Member& member, const nlohmann::ordered_json& value) {
    const std::string old = text_.substr(member.valueBegin, member.valueEnd - member.valueBegin);
    if (nlohmann::ordered_json::parse(old) == value) return;
    std::string replacement;
    if (value.is_object() && old.front() == '{') {
        JsonObjectText inner(old);
        if (inner.hasMembers()) {
            inner.assign(value);
            replacement = inner.text();
        }
    }
    if (replacement.empty())
        replacement = formatted(value, indentBefore(text_, member.keyBegin).value_or(""), old.find('\n') != std::string::npos);
    text_.replace(member.valueBegin, member.valueEnd - member.valueBegin, replacement);
}

void JsonObjectText::assign(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const Member& member : members_) names.push_back(member.name);
    for (const std::string& name : names)
        if (!object.contains(name)) remove(name);
    for (const auto& [name, value] : object.items()) set(name, value);
}

void JsonObjectText::remove(std::string_view key) {
    for (;;) {
        auto found = std::find_if(members_.rbegin(), members_.rend(), [&](const Member& m) { return m.name == key; });
        if (found == members_.rend()) return;
        const size_t index = size_t(members_.rend() - found) - 1;
        if (members_.size() == 1)
            text_.erase(open_ + 1, close_ - open_ - 1);  // nothing is left between the braces
        else if (index + 1 < members_.size())
            text_.erase(found->keyBegin, members_[index + 1].keyBegin - found->keyBegin);
        else
            text_.erase(members_[index - 1].valueEnd, found->valueEnd - members_[index - 1].valueEnd);
        scan();
    }
}

}  // namespace vt
