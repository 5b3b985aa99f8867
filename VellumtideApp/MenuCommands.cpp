/*
 * Builds the dashboard's View-menu actions. Each is a QAction parented to the given object, and
 * its triggered signal runs a stored callback. Rescan Now goes through sharedForCommands and does
 * nothing when that returns null. The other commands hold a reference to the router and test its
 * callback each time they run, so the router must outlive the actions.
 */
#include "VellumtideApp/MenuCommands.hpp"

#include <string>

#include "VellumtideApp/state/AppState.hpp"

namespace vt::MenuCommands {

namespace {

QAction* command(QObject* parent, const QString& title, const QKeySequence& shortcut, std::function<void()> run) {
    auto* action = new QAction(title, parent);
    action->setShortcut(shortcut);
    // run is moved into the slot. parent is also the connection's context, so the connection ends
    // when parent is destroyed.
    QObject::connect(action, &QAction::triggered, parent, [run = std::move(run)] { run(); });
    return action;
}

QAction* separator(QObject* parent) {
    auto* action = new QAction(parent);
    action->setSeparator(true);
    return action;
}

}  // namespace

void rescanNow() {
    if (AppState* state = AppState::sharedForCommands()) state->refresh();
}

QList<QAction*> create(QObject* parent, DashboardCommandRouter& router) {
    // The router is read when a command runs, so callbacks installed later are seen.
    auto showPage = [&router](const char* name) {
        // Each page command keeps its own std::string copy of the name. An unset
        // onSelectSectionName makes the command do nothing.
        return [&router, name = std::string(name)] {
            if (router.onSelectSectionName) router.onSelectSectionName(name);
        };
    };
    // List order is menu order. What's New gets an empty key sequence, so it has no shortcut.
    return {
        command(parent, QObject::tr("Rescan Now"), QKeySequence(Qt::CTRL | Qt::Key_R), rescanNow),
        command(parent, QObject::tr("Focus Session Search"), QKeySequence(Qt::CTRL | Qt::Key_F),
                [&router] { if (router.onFocusSearch) router.onFocusSearch(); }),
        separator(parent),
        command(parent, QObject::tr("Overview"), QKeySequence(Qt::CTRL | Qt::Key_1), showPage("Overview")),
        command(parent, QObject::tr("Sessions"), QKeySequence(Qt::CTRL | Qt::Key_2), showPage("Sessions")),
        command(parent, QObject::tr("Projects"), QKeySequence(Qt::CTRL | Qt::Key_3), showPage("Projects")),
        command(parent, QObject::tr("Insights"), QKeySequence(Qt::CTRL | Qt::Key_4), showPage("Insights")),
        separator(parent),
        command(parent, QObject::tr("What's New in Vellumtide\u2026"), QKeySequence(),
                [&router] { if (router.onShowWhatsNew) router.onShowWhatsNew(); }),
    };
}

}  // namespace vt::MenuCommands
