// The dashboard's Sessions page: the search field (which narrows the derivation itself),
// the chip of the insight whose sessions alone are listed, the count, and the table of
// the sessions in scope with their kind, agent, name, project, model, requests and
// tokens inside the scope, estimated cost and last activity. Clicking a row, or Return or
// Space on the row the arrow keys selected, opens the session sheet.
#pragma once

#include <vector>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/dashboard/DashboardPage.hpp"

class QLineEdit;
class QTableView;

namespace vt {

class ElidedLabel;
class SessionRowsTable;

class SessionsPage : public DashboardPage {
    Q_OBJECT

public:
    SessionsPage(DashboardModel& model, QWidget* parent = nullptr);

    void render(const DashboardDerived& derived) override;

    QLineEdit* searchField() const { return search_; }
    QTableView* table() const { return table_; }
    // The listed rows, in the table's order.
    const std::vector<SessionRow>& rows() const;

private:
    QWidget* buildHeader();
    QWidget* buildChip();
    void buildTable();
    void renderChip();
    // Lists the rows in the table's order, with the selected one selected.
    void list(std::vector<SessionRow> rows);
    // The session of a row of the table.
    const std::string& idAt(const QModelIndex& row) const;

    DashboardModel& model_;
    QLineEdit* search_ = nullptr;
    QWidget* chip_ = nullptr;
    ElidedLabel* chipTitle_ = nullptr;
    ElidedLabel* count_ = nullptr;
    QTableView* table_ = nullptr;
    SessionRowsTable* rows_ = nullptr;
};

}  // namespace vt
