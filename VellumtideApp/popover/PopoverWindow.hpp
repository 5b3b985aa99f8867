// The popover the tray icon opens: the limit ring with each agent's weekly line, the
// budget and today's cost, the budget trend, the tool filter, the week's top projects,
// the footer actions and the malformed-lines notice. The widgets only draw what
// `PopoverModel` works out; they redraw once per publish.
#pragma once

#include <functional>
#include <optional>

#include <QTimer>
#include <QWidget>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/popover/PopoverModel.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vt {

class AppState;
class ElidedLabel;
class HeaderSection;
class SegmentedControl;
class SparklineView;
class UpdaterViewModel;
class WeekProjectSection;

// The popover window: frameless, closed by a click outside it, 360 pixels wide and as
// high as its content.
class PopoverWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 360;

    // The running application's actions: the login item, the alerts of the Claude
    // connection, and the given ways to show the dashboard and to quit.
    static PopoverActions desktopActions(std::function<void()> openDashboard, std::function<void()> quit);

    // `asPopup` false: an ordinary tool window, for desktops without a tray.
    PopoverWindow(AppState& state, UpdaterViewModel& updater, PopoverActions actions, bool asPopup = true,
                  std::function<Date()> clock = Date::now, QWidget* parent = nullptr);

    PopoverModel& model() { return model_; }

    // Where a window of `size` goes next to `anchor` (the tray icon): below it when there
    // is room on its screen, above it otherwise, and always inside the screen.
    static QPoint placeNextTo(const QRect& anchor, const QSize& size);
    // Opens the popover next to `anchor`; it stays there as its height follows publishes.
    void showNextTo(const QRect& anchor);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void buildContent(UpdaterViewModel& updater);
    void buildFooter(QVBoxLayout* stack, UpdaterViewModel& updater);
    void paintButtonIcons();
    void dropFocusOfHiddenControl();
    // Closes a popup before the window or dialog the user asked for comes up.
    void closeAnd(const std::function<void()>& action);

    PopoverModel model_;
    std::optional<QRect> anchor_;
    QTimer replace_;
    QWidget* placeholder_;
    QWidget* content_;
    HeaderSection* header_;
    SparklineView* sparkline_;
    SegmentedControl* toolFilter_;
    WeekProjectSection* projects_;
    QWidget* warning_;
    ElidedLabel* warningText_;
    WrappingNotice historyNotice_;
    WrappingNotice historyWriteNotice_;
    WrappingNotice unreadableFoldersNotice_;
    WrappingNotice unreadableLogsNotice_;
    QCheckBox* login_;
    QPushButton* dashboard_;
    QToolButton* refresh_;
    QToolButton* quit_;
};

}  // namespace vt
