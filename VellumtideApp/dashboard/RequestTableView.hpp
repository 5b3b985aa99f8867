// One session request by request: a header naming the session, its token totals, a
// filter bar (free text and request type) and a table of its newest 400 requests with
// each one's token deltas and the largest context addition before it.
#pragma once

#include <QWidget>

#include "VellumtideApp/dashboard/RequestTableModel.hpp"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QTableView;
class QVBoxLayout;

namespace vt {

class AppState;
class ElidedLabel;
class RequestRowsTable;

class RequestTableView : public QWidget {
    Q_OBJECT

public:
    RequestTableView(AppState& state, SessionRef session, QWidget* parent = nullptr);

    RequestTableModel& model() { return model_; }
    // Shows another result of the session (its complete one); the filter and the order stay.
    void setSession(SessionRef session);
    // Keeps only the requests of one type; none lists every type.
    void setTypeFilter(std::optional<std::string> type);
    QTableView* table() const { return table_; }

private:
    void buildHeader(QVBoxLayout* stack, AppState& state);
    void buildFilterBar(QVBoxLayout* stack);
    void buildTable(QVBoxLayout* stack);
    void renderSession();
    void renderRows();

    RequestTableModel model_;
    ElidedLabel* agentLine_ = nullptr;
    ElidedLabel* requestCount_ = nullptr;
    QGridLayout* summary_ = nullptr;
    QLineEdit* query_ = nullptr;
    QComboBox* type_ = nullptr;
    QWidget* typeRow_ = nullptr;
    ElidedLabel* shownCount_ = nullptr;
    QTableView* table_ = nullptr;
    RequestRowsTable* rows_ = nullptr;
};

}  // namespace vt
