/*
 * Builds the desktop shell around one AppState. The constructor creates the dashboard, popover and
 * settings windows in that order, then either a tray icon or, when the desktop has none, shows the
 * dashboard at once. The popover is a popup only with a tray; otherwise it is an ordinary window
 * reached from the dashboard's View menu. State publications repaint the tray, updater signals
 * open message boxes, and the optional SingleInstance gets callbacks that read the dashboard and
 * the tray.
 */
#include "VellumtideApp/AppShell.hpp"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "VellumtideApp/MenuCommands.hpp"
#include "VellumtideApp/dashboard/ProjectDetailView.hpp"
#include "VellumtideApp/popover/PopoverWindow.hpp"
#include "VellumtideApp/settings/SettingsView.hpp"
#include "VellumtideApp/settings/WhatsNew.hpp"
#include "VellumtideApp/state/Notifier.hpp"
#include "VellumtideApp/state/SingleInstance.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "VellumtideApp/state/WatchService.hpp"
#include "VellumtideApp/tray/TrayIcon.hpp"

namespace vt {

// Each callback defers to a live service. The update flag reads the shared updater on every call.
// The watcher factory starts a WatchService before returning it as shared_ptr<void>, so the caller
// only keeps it alive, and dropping the last reference destroys the WatchService.
AppEnvironment AppShell::defaultEnvironment() {
    AppEnvironment environment;
    environment.bundled = Notifier::runningFromInstalledLocation();
    environment.updateAvailable = [] { return UpdaterViewModel::shared().updateAvailable(); };
    environment.watcher = [](const std::vector<std::string>& paths, std::function<void(FileChanges)> onChange) {
        auto watcher = std::make_shared<WatchService>(paths, std::move(onChange));
        watcher->start();
        return std::shared_ptr<void>(watcher);
    };
    return environment;
}

// state_ is created in the initializer list before any window, because every create step below
// passes *state_ to the view it builds.
AppShell::AppShell(AppEnvironment environment, UpdaterViewModel& updater, SingleInstance* instance, QObject* parent)
    : QObject(parent), state_(std::make_unique<AppState>(std::move(environment))), updater_(updater) {
    // Asked once. The same answer decides whether the popover is a popup, whether the dashboard
    // gets a Summary command, and whether a tray or the dashboard appears.
    const bool withTray = QSystemTrayIcon::isSystemTrayAvailable();
    createDashboard(withTray);
    createPopover(withTray);
    createSettings();
    if (withTray) {
        createTray();
    } else {
        showDashboard();
    }
    // Connected after createTray, which calls showStatus once itself, so the tray starts with the
    // current status and then follows each later publication.
    connect(state_.get(), &AppState::published, this, &AppShell::showStatus);
    connect(&updater_, &UpdaterViewModel::updateFound, this, &AppShell::offerRelease);
    connect(&updater_, &UpdaterViewModel::upToDate, this,
            [this] { tell(tr("Vellumtide %1 is the newest version.").arg(QStringLiteral(VT_VERSION))); });
    connect(&updater_, &UpdaterViewModel::checkFailed, this,
            [this](const QString& reason) { tell(tr("Vellumtide could not check for updates: %1").arg(reason)); });
    // The callbacks capture this and read dashboard_ only when called, so they see whatever
    // project detail is open at the moment the bus asks.
    if (instance) {
        instance->setShowDashboard([this] { showDashboard(); });
        instance->setToolTip([this] { return toolTip(); });
        instance->setDashboardSessions([this] { return dashboard_->listedSessions(); });
        instance->setDashboardProject([this] {
            ProjectDetailView* detail = dashboard_->projectDetail();
            return detail ? QString::fromStdString(detail->model().project()) : QString();
        });
        instance->setDashboardProjectSessions([this] {
            ProjectDetailView* detail = dashboard_->projectDetail();
            return detail ? detail->listedSessions() : QStringList();
        });
    }
}

AppShell::~AppShell() = default;

void AppShell::createDashboard(bool withTray) {
    // Sized from the header's 1120 by 720 constants before anything shows it.
    dashboard_ = std::make_unique<DashboardView>(*state_, updater_);
    dashboard_->resize(dashboardWidth, dashboardHeight);
    // The release notes open over the dashboard once per release, and from its menu.
    whatsNew_ = std::make_unique<WhatsNewPresenter>(*dashboard_, state_->defaults());
    // The menu command asks the dashboard for them; the presenter shows them, and the
    // dashboard's request ends when the sheet goes.
    DashboardModel& dashboard = dashboard_->model();
    // Acts only when the flag turns true. The flag is set back to false when the sheet disappears,
    // or at once when the presenter opened no sheet, so the next request changes the flag again.
    connect(&dashboard, &DashboardModel::showWhatsNewChanged, this, [this, &dashboard] {
        if (!dashboard.showWhatsNew()) return;
        whatsNew_->showOnDemand();
        if (WhatsNewView* sheet = whatsNew_->sheet())
            connect(sheet, &WhatsNewView::disappeared, &dashboard, [&dashboard] { dashboard.setShowWhatsNew(false); });
        else
            dashboard.setShowWhatsNew(false);
    });

    // Without a global application menu, the commands live in the dashboard's menu bar.
    QMenu* file = dashboard_->menuBar()->addMenu(tr("&File"));
    QAction* settings = file->addAction(tr("Settings\u2026"), this, &AppShell::showSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* view = dashboard_->menuBar()->addMenu(tr("&View"));
    // create falls back to the shared router, and the dashboard becomes the actions' parent, so
    // they are destroyed with it.
    view->addActions(MenuCommands::create(dashboard_.get()));
    // Without a tray the popover's summary is reached from here.
    if (!withTray) {
        view->addSeparator();
        view->addAction(tr("Summary\u2026"), this, &AppShell::showSummary);
    }
}

// asPopup is the tray flag: with a tray the popover is a popup that closes on an outside click,
// and without one it is a window that stays open.
void AppShell::createPopover(bool asPopup) {
    popover_ = std::make_unique<PopoverWindow>(
        *state_, updater_, PopoverWindow::desktopActions([this] { showDashboard(); }, [] { QCoreApplication::quit(); }),
        asPopup);
}

void AppShell::createSettings() {
    settings_ = std::make_unique<SettingsView>(*state_, updater_, SettingsView::desktopActions());
}

void AppShell::createTray() {
    // trayMenu_ is declared before tray_, so the icon that borrows it through setContextMenu is
    // destroyed first.
    trayMenu_ = std::make_unique<QMenu>();
    // Where a click on the icon opens this menu rather than the popover, the popover and
    // the dashboard are reached from here.
    trayMenu_->addAction(tr("Show Summary"), this, &AppShell::showPopover);
    trayMenu_->addAction(tr("Open Dashboard"), this, &AppShell::showDashboard);
    trayMenu_->addSeparator();
    trayMenu_->addAction(tr("Rescan Now"), this, &MenuCommands::rescanNow);
    trayMenu_->addAction(tr("Settings\u2026"), this, &AppShell::showSettings);
    trayMenu_->addSeparator();
    trayMenu_->addAction(tr("Quit"), qApp, &QApplication::quit);

    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(trayMenu_.get());
    // Only a plain click (Trigger) toggles the popover; the context menu handles right clicks, and
    // other activation reasons do nothing.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePopover();
    });
    // Icon and tool tip are set before show, so the icon never appears blank.
    showStatus();
    tray_->show();
}

