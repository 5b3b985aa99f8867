#include "VellumtideCore/ClaudeStatus.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/JsonObjectText.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt {

namespace fs = std::filesystem;

namespace {

// The settings file belongs to the user and can hold secrets: it is only ever replaced
// through Files::writeAtomically, which keeps it private until it is in place. A link at
// its name is the user's to keep; one at the name of a file of ours in the support folder
// is refused, so that writing our file never writes, or makes executable, another.

// The permission bits of the file at `path` (links followed), if it exists.
std::optional<mode_t> permissionBits(const fs::path& path) {
    const std::optional<Files::Status> found = Files::status(path);
    return found ? std::optional<mode_t>(found->permissions) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Status file

// A reset time in whole seconds; values above 1e12 are milliseconds. None when it does not
// fit a signed 64-bit count.
std::optional<int64_t> resetSeconds(double value) {
    double seconds = std::trunc(value > 1e12 ? value / 1000 : value);
    if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(seconds);
}

std::optional<RateLimitInfo> window(simdjson::dom::object rateLimits, std::string_view name, int64_t minutes) {
    simdjson::dom::object member;
    double usedPercent = 0;
    if (rateLimits[name].get(member) || member["used_percentage"].get(usedPercent)) return std::nullopt;
    RateLimitInfo info;
    info.usedPercent = usedPercent;
    info.windowMinutes = minutes;
    double resetsAt = 0;
    if (!member["resets_at"].get(resetsAt)) info.resetsAt = resetSeconds(resetsAt);
    return info;
}


// ---------------------------------------------------------------------------------------
// Status-line hook

// The support path as the script and the wrapper command write it: no trailing slash.
std::string supportPathText(const fs::path& supportDir) {
    std::string text = supportDir.string();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Escapes a text for use between double quotes in bash.
std::string bashQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Without a home folder, the settings file is looked for below the root.
fs::path homeDirectory() {
    const std::string home = Paths::home();
    return home.empty() ? fs::path("/") : fs::path(home);
}

fs::path backupPath(const fs::path& settingsURL) {
    return settingsURL.string() + std::string(ClaudeStatusLine::backupExtension);
}

std::optional<std::string> commandOf(const nlohmann::ordered_json& statusLine) {
    auto command = statusLine.find("command");
    if (command == statusLine.end() || !command->is_string()) return std::nullopt;
    return command->get<std::string>();
}

// The "statusLine" object when the hook is installed, else none.
std::optional<nlohmann::ordered_json> installedStatusLine(const nlohmann::ordered_json& settings,
                                                         const fs::path& supportDir) {
    auto statusLine = settings.find("statusLine");
    if (statusLine == settings.end() || !statusLine->is_object()) return std::nullopt;
    if (commandOf(*statusLine) != ClaudeStatusLine::wrapperCommand(supportDir)) return std::nullopt;
    return *statusLine;
}

// The user's previous command as saved by install; empty when missing, unreadable or not
// valid UTF-8 (which could not be written back into the settings).
std::string savedOriginalCommand(const fs::path& supportDir) {
    try {
        std::string text = Files::read(supportDir / ClaudeStatusLine::originalName);
        return simdjson::validate_utf8(text.data(), text.size()) ? text : std::string();
    } catch (const std::system_error&) {
        return {};
    }
}

// The settings file's bytes; empty when there is no file.
std::string settingsText(const fs::path& settingsURL) {
    struct stat info {};
    if (::stat(settingsURL.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
    return Files::read(settingsURL);
}

// "line L, column C" of the byte at `offset` (0-based), counting columns in bytes.
std::string lineAndColumn(std::string_view bytes, size_t offset) {
    offset = std::min(offset, bytes.size());
    const std::string_view before = bytes.substr(0, offset);
    const size_t line = 1 + size_t(std::count(before.begin(), before.end(), '\n'));
    const size_t lineStart = before.rfind('\n');
    const size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

nlohmann::ordered_json parseSettings(const std::string& bytes, const fs::path& settingsURL) {
    if (bytes.empty()) return nlohmann::ordered_json::object();
    nlohmann::ordered_json settings;
    try {
        settings = nlohmann::ordered_json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        // The parser counts the bytes it read, the one it stopped at included.
        const size_t offset = error.byte > 0 ? error.byte - 1 : 0;
        throw ClaudeStatusLine::Error(
            "Vellumtide", 2,
            settingsURL.string() + " isn't valid JSON (" + lineAndColumn(bytes, offset) +
                "), so Vellumtide left it unchanged. Correct the file there, or move it aside, then try again.");
    }
    if (!settings.is_object())
        throw ClaudeStatusLine::Error("Vellumtide", 1, settingsURL.string() + " isn't a JSON object; not changing it.");
    return settings;
}

// `before` (the settings file's bytes, empty for a new file) with "statusLine" set to the
// object given, or removed; everything else stays as the user wrote it.
JsonObjectText withStatusLine(const std::string& before, const std::optional<nlohmann::ordered_json>& statusLine) {
    JsonObjectText text(before.empty() ? "{}\n" : before);
    if (statusLine)
        text.set("statusLine", *statusLine);
    else
        text.remove("statusLine");
    return text;
}

// A settings file that was missing when the hook was first installed has no backup (the
// backup is made of every file that existed). Left empty by an uninstall, it is only
// what the install made.
bool madeByInstall(const fs::path& settingsURL) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(settingsURL, ec)) &&
           !fs::exists(fs::symlink_status(backupPath(settingsURL), ec));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ClaudeStatus

std::optional<ClaudeStatus> ClaudeStatus::load(const fs::path& supportDir) {
    constexpr uint64_t kMostBytes = 1 << 20;  // Claude Code's status document is a few kilobytes
    const fs::path location = supportDir / fileName;
    std::string bytes;
    try {
        bytes = Files::read(location, kMostBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return parse(bytes, Files::modificationTime(location).value_or(Date::now()));
}

std::optional<ClaudeStatus> ClaudeStatus::parse(std::string_view bytes, Date observedAt) {
    simdjson::dom::parser parser;
    simdjson::dom::object rateLimits;
    if (parser.parse(bytes.data(), bytes.size(), true)["rate_limits"].get(rateLimits)) return std::nullopt;
    ClaudeStatus status{window(rateLimits, "five_hour", 300), window(rateLimits, "seven_day", 10080), observedAt};
    if (!status.fiveHour && !status.sevenDay) return std::nullopt;
    return status;
}

ClaudeStatus ClaudeStatus::current(Date now) const { return {roll(fiveHour, now), roll(sevenDay, now), observedAt}; }

std::optional<RateLimitInfo> ClaudeStatus::roll(const std::optional<RateLimitInfo>& window, Date now) {
    if (!window || !window->resetsAt || now.epoch < double(*window->resetsAt)) return window;
    RateLimitInfo rolled = *window;
    rolled.usedPercent = 0;
    if (!rolled.windowMinutes || *rolled.windowMinutes <= 0) return rolled;
    // From here on now >= resetsAt; a clock or reset time too far out for 64-bit seconds
    // leaves the reset time where it is.
    if (!(std::fabs(now.epoch) < 9.2e18)) return rolled;
    const __int128 length = __int128(*rolled.windowMinutes) * 60;
    const __int128 reset = *rolled.resetsAt;
    const __int128 n = int64_t(std::trunc(now.epoch));
    const __int128 next = reset + ((n - reset) / length + 1) * length;
    if (next <= INT64_MAX) rolled.resetsAt = int64_t(next);
    return rolled;
}

// ---------------------------------------------------------------------------------------
// ClaudeStatusLine

namespace ClaudeStatusLine {

fs::path defaultSettingsURL() { return homeDirectory() / ".claude" / "settings.json"; }

fs::path defaultPlutilPath() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "vellumtide-plutil";  // left to the shell's PATH
    return executable.parent_path() / "vellumtide-plutil";
}

std::string wrapperCommand(const fs::path& supportDir) {
    return "bash " + bashQuoted(supportPathText(supportDir) + "/" + std::string(scriptName));
}

std::string script(const fs::path& supportDir, const fs::path& plutilPath) {
    const std::string extract = bashQuoted(plutilPath.string()) + " -extract ";
    const std::string lines[] = {
        "#!/bin/bash",
        "# Vellumtide: saves Claude Code's status-line JSON (incl. rate limits)",
        "# for the menu bar, then runs your original status line unchanged.",
        "# Remove from Vellumtide → Settings → Claude limits.",
        "dir=" + bashQuoted(supportPathText(supportDir)),
        "input=$(cat)",
        // Several Claude Code sessions run this at once: each run writes its own
        // temporary file and renames it into place, so a reader sees one whole document.
        "printf '%s' \"$input\" > \"$dir/claude-status.json.tmp.$$\" && mv -f \"$dir/claude-status.json.tmp.$$\" "
        "\"$dir/claude-status.json\" || rm -f \"$dir/claude-status.json.tmp.$$\"",
        "if [ -s \"$dir/claude-statusline-original\" ]; then",
        "  printf '%s' \"$input\" | bash -c \"$(cat \"$dir/claude-statusline-original\")\"",
        "else",
        "  five=$(printf '%s' \"$input\" | " + extract + "rate_limits.five_hour.used_percentage raw -o - - 2>/dev/null)",
        "  week=$(printf '%s' \"$input\" | " + extract + "rate_limits.seven_day.used_percentage raw -o - - 2>/dev/null)",
        "  model=$(printf '%s' \"$input\" | " + extract + "model.display_name raw -o - - 2>/dev/null)",
        "  line=\"${model:-Claude}\"",
        "  [ -n \"$five\" ] && line=\"$line · 5h $(printf '%.0f' \"$five\")%\"",
        "  [ -n \"$week\" ] && line=\"$line · 7d $(printf '%.0f' \"$week\")%\"",
        "  printf '%s' \"$line\"",
        "fi",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

nlohmann::ordered_json readSettings(const fs::path& settingsURL) {
    return parseSettings(settingsText(settingsURL), settingsURL);
}

void writeSettings(std::string_view bytes, const fs::path& settingsURL) {
    Files::createDirectories(Files::resolveLinks(settingsURL).parent_path(), 0700);
    Files::writeAtomically(settingsURL, bytes, 0600, Files::Permissions::keepExisting);
}

bool isInstalled(const fs::path& settingsURL, const fs::path& supportDir) {
    try {
        return installedStatusLine(readSettings(settingsURL), supportDir).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void install(const fs::path& settingsURL, const fs::path& supportDir, const fs::path& plutilPath) {
    Files::createDirectories(supportDir, 0700);
    const std::string before = settingsText(settingsURL);
    const nlohmann::ordered_json settings = parseSettings(before, settingsURL);
    const std::string wrapper = wrapperCommand(supportDir);
    Files::writeAtomically(supportDir / scriptName, script(supportDir, plutilPath), 0755,
                           Files::Permissions::exactly, Files::LinkAtName::refuse);

    auto existing = settings.find("statusLine");
    nlohmann::ordered_json statusLine =
        existing != settings.end() && existing->is_object() ? *existing : nlohmann::ordered_json::object();
    const std::optional<std::string> previous = commandOf(statusLine);
    if (previous == wrapper) return;  // already installed; the script is refreshed

    // The backup is made once and is no more readable than the settings file itself.
    std::error_code ec;
    const fs::path backup = backupPath(settingsURL);
    if (auto mode = permissionBits(settingsURL); mode && !fs::exists(fs::symlink_status(backup, ec)))
        Files::writeAtomically(backup, Files::read(settingsURL), *mode, Files::Permissions::exactly);

    Files::writeAtomically(supportDir / originalName, previous.value_or(""), 0600, Files::Permissions::exactly,
                           Files::LinkAtName::refuse);
    statusLine["type"] = "command";
    statusLine["command"] = wrapper;
    writeSettings(withStatusLine(before, statusLine).text(), settingsURL);
}

void uninstall(const fs::path& settingsURL, const fs::path& supportDir) {
    const std::string before = settingsText(settingsURL);
    std::optional<nlohmann::ordered_json> statusLine = installedStatusLine(parseSettings(before, settingsURL), supportDir);
    if (!statusLine) return;  // the user has set another command since: theirs to keep

    const std::string original = savedOriginalCommand(supportDir);
    if (original.empty())
        statusLine.reset();
    else
        (*statusLine)["command"] = original;
    const JsonObjectText after = withStatusLine(before, statusLine);
    if (!after.hasMembers() && madeByInstall(settingsURL)) {
        if (::unlink(settingsURL.c_str()) != 0) throw std::system_error(errno, std::generic_category(), settingsURL.string());
    } else {
        writeSettings(after.text(), settingsURL);
    }
    ::unlink((supportDir / originalName).c_str());
}

bool refreshScript(const fs::path& supportDir, const fs::path& plutilPath) {
    std::error_code ec;
    if (::access(plutilPath.c_str(), X_OK) != 0 || !fs::is_regular_file(plutilPath, ec)) return false;
    const fs::path location = supportDir / scriptName;
    const std::string wanted = script(supportDir, plutilPath);
    try {
        if (Files::read(location) == wanted) return false;
    } catch (const std::system_error&) {
        // A missing or unreadable script is written afresh.
    }
    try {
        Files::writeAtomically(location, wanted, 0755, Files::Permissions::exactly, Files::LinkAtName::refuse);
    } catch (const std::system_error& error) {
        Diagnostics::report(Diagnostics::Topic::hook, std::string("status-line script not written: ") + error.what());
        return false;
    }
    return true;
}

}  // namespace ClaudeStatusLine
}  // namespace vt
