// Claude Code's 5-hour and 7-day limits. Claude Code hands its status-line command a JSON
// document that carries them; the status-line hook below installs a small script that
// saves that document as "claude-status.json" in our support directory, and
// `ClaudeStatus` reads the saved file back.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "VellumtideCore/Model.hpp"

namespace vt {

// The two limit windows of the last saved status document.
struct ClaudeStatus {
    std::optional<RateLimitInfo> fiveHour;  // windowMinutes 300
    std::optional<RateLimitInfo> sevenDay;  // windowMinutes 10080
    Date observedAt;                        // the file's modification time

    static constexpr std::string_view fileName = "claude-status.json";

    // Reads "claude-status.json" in `supportDir`; none when the file is missing,
    // unreadable, not a regular file, larger than a status document can be, or holds no
    // usable window. Never throws.
    static std::optional<ClaudeStatus> load(const std::filesystem::path& supportDir);

    // Reads a status document; none unless it is a JSON object whose "rate_limits"
    // object holds at least one window with a numeric "used_percentage".
    static std::optional<ClaudeStatus> parse(std::string_view bytes, Date observedAt);

    // The status as of `now`: a window whose reset time has passed reads 0 % and resets
    // at the next reset of the same cadence.
    ClaudeStatus current(Date now) const;

    // One window as of `now` (the step `current` applies to each window).
    static std::optional<RateLimitInfo> roll(const std::optional<RateLimitInfo>& window, Date now);

    bool operator==(const ClaudeStatus&) const = default;
};

// Connects Claude Code's status line to Vellumtide: installs the hook script in the
// support directory, points the "statusLine" setting at it while remembering the
// user's own command, and undoes both. No state of its own.
//
// The script extracts values from the status document with `vellumtide-plutil`, a small
// program installed with the application, which it calls by absolute path. By default
// that path is the one beside the running executable (the install puts both programs in
// the same bin folder, and the build puts the tool beside the application); callers and
// tests may name another.
namespace ClaudeStatusLine {

inline constexpr std::string_view scriptName = "claude-statusline.sh";
inline constexpr std::string_view originalName = "claude-statusline-original";
inline constexpr std::string_view backupExtension = ".vellumtide-backup";

// The failure that is ours rather than the file system's: a settings file that is valid
// JSON but not an object. Its text is what the user sees.
class Error : public std::runtime_error {
public:
    Error(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain(std::move(domain)), code(code) {}
    std::string domain;
    int code;
};

// ~/.claude/settings.json of the current user.
std::filesystem::path defaultSettingsURL();

// "vellumtide-plutil" in the folder of the running executable.
std::filesystem::path defaultPlutilPath();

// `bash "<support dir>/claude-statusline.sh"`, escaped for the double quotes. Whether the
// hook is installed is decided by exact equality with this text.
std::string wrapperCommand(const std::filesystem::path& supportDir);

// The hook script's text.
std::string script(const std::filesystem::path& supportDir,
                   const std::filesystem::path& plutilPath = defaultPlutilPath());

// True when "statusLine"."command" is our wrapper command; false on any error.
bool isInstalled(const std::filesystem::path& settingsURL, const std::filesystem::path& supportDir);

// Both throw on the first failure and leave the user's settings as they were; a settings
// file that is not valid JSON or not a JSON object is never rewritten. They change only
// the "statusLine" member: the other members keep their order and the file its layout.
// An uninstall removes a settings file that the install created and that holds nothing
// else.
void install(const std::filesystem::path& settingsURL, const std::filesystem::path& supportDir,
             const std::filesystem::path& plutilPath = defaultPlutilPath());
void uninstall(const std::filesystem::path& settingsURL, const std::filesystem::path& supportDir);

// Rewrites the hook script in `supportDir` when it is not the one `script` gives: a moved
// or rebuilt program leaves a script that calls a helper that is gone or belongs to
// another copy, and Claude Code's status line would stay blank. Left alone when the
// helper at `plutilPath` is not an executable file, or the script cannot be written.
// True when it was rewritten. The caller decides whether the hook is installed.
bool refreshScript(const std::filesystem::path& supportDir,
                   const std::filesystem::path& plutilPath = defaultPlutilPath());

// The settings object, members in the file's order; an empty object when the file is
// missing or empty. A file that is not valid JSON throws an `Error` (code 2) naming the
// file and the line and column where it goes wrong.
nlohmann::ordered_json readSettings(const std::filesystem::path& settingsURL);

// Replaces the settings file's bytes in one step. A symbolic link stays a link: its
// target is replaced. The file keeps its permission bits (0600 for a new file).
void writeSettings(std::string_view bytes, const std::filesystem::path& settingsURL);

}  // namespace ClaudeStatusLine
}  // namespace vt