QString AppShell::toolTip() const {
    return tray_ ? tray_->toolTip() : QString();
}

void AppShell::showStatus() {
    // Also connected to publications when there is no tray, hence the early return.
    if (!tray_) return;
    const MenuBarStatus& status = state_->publication().menuBarStatus;
    tray_->setIcon(TrayIcon::icon(status));
    tray_->setToolTip(QString::fromStdString(status.text()));
}

void AppShell::showDashboard() {
    // A minimized window is restored first, since show alone would leave it minimized.
    if (dashboard_->isMinimized()) dashboard_->showNormal();
    dashboard_->show();
    dashboard_->raise();
    dashboard_->activateWindow();
}

void AppShell::showSettings() {
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void AppShell::togglePopover() {
    if (popover_->isVisible())
        popover_->hide();
    else
        showPopover();
}

void AppShell::showPopover() {
    // Without a tray the anchor is a null QRect, which is invalid, so it also falls back to a 1 by
    // 1 rectangle at the pointer.
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    // Some trays do not tell where the icon is: the pointer is then next to it.
    if (!anchor.isValid() || anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    popover_->showNextTo(anchor);
}

void AppShell::showSummary() {
    // Goes around showNextTo, so no anchor is recorded and the window system places the popover.
    popover_->show();
    popover_->raise();
    popover_->activateWindow();
}

void AppShell::offerRelease(const QString& version, const QUrl& page) {
    // alert_ is a QPointer, so it turns null once the box closes and deletes itself; until then
    // any further updateFound signal is dropped.
    if (alert_) return;  // one alert at a time
    alert_ = new QMessageBox(QMessageBox::Information, tr("Update Available"),
                             tr("Vellumtide %1 is available; you have %2.").arg(version, QStringLiteral(VT_VERSION)));
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setInformativeText(tr("Open the release page to download it?"));
    QPushButton* open = alert_->addButton(tr("Open Release Page"), QMessageBox::AcceptRole);
    alert_->addButton(tr("Later"), QMessageBox::RejectRole);
    // page is captured by value, because the slot runs after this method has returned.
    connect(open, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
    // open() shows the box window-modal and returns at once, so the event loop keeps running.
    alert_->open();
}

void AppShell::tell(const QString& text) {
    // Unlike offerRelease, this allows several boxes open at once; each one deletes itself when
    // closed.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vellumtide"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace vt
