// The settings window without widgets: what each row shows, read afresh from the
// application state, the updater and the snapshot, and what each control does. It keeps
// two things of its own: the login switch's position and the last error of connecting
// or disconnecting Claude's limits.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "VellumtideCore/Engine.hpp"

namespace vt {

class AppState;
class UpdaterViewModel;

namespace SettingsRules {

// The plan named by the newest rate-limit reading of any agent, as it is
// (DesignSystem::nameText); "—" without one.
QString planText(const std::optional<Engine::Snapshot>& snapshot);
// The number of sessions of the snapshot; 0 before the first one.
QString sessionsScanned(const std::optional<Engine::Snapshot>& snapshot);
// A folder as the window shows it: below `home` it starts with "~", and it ends in "/";
// its name as it is (DesignSystem::nameText).
QString folderText(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace SettingsRules

// What the window asks of the desktop; `SettingsView::desktopActions` gives the real ones.
struct SettingsActions {
    std::function<bool()> loginEnabled;  // the login item's state
    std::function<void(bool)> setLoginEnabled;
    std::function<void(const std::filesystem::path&)> openFolder;  // shows a folder in the file manager
};

class SettingsViewModel : public QObject {
    Q_OBJECT

public:
    // The login switch is read from the login item here, each time the window opens and
    // whenever another window changes it.
    SettingsViewModel(AppState& state, UpdaterViewModel& updater, SettingsActions actions, QObject* parent = nullptr);

    AppState& state() { return state_; }

    // General
    bool loginEnabled() const { return loginEnabled_; }
    // The user's choice stays on the switch, whether or not the login item took it.
    void setLoginEnabled(bool enabled);
    // Reads the login item again (the popover may have changed it); changes nothing.
    void readLoginEnabled();
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool enabled);
    bool canCheckForUpdates() const;
    void checkForUpdates();
    QString plan() const;

    // Claude limits
    bool claudeConnected() const;
    const std::optional<QString>& claudeError() const { return claudeError_; }
    // Installs or removes the status-line hook; a failure is kept as `claudeError` and
    // changes nothing else, a success clears it. The error belongs to the attempt that
    // made it: it also goes when the connection changes by other means (the popover).
    void connectClaude();
    void disconnectClaude();

    // Data
    QString sessionsScanned() const;
    QString supportFolder() const;
    void showSupportFolder();

signals:
    // Something the window shows changed.
    void changed();

private:
    // Runs a connect or disconnect of the state and keeps its error, if any.
    void changeHook(void (AppState::*change)());
    void setClaudeError(std::optional<QString> error);

    AppState& state_;
    UpdaterViewModel& updater_;
    SettingsActions actions_;
    bool loginEnabled_;
    std::optional<QString> claudeError_;
};

}  // namespace vt
