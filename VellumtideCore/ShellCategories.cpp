// The command text comes from outside (the agent's logs), so it is matched by small
// hand-written scanners, never by a regular-expression engine.

#include "VellumtideCore/ShellCategories.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "VellumtideCore/AttributionLabels.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt::ShellCategories {

namespace {

// Any of these substrings anywhere in the command, even past a separator, labels the whole line
// "Tool scripting" before any word is examined.
constexpr std::array<std::string_view, 5> kToolScriptingMarkers = {
    "await tools.", "nodeRepl", "mcp__node_repl", "await browser.", "await chrome."};

// Command names are matched exactly against the lowercased base name, so "/usr/bin/make" matches
// "make" but "gmake" does not.
constexpr std::string_view kBuilds[] = {"xcodebuild", "xcrun", "tuist", "gradle", "make", "cmake", "swift", "cargo"};
constexpr std::string_view kNodePackageManagers[] = {"npm", "pnpm", "yarn"};
// Matched against the lowercased second word, only after npm, pnpm or yarn.
constexpr std::string_view kInstallSubcommands[] = {"install", "i", "ci", "uninstall", "add", "remove"};
constexpr std::string_view kTests[] = {"pytest", "vitest", "jest"};
constexpr std::string_view kFileReads[] = {"cat", "head", "tail", "ls",   "find", "grep", "rg",  "stat",  "wc",
                              "file", "du",  "diff", "sort", "uniq", "awk",  "sed", "which", "strings"};
constexpr std::string_view kFileChanges[] = {"rm",    "mv",    "cp",  "mkdir", "rmdir",  "touch",
                                "chmod", "chown", "ln",  "tee",   "plutil", "defaults"};
constexpr std::string_view kNetwork[] = {"curl", "wget", "ping", "ssh", "scp", "nc", "dig", "dns-sd"};
constexpr std::string_view kPackageInstalls[] = {"brew", "pod", "gem", "pip", "pip3"};
constexpr std::string_view kScripts[] = {"node", "python3", "python", "ruby", "perl", "osascript"};
constexpr std::string_view kSystem[] = {"ps",     "kill",     "killall", "launchctl", "scutil", "sysctl",  "uptime",
                           "hostname", "whoami", "open",    "pbcopy",    "pbpaste", "sw_vers", "uname"};

// Linear search; N is deduced from the array, so each table can grow without other changes.
template <std::size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A plausible command name: a lowercase letter, then up to 23 lowercase letters, digits
// or any of "_.+-".
bool isCommandName(std::string_view name) {
    // Rejected names get a label without the name, e.g. "./run.sh" (first character '.') or a
    // 30-character word both become "Other commands".
    if (name.empty() || name.size() > 24 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '_' || c == '.' || c == '+' || c == '-';
    });
}

