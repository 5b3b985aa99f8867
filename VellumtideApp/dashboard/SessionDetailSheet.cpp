#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"

#include <memory>
#include <optional>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/state/AppState.hpp"

namespace vt {

SessionDetailSheet::SessionDetailSheet(AppState& state, SessionRow row, QWidget* parent)
    : QDialog(parent), row_(std::move(row)) {
    setObjectName(QStringLiteral("sessionSheet"));
    setWindowTitle(QString::fromStdString(row_.name));  // on one line, as SessionNaming::shownName makes it
    setWindowModality(Qt::WindowModal);
    setMinimumSize(860, 620);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 12);
    stack->setSpacing(0);
    table_ = new RequestTableView(state, row_.session, this);
    stack->addWidget(table_, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setContentsMargins(16, 0, 16, 0);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::RejectRole);
    done->setObjectName(QStringLiteral("doneButton"));
    // Escape closes the sheet; Return in the filter or the table must not.
    done->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    stack->addWidget(buttons);

    // The complete result replaces the row's session when it comes, unless the sheet has
    // closed by then.
    const QPointer<SessionDetailSheet> self(this);
    state.fullResult(row_.id, [self](std::optional<SessionResult> rich) {
        if (self && rich) self->table_->setSession(std::make_shared<const SessionResult>(std::move(*rich)));
    });
}

void SessionDetailSheet::present(QPointer<SessionDetailSheet>& sheet, AppState& state, const SessionRow& row,
                                 QWidget* parent, std::function<void()> closed) {
    if (sheet) {
        // Another session replaces the one shown: the old sheet closes without clearing it.
        disconnect(sheet, &QDialog::finished, nullptr, nullptr);
        sheet->close();
    }
    sheet = new SessionDetailSheet(state, row, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, parent, [closed = std::move(closed)] { closed(); });
    sheet->open();
}

}  // namespace vt
