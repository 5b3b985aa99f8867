// The dashboard's Projects page: one card per project of the current figures, the most
// tokens first, in a grid whose columns re-flow with the width. A card opens the
// project's detail in a sheet over the window, scoped as the dashboard is; the popover's
// hand-off opens it too.
#pragma once

#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/dashboard/DashboardPage.hpp"
#include "VellumtideApp/dashboard/ProjectDetailView.hpp"

class QGridLayout;

namespace vt {

// Widgets in as many columns as fit at `columnMinimum` each, `spacing` apart, inside a
// `margin` on every side; the columns share the width and re-flow when it changes. The
// rows sit at the top.
class AdaptiveGrid : public QWidget {
    Q_OBJECT

public:
    AdaptiveGrid(int columnMinimum, int spacing, int margin, QWidget* parent = nullptr);

    // How many columns fit into `width` pixels between the margins: at least one.
    static int columns(int width, int columnMinimum, int spacing);

    // Shows `items` in order in place of the widgets shown so far, which are deleted.
    void setItems(const std::vector<QWidget*>& items);
    const std::vector<QWidget*>& items() const { return items_; }
    int columnCount() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow();

    int columnMinimum_;
    int spacing_;
    int margin_;
    QGridLayout* grid_;
    std::vector<QWidget*> items_;
    int columns_ = 0;
};

// One project: its icon tile, name and chevron over its sessions, requests and tokens.
// It paints all of itself, so that it can grow a little under the pointer.
class ProjectCard : public QAbstractButton {
    Q_OBJECT

public:
    // The room around the card that its hover scale grows into.
    static constexpr int bleed = 3;
    static constexpr double hoverScale = 1.015;

    explicit ProjectCard(ProjectSummary summary, QWidget* parent = nullptr);

    const ProjectSummary& summary() const { return summary_; }
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    // The scale the card is drawn at now; it eases to 1.015 while hovering, back to 1 after.
    double scale() const { return scale_; }
    // The card's border: the accent gradient at 60 % while hovering, else a hairline of
    // the primary colour at 12 %.
    static QBrush borderStyle(bool hovering, const QPalette& palette);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintTitleLine(QPainter& painter, const QRectF& line);
    void paintFiguresLine(QPainter& painter, const QRectF& line);

    ProjectSummary summary_;
    bool hovering_ = false;
    double scale_ = 1;
    QVariantAnimation animation_;
};

class ProjectsPage : public DashboardPage {
    Q_OBJECT

public:
    explicit ProjectsPage(DashboardModel& model, QWidget* parent = nullptr);

    void render(const DashboardDerived& derived) override;

    AdaptiveGrid& grid() const { return *grid_; }
    std::vector<ProjectCard*> cards() const;
    // The project detail while it is open.
    ProjectDetailView* detail() const { return detail_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Opens the detail of the chosen project while the page shows; a detail already open
    // for that project stays as it is.
    void presentDetail();

    DashboardModel& model_;
    AdaptiveGrid* grid_;
    QPointer<ProjectDetailView> detail_;
};

}  // namespace vt
