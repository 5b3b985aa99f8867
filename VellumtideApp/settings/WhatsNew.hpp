// What's New: the release notes of the current release, shown once per release as a
// sheet over the dashboard, and again whenever the user asks from the menu. The only
// thing remembered is the last release whose sheet was shown, in the user's settings.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "VellumtideApp/dashboard/DashboardCommandRouter.hpp"

namespace vt {

class UserDefaults;

namespace WhatsNew {

// Where the last release whose sheet was shown is kept.
inline constexpr const char* seenVersionKey = "whatsNew.seenVersion";
// How long after the dashboard appears the sheet opens.
inline constexpr int delayMs = 1200;

// The running release; the settings' About section and the dashboard show the same text.
QString currentRelease();
// The bullets of a release, in order; "Bug fixes and improvements." for one without notes.
QStringList notes(const QString& version);

// The release last recorded as seen; empty when none was.
QString seenVersion(const UserDefaults& store);
void recordSeen(UserDefaults& store, const QString& version);
// The sheet is due when the recorded release is not the running one, older or newer.
bool isDue(const QString& seen);

}  // namespace WhatsNew

// The sheet: a header with the release, its notes on a panel, and "Continue".
class WhatsNewView : public QDialog {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 420;

    explicit WhatsNewView(const QString& version, QWidget* parent = nullptr);

    const QString& version() const { return version_; }

signals:
    // The sheet went away, by "Continue", Escape, its close button or its window closing.
    void disappeared();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QString version_;
};

// Shows the sheet over a window: each time the window appears while the sheet is due, it
// opens 1.2 seconds later, and closing it records the running release. A sheet that the
// application closes as it quits was not read: it records nothing and opens again at the
// next start. The presenter also points the menu command "What's New in Vellumtide…" at
// that window: the sheet opened that way records nothing.
class WhatsNewPresenter : public QObject {
    Q_OBJECT

public:
    WhatsNewPresenter(QWidget& window, UserDefaults& store,
                      DashboardCommandRouter& router = DashboardCommandRouter::shared(), QObject* parent = nullptr);

    // The sheet while it is open.
    WhatsNewView* sheet() const { return sheet_; }
    // Opens the sheet at once, recording nothing; nothing happens while one is open.
    void showOnDemand();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appeared();
    void present(bool record);

    QWidget& window_;
    UserDefaults& store_;
    DashboardCommandRouter& router_;
    QPointer<WhatsNewView> sheet_;
    bool quitting_ = false;
};

}  // namespace vt
