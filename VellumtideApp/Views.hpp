// The popover the tray icon opens: the limit ring with each agent's weekly line, the
// budget and today's cost, the budget trend, the tool filter, the week's top projects,
// the footer actions and the malformed-lines notice. The widgets only draw what
// `PopoverModel` works out; they redraw once per publish.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include "VellumtideApp/DesignSystem.hpp"
#include "VellumtideApp/PopoverModel.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vt {

class AppState;
class UpdaterViewModel;

// The ring gauge of the highest weekly-limit usage.
class BudgetRing : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 84;
    static constexpr double stroke = 9;

    explicit BudgetRing(QWidget* parent = nullptr);

    // The arc's gradient, start and end: red, orange or the accent by the unrounded percent.
    static std::array<Color, 2> ringColors(double percent);
    // The share of the circle the arc covers: the percent clamped to 0.1 %…100 %.
    static double arcFraction(double percent);

    double percent() const { return percent_; }
    // Moves the ring to `percent`, easing the arc out over 0.4 s while animations are on.
    void setPercent(double percent);
    QString centreText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double percent_ = 0;
    EasedValue shownFraction_{this, arcFraction(0)};
};

// The area under a line through `points`, closed along the bottom of `rect`.
namespace AreaPath {
QPainterPath path(const std::vector<QPointF>& points, const QRectF& rect);
}

// The budget trend: the recorded Codex weekly percent over time, or a note while there
// are fewer than two readings.
class SparklineView : public QWidget {
    Q_OBJECT

public:
    static constexpr int chartHeight = 34;

    explicit SparklineView(QWidget* parent = nullptr);

    // Red, orange or blue by the newest reading.
    static Color lineColor(const Trend& points);

    void setPoints(Trend points);
    bool showsPlaceholder() const { return points_.size() < 2; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Trend points_;
};

// The ring beside the limit lines, the Claude offer, the budget and today's cost.
class HeaderSection : public QWidget {
    Q_OBJECT

public:
    explicit HeaderSection(QWidget* parent = nullptr);

    void setContent(const PopoverContent::Header& header);

signals:
    void connectClaudeRequested();

private:
    BudgetRing* ring_;
    QVBoxLayout* column_;
    QWidget* block_ = nullptr;  // the limit block, made anew for every publish
    QLabel* claudeLink_;
    ElidedLabel* budget_;
    ElidedLabel* cost_;
};

// The total of the shown cycle or week and a bar for each of its five biggest projects.
class WeekProjectSection : public QWidget {
    Q_OBJECT

public:
    explicit WeekProjectSection(QWidget* parent = nullptr);

    void setContent(const PopoverContent::Projects& projects);

signals:
    void projectChosen(const std::string& name, const ProjectRules::Scope& scope);

private:
    QVBoxLayout* rows_;
};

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
    QCheckBox* login_;
    QPushButton* dashboard_;
    QToolButton* refresh_;
    QToolButton* quit_;
};

}  // namespace vt
