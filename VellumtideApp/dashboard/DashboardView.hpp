// The dashboard window: a sidebar with the pages, the scope controls and the version,
// beside the page area, which shows the loading indicator, the empty state or the page
// of the chosen section under a toolbar (tool filter, update pill, exports, rescan) and,
// when the sessions search narrows the page, a notice naming the search; and the session
// sheet that opens over it. The widgets only draw what `DashboardModel` works out.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QPointer>

#include "VellumtideApp/dashboard/DashboardCommandRouter.hpp"
#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/dashboard/DashboardPage.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace vt {

class ElidedLabel;
class ProjectDetailView;
class RequestTableView;
class SegmentedControl;
class UpdaterViewModel;

class DashboardView : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 1020;
    static constexpr int minimumHeight = 640;

    DashboardView(AppState& state, UpdaterViewModel& updater, DashboardEnvironment environment = {},
                  DashboardCommandRouter& router = DashboardCommandRouter::shared(), QWidget* parent = nullptr);
    ~DashboardView() override;

    // The Insights row's count capsule and its number, which stands out from it by 4.5:1,
    // on a plain or a selected row.
    struct BadgeColors {
        QColor fill;
        QColor text;
    };
    static BadgeColors badgeColors(const QPalette& palette, bool selected);

    DashboardModel& model() { return model_; }
    DashboardPage& page(DashboardSection section) const;
    // The session sheet while it is open.
    SessionDetailSheet* sessionSheet() const { return sheet_; }
    // The names the Sessions page lists, in its order.
    QStringList listedSessions() const;
    // The project detail while it is open.
    ProjectDetailView* projectDetail() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildDetail(UpdaterViewModel& updater);
    void buildToolbar(UpdaterViewModel& updater);
    QWidget* buildSearchNotice(QWidget* parent);
    QWidget* buildEmptyState();
    void paintIcons();
    // Redraws the window's frame: title, sidebar, toolbar and what the page area shows.
    void render();
    void renderSidebar();
    void renderPage();
    void keepKeyboardInSight();
    void presentSelectedRow();

    std::unique_ptr<FileDialogs> ownDialogs_;  // the save dialog, when none was given
    DashboardModel model_;
    DashboardCommandRouter& router_;

    QListWidget* sections_ = nullptr;
    SegmentedControl* range_ = nullptr;
    QWidget* cycleRow_ = nullptr;
    QComboBox* cycle_ = nullptr;
    QCheckBox* allTime_ = nullptr;
    QWidget* errorLine_ = nullptr;
    ElidedLabel* errorText_ = nullptr;
    WrappingNotice historyNotice_;
    WrappingNotice historyWriteNotice_;
    WrappingNotice unreadableFoldersNotice_;
    WrappingNotice unreadableLogsNotice_;

    QToolBar* toolbar_ = nullptr;
    SegmentedControl* tools_ = nullptr;
    QToolButton* export_ = nullptr;
    QToolButton* rescan_ = nullptr;

    QWidget* searchNotice_ = nullptr;
    ElidedLabel* searchNoticeText_ = nullptr;

    QStackedWidget* detail_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    ElidedLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QWidget* emptyRescan_ = nullptr;
    QWidget* emptyClearSearch_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::array<DashboardPage*, kAllSections.size()> pageOf_{};

    QPointer<SessionDetailSheet> sheet_;
};

}  // namespace vt