// The first piece of a command line between the separators ";", "|" and "&"; the whole
// text when every piece is empty.
std::string_view firstPiece(std::string_view command) {
    // Quotes are not understood: "&& cd x; make" gives " cd x", and "echo 'a;b'" gives "echo 'a".
    const std::size_t start = command.find_first_not_of(";|&");
    // For text made only of separators, e.g. ";;", the whole text goes on and later fails
    // isCommandName.
    if (start == std::string_view::npos) return command;
    const std::size_t end = command.find_first_of(";|&", start);
    return command.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Words separated by spaces (only U+0020: tabs and line breaks stay inside a word).
std::vector<std::string_view> spaceSeparatedTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (true) {
        i = text.find_first_not_of(' ', i);
        if (i == std::string_view::npos) break;
        // find returns npos after the last word; min clamps it to the text's end.
        const std::size_t end = std::min(text.find(' ', i), text.size());
        tokens.push_back(text.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// The text after the last "/", a trailing "/" ignored, lowercased.
std::string commandName(std::string_view token) {
    while (token.size() > 1 && token.back() == '/') token.remove_suffix(1);
    // After trimming, a "/" can only remain as the whole token "/", which the bound check keeps as
    // it is; "/usr/bin/" becomes "bin".
    const std::size_t slash = token.rfind('/');
    if (slash != std::string_view::npos && slash + 1 < token.size()) token.remove_prefix(slash + 1);
    return Text::lowercased(token);
}

std::string labelWithName(std::string_view category, std::string_view name) {
    return AttributionLabels::shell(category, name);
}

std::string label(std::string_view category) { return AttributionLabels::shell(category); }

// The first matching rule wins, so "npm test" is "Tests" while "npm run build" is "Package scripts
// · npm"; git is labelled by its subcommand, e.g. "git status" gives "Git · status", or "Git ·
// git" when there is none.
std::string categoryLabel(const std::string& name, const std::string& sub) {
    if (!isCommandName(name)) return label("Other commands");
    if (isOneOf(name, kBuilds)) return labelWithName("Builds", name);
    if (isOneOf(name, kNodePackageManagers)) {
        if (sub == "test") return label("Tests");
        if (isOneOf(sub, kInstallSubcommands)) return labelWithName("Package installs", name);
        return labelWithName("Package scripts", name);
    }
    if (isOneOf(name, kTests)) return label("Tests");
    if (name == "git") return labelWithName("Git", sub.empty() ? name : sub);
    if (isOneOf(name, kFileReads)) return labelWithName("File & text reads", name);
    if (isOneOf(name, kFileChanges)) return label("File changes");
    if (isOneOf(name, kNetwork)) return labelWithName("Network", name);
    if (isOneOf(name, kPackageInstalls)) return labelWithName("Package installs", name);
    if (isOneOf(name, kScripts)) return labelWithName("Scripts & REPLs", name);
    if (isOneOf(name, kSystem)) return label("System & apps");
    return labelWithName("Other commands", name);
}

}  // namespace

// "FOO=1" gives 3 and "_x=" gives 2; "=x", "1A=" and "FOO" (no "=") give none, and only ASCII
// letters, digits and "_" may form the name.
std::optional<std::size_t> assignedNameLength(std::string_view text) {
    if (text.empty() || !(isAsciiLetter(text[0]) || text[0] == '_')) return std::nullopt;
    std::size_t i = 1;
    while (i < text.size() && (isAsciiLetter(text[i]) || isAsciiDigit(text[i]) || text[i] == '_')) ++i;
    if (i == text.size() || text[i] != '=') return std::nullopt;
    return i;
}

std::optional<std::string> shellCategoryLabel(std::optional<std::string_view> command) {
    if (!command) return std::nullopt;
    for (std::string_view marker : kToolScriptingMarkers)
        if (command->find(marker) != std::string_view::npos) return label("Tool scripting");

    // Only the first piece is categorized: "make && npm test" counts as a build.
    std::vector<std::string_view> tokens = spaceSeparatedTokens(firstPiece(*command));
    // Leading assignments are dropped, so "CC=clang make all" leaves ["make", "all"].
    const auto firstCommandWord = std::find_if_not(tokens.begin(), tokens.end(), [](std::string_view token) {
        return assignedNameLength(token).has_value();  // a variable assignment before the command
    });
    tokens.erase(tokens.begin(), firstCommandWord);
    // A line that is empty, only spaces or only assignments (e.g. "FOO=1") has no command word and
    // gets no label.
    if (tokens.empty()) return std::nullopt;

    std::string name = commandName(tokens[0]);
    // A single leading sudo is skipped; "sudo" alone stays the name, and "sudo -u x make" yields
    // "-u", which lands in "Other commands".
    if (name == "sudo" && tokens.size() > 1) {
        tokens.erase(tokens.begin());
        name = commandName(tokens[0]);
    }
    // The subcommand is the word after the command name, once assignments and sudo are removed.
    const std::string sub = tokens.size() > 1 ? Text::lowercased(tokens[1]) : std::string();
    return categoryLabel(name, sub);
}

std::optional<std::string> commandString(std::optional<simdjson::dom::object> payload) {
    if (!payload) return std::nullopt;

    // "arguments" texts have a parser of their own, so that parsing here never invalidates
    // the document the caller is still reading.
    simdjson::dom::parser& argumentsParser = JsonLines::threadInnerParser();

    simdjson::dom::element value;
    bool hasValue = false;
    // "input" wins whenever present, whatever its JSON type; "arguments" is read only when there
    // is no "input".
    if (auto input = (*payload)["input"]; !input.error()) {
        value = input.value_unsafe();
        hasValue = true;
    } else if (auto arguments = (*payload)["arguments"].get_string(); !arguments.error()) {
        const std::string_view text = arguments.value_unsafe();
        auto parsed = argumentsParser.parse(text.data(), text.size());  // copies into a padded buffer
        // Arguments text that is not valid JSON, or is valid JSON but not an object, gives no
        // command.
        if (!parsed.error() && parsed.value_unsafe().is_object()) {
            value = parsed.value_unsafe();
            hasValue = true;
        }
    }
    if (!hasValue) return std::nullopt;

    // An object without a "cmd" text or list falls through to the string test below, which fails
    // for an object, giving none.
    if (value.is_object()) {
        auto cmd = value["cmd"];
        if (auto text = cmd.get_string(); !text.error()) return std::string(text.value_unsafe());
        // Non-string parts are skipped: ["ls", 3, "-l"] gives "ls -l"; an empty list gives "",
        // which shellCategoryLabel then leaves unlabelled.
        if (auto list = cmd.get_array(); !list.error()) {
            std::string joined;
            bool first = true;
            for (simdjson::dom::element part : list.value_unsafe()) {
                auto text = part.get_string();
                if (text.error()) continue;
                if (!first) joined.push_back(' ');
                joined.append(text.value_unsafe());
                first = false;
            }
            return joined;
        }
    }
    if (auto text = value.get_string(); !text.error()) return std::string(text.value_unsafe());
    return std::nullopt;
}

}  // namespace vt::ShellCategories
