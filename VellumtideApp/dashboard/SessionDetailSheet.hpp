// The session sheet the dashboard and the project detail open.
#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>

#include "VellumtideApp/dashboard/DashboardModel.hpp"

namespace vt {

class AppState;
class RequestTableView;

// One session request by request, over the window that opened it. It shows the session
// of its row at once and its complete result once the application state has loaded it.
class SessionDetailSheet : public QDialog {
    Q_OBJECT

public:
    SessionDetailSheet(AppState& state, SessionRow row, QWidget* parent);

    // Opens a sheet for `row` over `parent` in place of the one `sheet` holds, which
    // closes without calling its `closed`; `closed` runs when the user closes the new one.
    static void present(QPointer<SessionDetailSheet>& sheet, AppState& state, const SessionRow& row, QWidget* parent,
                        std::function<void()> closed);

    const SessionRow& row() const { return row_; }
    RequestTableView& table() { return *table_; }

private:
    SessionRow row_;
    RequestTableView* table_;
};

}  // namespace vt
