#include "VellumtideCore/CodexThreadNames.hpp"

#include <algorithm>

#include <simdjson.h>

#include "VellumtideCore/Sqlite.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

// The title ends before its first character that is a line feed; a carriage return and a
// line feed together form one character, which is not a line feed. A longer first line
// keeps 80 characters and gets "...".
std::string CodexThreadNames::shortenTitle(std::string_view title) {
    constexpr std::size_t kMostCharacters = 80;
    std::size_t characters = 0, end = 0;
    bool cut = false;
    Text::forEachCharacter(title, [&](std::string_view character) {
        if (character == "\n") return false;
        if (characters == kMostCharacters) {
            cut = true;
            return false;
        }
        ++characters;
        end = std::size_t(character.data() - title.data()) + character.size();
        return true;
    });
    std::string shortened(title.substr(0, end));
    if (cut) shortened += "...";
    return shortened;
}

namespace {

struct DatabaseThreads {
    std::map<std::string, std::string> names;        // thread id -> name the user set
    std::map<std::string, std::string> titles;       // rollout path -> shortened title
    std::map<std::string, std::string> threadPaths;  // thread id -> rollout path
};

DatabaseThreads readStateDatabase(const std::string& file) {
    DatabaseThreads found;
    sqlite::Database db = sqlite::Database::open(file, sqlite::Database::Mode::readOnly);
    sqlite::Statement rows = db.prepare("SELECT id, rollout_path, title, name FROM threads;");
    if (!rows) return found;
    while (rows.step() == sqlite::Step::row) {
        const auto id = rows.columnText(0);
        const auto rolloutPath = rows.columnText(1);
        const auto title = rows.columnText(2);
        if (!id || !rolloutPath || !title) continue;
        const std::string idText = Text::withReplacementCharacters(*id);
        const std::string pathText = Text::withReplacementCharacters(*rolloutPath);
        const std::string shortTitle = CodexThreadNames::shortenTitle(Text::withReplacementCharacters(*title));
        const std::string name = Text::withReplacementCharacters(rows.columnText(3).value_or(""));
        if (!shortTitle.empty()) found.titles[pathText] = shortTitle;
        if (!name.empty()) found.names[idText] = name;
        found.threadPaths[idText] = pathText;
    }
    return found;
}

std::map<std::string, std::string> readSessionIndex(const std::string& file) {
    std::map<std::string, std::string> names;  // thread id -> name
    simdjson::dom::parser parser;
    simdjson::padded_string content;
    if (simdjson::padded_string::load(file).get(content)) return names;
    std::string_view rest(content.data(), content.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) continue;
        simdjson::dom::object record;
        if (parser.parse(line.data(), line.size()).get_object().get(record)) continue;
        std::string_view id, name;
        if (record["id"].get_string().get(id) || record["thread_name"].get_string().get(name)) continue;
        if (!name.empty()) names[std::string(id)] = std::string(name);
    }
    return names;
}

}  // namespace

std::map<std::string, std::string> CodexThreadNames::load(const std::string& codexHome) {
    const DatabaseThreads database = readStateDatabase(codexHome + "/state_5.sqlite");
    const std::map<std::string, std::string> indexNames = readSessionIndex(codexHome + "/session_index.jsonl");

    auto lookup = [](const std::map<std::string, std::string>& map, const std::string& key) {
        auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    };
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> merged;  // thread id -> the name its path got
    for (const auto& [id, rolloutPath] : database.threadPaths) {
        const std::string* name = lookup(database.names, id);
        if (!name) name = lookup(indexNames, id);
        if (!name) name = lookup(database.titles, rolloutPath);
        if (!name) continue;
        names[rolloutPath] = *name;
        merged[id] = *name;
    }
    // By thread id the session index wins, then the names found above; never replacing a
    // rollout path that happens to look like an id.
    for (const auto& [id, name] : indexNames) names.try_emplace(id, name);
    for (const auto& [id, name] : merged) names.try_emplace(id, name);
    return names;
}

}  // namespace vt
