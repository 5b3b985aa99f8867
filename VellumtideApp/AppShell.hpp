// The desktop shell around the application state: the tray icon with its popover, the
// dashboard window with the menu commands, the settings window and the update alerts.
#pragma once

#include <memory>

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/state/AppState.hpp"

class QMenu;
class QMessageBox;

namespace vt {

class PopoverWindow;
class SettingsView;
class SingleInstance;
class UpdaterViewModel;
class WhatsNewPresenter;

class AppShell : public QObject {
    Q_OBJECT

public:
    static constexpr int dashboardWidth = 1120;
    static constexpr int dashboardHeight = 720;

    // The running application's environment: its installed location, the update flag
    // and a file watcher over the log folders.
    static AppEnvironment defaultEnvironment();

    // Creates the state (which starts the scans) and the windows. With a tray the
    // application lives in it; without one the dashboard opens at once.
    AppShell(AppEnvironment environment, UpdaterViewModel& updater, SingleInstance* instance = nullptr,
             QObject* parent = nullptr);
    ~AppShell() override;

    AppState& state() { return *state_; }
    DashboardView& dashboard() { return *dashboard_; }
    PopoverWindow& popover() { return *popover_; }
    SettingsView& settings() { return *settings_; }
    WhatsNewPresenter& whatsNew() { return *whatsNew_; }
    // None when the desktop has no tray.
    QSystemTrayIcon* tray() { return tray_.get(); }
    // The tray icon's tool tip, the whole status text; empty without a tray.
    QString toolTip() const;

    void showDashboard();
    void showSettings();
    // Opens the popover next to the tray icon, or at the pointer.
    void showPopover();
    // The same, or closes it when open.
    void togglePopover();
    // The tray icon's menu; none without a tray.
    QMenu* trayMenu() { return trayMenu_.get(); }
    // Without a tray: the popover as an ordinary window.
    void showSummary();

private:
    void createDashboard(bool withTray);
    void createPopover(bool asPopup);
    void createSettings();
    void createTray();
    void showStatus();
    void offerRelease(const QString& version, const QUrl& page);
    void tell(const QString& text);

    std::unique_ptr<AppState> state_;
    UpdaterViewModel& updater_;
    std::unique_ptr<DashboardView> dashboard_;
    std::unique_ptr<PopoverWindow> popover_;
    std::unique_ptr<SettingsView> settings_;
    // Declared after the dashboard it watches, so it goes first: a sheet torn down at
    // exit is not recorded as seen.
    std::unique_ptr<WhatsNewPresenter> whatsNew_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QMessageBox> alert_;
};

}  // namespace vt
