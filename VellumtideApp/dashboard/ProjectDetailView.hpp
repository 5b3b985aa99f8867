// The project detail: a sheet over the dashboard with the project's scope picker, its
// token, session and request totals, a small day chart stacked by session kind or model
// with its legend, and the project's sessions, each of which opens the session sheet over
// it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "VellumtideApp/dashboard/ProjectDetailModel.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

class QHBoxLayout;
class QListView;
class QStackedWidget;
class QVBoxLayout;

namespace vt {

class SessionDetailSheet;
class SessionRowsList;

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
    // The project's sessions, one row each; a click on a row, or Return or Space on the
    // keyboard's row, opens its session.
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
    void renderRows(const ProjectDerived& derived, const DesignSystem::LabelColors& colours);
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
