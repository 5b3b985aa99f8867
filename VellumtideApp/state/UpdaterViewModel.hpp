// The update check: reads a small release feed and tells when a newer release exists.
// It never downloads or runs anything; the user is offered the release page instead.
//
// The feed is a JSON object {"version": "1.7.0", "url": "https://…"}: the newest
// release and its page. Its address is fixed when the program is built
// (VT_UPDATE_FEED_URL); without one the updater is not started and cannot check.
#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace vt {

class UpdaterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    struct Release {
        QString version;
        QUrl page;
    };

    // Time between two checks while the application runs.
    static constexpr int checkIntervalMs = 24 * 60 * 60 * 1000;

    // The application's one updater: started unless the program runs from its build
    // folder, with the feed it was built with. Made on first use; it goes with the
    // application object.
    static UpdaterViewModel& shared();

    // `startUpdater` and not `developmentBuild` and a feed: checks now and then daily.
    // A development build prints one line saying that updates are off.
    UpdaterViewModel(bool startUpdater, QUrl feed, bool developmentBuild, QObject* parent = nullptr);
    ~UpdaterViewModel() override;

    // The feed address the program was built with; empty when none.
    static QUrl configuredFeed();
    // The program lies inside the folder it was built in.
    static bool runningFromBuildTree();
    // Negative, zero or positive as `a` is older than, the same as or newer than `b`,
    // comparing dot-separated numbers ("1.10" is newer than "1.9"; "v1.2" is "1.2").
    static int compareVersions(const QString& a, const QString& b);
    // The release a feed names; none when it is not a feed or its page is not a web page.
    static std::optional<Release> parseFeed(const QByteArray& json);

    bool started() const { return started_; }
    bool canCheckNow() const { return started_ && !inFlight_; }
    // Set once a newer release has been found; stays set for the run.
    bool updateAvailable() const { return updateAvailable_; }
    // The release found, while `updateAvailable`.
    const std::optional<Release>& latest() const { return latest_; }

    // A check asked for by the user; nothing when `canCheckNow` is false.
    void checkForUpdates();

signals:
    void updateAvailableChanged();
    // `canCheckNow` changed: a check started or finished.
    void canCheckNowChanged();
    // A newer release exists: the user is to be told and offered its page.
    void updateFound(const QString& version, const QUrl& page);
    // Answers to a check the user asked for.
    void upToDate();
    void checkFailed(const QString& reason);

private:
    void check(bool userInitiated);
    void finishCheck(QNetworkReply* reply, bool userInitiated);
    void setInFlight(bool inFlight);

    QUrl feed_;
    bool started_ = false;
    bool inFlight_ = false;
    bool updateAvailable_ = false;
    std::optional<Release> latest_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer dailyCheck_;
};

}  // namespace vt
