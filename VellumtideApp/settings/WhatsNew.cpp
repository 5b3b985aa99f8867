/*
 * Shows the release notes once per release. The `WhatsNew` functions hold the notes by version and
 * record, in the user's defaults, which release's notes have been seen. `WhatsNewPresenter`
 * watches its window: each time the window is shown, it sets the router's on-demand hook and, if
 * the stored version differs from the running one, opens a `WhatsNewView` sheet after a delay.
 * Closing an automatically opened sheet records the release as seen unless the application is
 * quitting, while a sheet opened on demand records nothing. At most one sheet exists at a time.
 */
#include "VellumtideApp/settings/WhatsNew.hpp"

#include <map>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideCore/UserDefaults.hpp"

#ifndef VT_VERSION
// Without a build-supplied version the release reads "0", which has no entry and so gets the
// generic line.
#define VT_VERSION "0"
#endif

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace WhatsNew {

namespace {

// The notes of every release, as they were written at the time.
const std::map<QString, QStringList>& table() {
    // The table is built once, on the first call, and shared by every later one.
    static const std::map<QString, QStringList> releases = {
        {QStringLiteral("1.6.0"),
         {
             QStringLiteral("The menu bar now shows your percentage, next to a gauge that fills as your closest limit fills."),
             QStringLiteral("Clearer limits: Codex and Claude side by side, with Claude's 5-hour window as its own bar."),
             QStringLiteral("Insights cards lead with the key number, and “Show sessions” jumps to the sessions behind each one."),
             QStringLiteral("Plain labels (Codex, Claude Code, sub-agents) and consistent colors per tool."),
         }},
        {QStringLiteral("1.5.0"),
         {
             QStringLiteral("New: Claude's 5-hour and weekly limits in the menu bar, with alerts — connect in Settings → Claude limits (or “Show Claude limits…” in the menu bar)."),
             QStringLiteral("New: a warning banner if Claude Code or Codex changes its log format, instead of quietly showing low numbers."),
             QStringLiteral("Fixed: MCP tools like execute_sql were counted as shell commands."),
         }},
        {QStringLiteral("1.4.3"),
         {
             QStringLiteral("Fixed: clicking Insights in the sidebar now opens it (⌘4 always worked)."),
             QStringLiteral("In case you missed it — Insights shows cache rebuilds, startup overhead and context-hungry tools in your sessions, each with what to change."),
         }},
        {QStringLiteral("1.4.2"),
         {
             QStringLiteral("In case you missed it — 1.4 added an Insights page (⌘4): cache rebuilds, startup overhead, context-hungry tools and long sessions, each with what to change."),
             QStringLiteral("Claude Code now gets per-tool attribution: built-in tools, MCP servers and Bash commands in Top context consumers."),
             QStringLiteral("Fixed: All-time history no longer drops sessions older than 30 days after a relaunch."),
             QStringLiteral("Fixed: this window showed “Bug fixes and improvements” instead of the real notes for 1.3–1.4.1."),
         }},
        {QStringLiteral("1.4.0"),
         {
             QStringLiteral("New: Insights page (⌘4) — cache rebuilds, startup overhead, context-hungry tools and long sessions, each with what to change."),
             QStringLiteral("New: per-tool attribution for Claude Code — built-in tools, MCP servers and Bash commands."),
             QStringLiteral("Fixed: All-time history dropped sessions older than 30 days after a relaunch."),
             QStringLiteral("Cost estimates for Claude 5 and GPT-6 / GPT-5.x models."),
         }},
        {QStringLiteral("1.3.1"),
         {
             QStringLiteral("Fixed: tokens are attributed to the model that served each request, even when a thread switched models."),
         }},
        {QStringLiteral("1.3.0"),
         {
             QStringLiteral("New: full-page request table — sortable columns, filtering and a dominant-type filter."),
             QStringLiteral("Fixed: daily-usage legend follows the By type / By model toggle."),
         }},
        {QStringLiteral("1.2.1"),
         {
             QStringLiteral("Fixed: crash on launch after updating to 1.2.0 (double-free in the daily-cost query)."),
         }},
        {QStringLiteral("1.2.0"),
         {
             QStringLiteral("New: Per-tool weekly limits — Codex and Claude each get their own bar, % and reset time."),
             QStringLiteral("New: Tool-scoped weekly windows when Codex/Claude resets differ."),
             QStringLiteral("New: Today scope — one click to see today's burn."),
             QStringLiteral("New: Cost overlay on the limit trend (dashed green, toggle in card header)."),
             QStringLiteral("New: Today's estimated cost in the menu-bar popover."),
             QStringLiteral("Improved: update notice is now a quiet pill + ⤓ badge instead of a banner."),
         }},
        {QStringLiteral("1.1.0"),
         {
             QStringLiteral("New: Cost estimates — see what your AI usage costs in dollars (editable rates in Settings)."),
             QStringLiteral("New: Session search actually searches now — names, projects, models, first messages."),
             QStringLiteral("New: Keyboard shortcuts — ⌘R rescan, ⌘F search, ⌘1/2/3 switch sections."),
             QStringLiteral("New: “What's New” menu item to re-read release notes anytime."),
             QStringLiteral("Improved: light-mode chart palette + friendlier empty states."),
         }},
        {QStringLiteral("1.0.2"),
         {
             QStringLiteral("Fixed: app could fail to launch on some Macs (“cannot be opened” dialog) — a missing library search path is now embedded in every build."),
         }},
        {QStringLiteral("1.0.1"),
         {
             QStringLiteral("New: What's New sheet — release notes now appear in-app after updating."),
             QStringLiteral("Fixed: auto-update hardening; the update framework's components are now correctly signed."),
         }},
        {QStringLiteral("1.0.0"),
         {
             QStringLiteral("First public release 🎉"),
             QStringLiteral("Passive token analytics for Codex + Claude Code — zero tokens, zero telemetry."),
             QStringLiteral("Automatic, signed updates built in."),
         }},
    };
    return releases;
}

}  // namespace

// The version the build was compiled with, used both for the sheet's title and to decide whether
// the sheet is due.
QString currentRelease() { return QStringLiteral(VT_VERSION); }

QStringList notes(const QString& version) {
    const auto found = table().find(version);
    // Any version without an entry gets one generic bullet.
    return found == table().end() ? QStringList{QStringLiteral("Bug fixes and improvements.")} : found->second;
}

QString seenVersion(const UserDefaults& store) {
    // A store with nothing recorded yields an empty text, which `isDue` compares like any other.
    return QString::fromStdString(store.string(seenVersionKey).value_or(""));
}

void recordSeen(UserDefaults& store, const QString& version) { store.set(seenVersionKey, version.toStdString()); }

// This is plain inequality, not an ordering, so going back to an older release shows its notes
// again too.
bool isDue(const QString& seen) { return seen != currentRelease(); }

}  // namespace WhatsNew

