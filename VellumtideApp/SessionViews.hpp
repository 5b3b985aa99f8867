// The project detail: a sheet over the dashboard with the project's scope picker, its
// token, session and request totals, a small day chart stacked by session kind or model
// with its legend, and the project's sessions, each of which opens the session sheet over
// it. And that day chart: one column per day (per ISO week over all time), split into
// one segment per series label, the largest label at the bottom.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "VellumtideApp/DesignSystem.hpp"
#include "VellumtideApp/ProjectDetailModel.hpp"

class QHBoxLayout;
class QListView;
class QStackedWidget;
class QVBoxLayout;

namespace vt {

class SessionDetailSheet;
class SessionRowsList;

class StackedDayChart : public QWidget {
    Q_OBJECT

public:
    static constexpr double widthBudget = 420;  // for all columns with their gaps
    static constexpr double gap = 2;
    static constexpr double columnHeight = 44;
    static constexpr int chartHeight = 46;
    static constexpr double narrowest = 3;
    static constexpr double widest = 22;

    using Colors = std::map<std::string, Color>;

    struct Segment {
        std::string label;
        QRectF box;
        Color colour;
    };
    struct Column {
        std::string key;
        QRectF box;  // the whole column, 44 high, whatever its segments add up to
        std::vector<Segment> segments;  // from the bottom up
        QString toolTip;
    };

    // The labels by their sums over every stack, largest first; equal sums in the order
    // of their names.
    static std::vector<std::string> legendOrder(const std::vector<DayStack>& stacks);
    // The width of each of `count` columns in the 420-pixel budget, kept to 3…22.
    static double columnWidth(std::size_t count);
    // The columns left to right in a chart 46 high: each label's part as a segment at
    // least 1 high, scaled to the largest total; a label without a colour is grey.
    static std::vector<Column> layout(const std::vector<DayStack>& stacks, const Colors& colors);
    // The colour of a label the colours do not name.
    static Color fallbackColor();

    StackedDayChart(std::vector<DayStack> stacks, Colors colors, QWidget* parent = nullptr);

    const std::vector<Column>& columns() const { return columns_; }
    // The tool tip of the column under `point`; empty between and beside the columns.
    QString toolTipAt(QPointF point) const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Column> columns_;
};

class ProjectDetailView : public QDialog {
    Q_OBJECT

public:
    ProjectDetailView(AppState& state, std::string project, std::optional<std::string> cycleKey,
                      std::optional<std::string> weekKey, ProjectDetailEnvironment environment,
                      QWidget* parent = nullptr);
    ~ProjectDetailView() override;

    ProjectDetailModel& model() { return model_; }
    // The session sheet while it is open.
    SessionDetailSheet* sessionSheet() const { return sheet_; }
    // The project's sessions, one row each; a click on a row opens its session.
    QListView* sessionList() const { return list_; }
    // The names the session list shows, in its order.
    QStringList listedSessions() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildLoading();
    QWidget* buildContent();
    QWidget* buildFigures();
    void render();
    void renderFigures(const ProjectDerived& derived);
    QListView* buildSessionList();
    void renderRows(const ProjectDerived& derived);
    void renameRows();
    void renderBusy();
    void presentSession();

    ProjectDetailModel model_;
    bool appeared_ = false;

    QStackedWidget* stack_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* content_ = nullptr;
    SegmentedControl* scope_ = nullptr;
    QWidget* empty_ = nullptr;
    TextLabel* emptyText_ = nullptr;
    QWidget* figures_ = nullptr;
    QHBoxLayout* stats_ = nullptr;
    SegmentedControl* breakdown_ = nullptr;
    QVBoxLayout* chartPlace_ = nullptr;
    SegmentedControl* order_ = nullptr;
    QListView* list_ = nullptr;
    SessionRowsList* rows_ = nullptr;
    QVariantAnimation spin_;  // the turn of the loading row's spinner

    QPointer<SessionDetailSheet> sheet_;
};

}  // namespace vt
