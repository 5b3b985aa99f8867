/*
 * Supplies the settings window's data. The getters compute each shown value fresh from the
 * application state, its latest published snapshot, the updater and the home folder, and the
 * setters forward the window's actions to them. Signals from the state, the updater and the login
 * item all feed one `changed` signal. The only state kept here is the login switch's position and
 * the last Claude hook error, and each emits `changed` only when its value actually differs.
 */
#include "VellumtideApp/settings/SettingsViewModel.hpp"

#include <exception>

#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideApp/state/LoginItem.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt {

namespace SettingsRules {

QString planText(const std::optional<Engine::Snapshot>& snapshot) {
    if (!snapshot) return QStringLiteral("\u2014");
    const std::optional<RateLimitInfo>& latest = snapshot->aggregates().latestRateLimit;
    if (!latest || !latest->planType) return QStringLiteral("\u2014");
    return DesignSystem::nameText(*latest->planType);
}

QString sessionsScanned(const std::optional<Engine::Snapshot>& snapshot) {
    // The cast gives `QString::number` one integer type for both branches.
    return QString::number(snapshot ? qulonglong(snapshot->sessions().size()) : 0);
}

QString folderText(const std::filesystem::path& folder, const std::filesystem::path& home) {
    const std::filesystem::path relative = folder.lexically_relative(home);
    // `lexically_relative` gives an empty path when no relative form exists, and a path starting
    // with ".." when the folder lies outside home.
    const bool belowHome = !home.empty() && !relative.empty() && *relative.begin() != "..";
    QString text = belowHome ? QStringLiteral("~/") + DesignSystem::nameText(relative.generic_string())
                             : DesignSystem::nameText(folder.generic_string());
    // This happens when the folder is home itself: the relative path "." gives "~/.", which is
    // shown as "~" and then gets its slash, giving "~/".
    if (text == QStringLiteral("~/.")) text = QStringLiteral("~");
    // For example, "/home/a/.local/share/x" under home "/home/a" gives "~/.local/share/x/", and
    // "/var/x" gives "/var/x/".
    if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
    return text;
}

}  // namespace SettingsRules

SettingsViewModel::SettingsViewModel(AppState& state, UpdaterViewModel& updater, SettingsActions actions,
                                     QObject* parent)
    : QObject(parent),
      state_(state),
      updater_(updater),
      actions_(std::move(actions)),
      loginEnabled_(actions_.loginEnabled && actions_.loginEnabled()) {
    connect(&state_, &AppState::published, this, &SettingsViewModel::changed);
    connect(&state_, &AppState::notificationsEnabledChanged, this, &SettingsViewModel::changed);
    // A connection change made anywhere drops the error of an earlier attempt.
    connect(&state_, &AppState::claudeLimitsConnectedChanged, this, [this] {
        setClaudeError(std::nullopt);
        emit changed();
    });
    connect(&updater_, &UpdaterViewModel::canCheckNowChanged, this, &SettingsViewModel::changed);
    // The popover switches the login item too; a failed switch here tells nothing, so the
    // user's position stays.
    connect(&LoginItem::changes(), &LoginItem::Changes::changed, this, &SettingsViewModel::readLoginEnabled);
}

void SettingsViewModel::setLoginEnabled(bool enabled) {
    if (enabled == loginEnabled_) return;
    loginEnabled_ = enabled;
    // `loginEnabled_` is set first, so the switch keeps the user's choice even when the action
    // fails or is absent.
    if (actions_.setLoginEnabled) actions_.setLoginEnabled(enabled);
    emit changed();
}

void SettingsViewModel::readLoginEnabled() {
    // Emits only when the login item's state differs from the switch.
    const bool enabled = actions_.loginEnabled && actions_.loginEnabled();
    if (enabled == loginEnabled_) return;
    loginEnabled_ = enabled;
    emit changed();
}

bool SettingsViewModel::notificationsEnabled() const { return state_.notificationsEnabled(); }

void SettingsViewModel::setNotificationsEnabled(bool enabled) { state_.setNotificationsEnabled(enabled); }

bool SettingsViewModel::canCheckForUpdates() const { return updater_.canCheckNow(); }

void SettingsViewModel::checkForUpdates() { updater_.checkForUpdates(); }

QString SettingsViewModel::plan() const { return SettingsRules::planText(state_.publication().snapshot); }

bool SettingsViewModel::claudeConnected() const { return state_.claudeLimitsConnected(); }

void SettingsViewModel::connectClaude() { changeHook(&AppState::connectClaudeLimits); }

void SettingsViewModel::disconnectClaude() { changeHook(&AppState::disconnectClaudeLimits); }

void SettingsViewModel::changeHook(void (AppState::*change)()) {
    try {
        (state_.*change)();
        setClaudeError(std::nullopt);
    } catch (const std::exception& error) {
        setClaudeError(DesignSystem::nameText(error.what()));  // it may name the settings file
    }
}

QString SettingsViewModel::sessionsScanned() const {
    return SettingsRules::sessionsScanned(state_.publication().snapshot);
}

QString SettingsViewModel::supportFolder() const {
    return SettingsRules::folderText(state_.supportDir(), Paths::home());
}

void SettingsViewModel::showSupportFolder() {
    if (actions_.openFolder) actions_.openFolder(state_.supportDir());
}

void SettingsViewModel::setClaudeError(std::optional<QString> error) {
    if (error == claudeError_) return;
    claudeError_ = std::move(error);
    emit changed();
}

}  // namespace vt