// ---------------------------------------------------------------------------------------
// The sheet

namespace {

// The panel behind the notes: the control background, rounded, without a border.
class NotesPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Only the background is painted, with a 10-pixel radius; the labels draw themselves on top.
    void paintEvent(QPaintEvent*) override { DesignSystem::fillRounded(*this, DesignSystem::controlBackground(), 10); }
};

QWidget* notesPanel(const QStringList& bullets, QWidget* parent) {
    auto* panel = new NotesPanel(parent);
    panel->setObjectName(QStringLiteral("notes"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(14, 14, 14, 14);
    rows->setSpacing(8);
    // One row per bullet, in list order; an empty list leaves only the panel's margins.
    for (const QString& bullet : bullets) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // The labels get no parent here; they take the panel as their parent once the row joins
        // its layout.
        auto* dot = new TextLabel(QStringLiteral("\u2022"), TextStyle::callout, DesignSystem::secondary());
        auto* text = new TextLabel(bullet, TextStyle::callout, DesignSystem::primary());
        text->setObjectName(QStringLiteral("note"));
        text->setWordWrap(true);
        // Both labels are top-aligned, so the dot stays beside the first line of a wrapped note,
        // and the text's stretch of 1 gives it the remaining width.
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        rows->addLayout(row);
    }
    return panel;
}

}  // namespace

WhatsNewView::WhatsNewView(const QString& version, QWidget* parent) : QDialog(parent), version_(version) {
    setObjectName(QStringLiteral("whatsNew"));
    setWindowTitle(QStringLiteral("What's New"));
    // Blocks input to the window the sheet belongs to rather than to the whole application.
    setWindowModality(Qt::WindowModal);
    // The width is fixed, so wrapped notes only ever grow the sheet's height.
    setFixedWidth(fixedWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new GradientIcon("sparkles", {DesignSystem::named(Named::indigo), DesignSystem::named(Named::cyan)},
                                       40, this),
                      0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new ElidedLabel(QStringLiteral("What's New in Vellumtide"), this);
    title->setFont(DesignSystem::font(TextStyle::title3, QFont::Bold));
    // Uses the version passed in, which the presenter sets to the current release.
    auto* release = new ElidedLabel(QStringLiteral("Version ") + version, this);
    release->setObjectName(QStringLiteral("version"));
    release->setFont(DesignSystem::font(TextStyle::caption));
    release->setColor(DesignSystem::secondary());
    titles->addWidget(title);
    titles->addWidget(release);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    stack->addWidget(notesPanel(WhatsNew::notes(version), this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Continue"), this);
    done->setObjectName(QStringLiteral("continueButton"));
    // As the default button, Continue is triggered by Return.
    done->setDefault(true);
    done->setMinimumHeight(28);
    // `accept` hides the sheet, which reaches `hideEvent` and emits `disappeared`.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    stack->addLayout(buttons);
    // As high as the notes need when wrapped at the sheet's width.
    resize(fixedWidth, heightForWidth(fixedWidth));
}

void WhatsNewView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A hide the window system makes (minimising) is no dismissal.
    if (!event->spontaneous()) emit disappeared();
}

// ---------------------------------------------------------------------------------------
// The presenter

WhatsNewPresenter::WhatsNewPresenter(QWidget& window, UserDefaults& store, DashboardCommandRouter& router,
                                     QObject* parent)
    : QObject(parent), window_(window), store_(store), router_(router) {
    // Every event of the window passes through `eventFilter`, which reacts to its Show events.
    window_.installEventFilter(this);
    // Quitting (from the tray, the dashboard's menu or a termination signal) first closes
    // every window, the sheet too: the application's quit event comes before that.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

// The event is always passed on: this filter only watches and removes nothing.
bool WhatsNewPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::Show) appeared();
    // Once set, `quitting_` stays set for the presenter's life, so a sheet closed after the quit
    // event never records the release as seen.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitting_ = true;
    return QObject::eventFilter(watched, event);
}

void WhatsNewPresenter::appeared() {
    // The hook is set again on every appearance; the guarded pointer makes it do nothing once the
    // presenter is destroyed.
    router_.onShowWhatsNew = [self = QPointer<WhatsNewPresenter>(this)] {
        if (self) self->showOnDemand();
    };
    // If the notes were already seen, no timer starts, though the on-demand hook above is still
    // installed.
    if (!WhatsNew::isDue(WhatsNew::seenVersion(store_))) return;
    // Not cancelled when the window closes meanwhile; the sheet then waits for the next
    // appearance, which schedules it again.
    QTimer::singleShot(WhatsNew::delayMs, this, [this] {
        // Both conditions are checked again after the delay, since the window may have been
        // hidden, or the release recorded, in the meantime.
        if (window_.isVisible() && WhatsNew::isDue(WhatsNew::seenVersion(store_))) present(true);
    });
}

// A sheet shown on demand leaves the seen version unchanged, so a due automatic sheet still comes
// at a later appearance.
void WhatsNewPresenter::showOnDemand() { present(false); }

void WhatsNewPresenter::present(bool record) {
    // Only one sheet exists at a time: a request made while one is open is ignored, the automatic
    // one included.
    if (sheet_) return;
    // The sheet is parented to the window, so it is modal to that window and is destroyed with it
    // at the latest.
    sheet_ = new WhatsNewView(WhatsNew::currentRelease(), &window_);
    connect(
        sheet_, &WhatsNewView::disappeared, this,
        [this, record, sheet = sheet_] {
            // Skipping the record while quitting keeps the notes due for the next start.
            if (record && !quitting_) WhatsNew::recordSeen(store_, sheet->version());
            sheet_.clear();
            // Deletion is deferred because the sheet is still in the middle of emitting
            // `disappeared`.
            sheet->deleteLater();
        },
        Qt::SingleShotConnection);
    // `open` shows the sheet window-modally and returns at once, unlike `exec`.
    sheet_->open();
}

}  // namespace vt
