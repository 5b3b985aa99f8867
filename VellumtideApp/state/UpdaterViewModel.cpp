/*
 * Checks a JSON release feed over HTTP and reports through signals whether a newer release than
 * VT_VERSION exists. `shared()` builds the application's single updater with the built-in feed.
 * The constructor starts it only outside the build folder and with a valid, non-empty feed, then
 * checks at once and again on each `checkIntervalMs` tick. `check` sends the request and sets
 * `inFlight_`; `finishCheck` parses the reply, compares versions and records `latest_`.
 * `inFlight_` is what `canCheckNow` tests, so timer and user checks never overlap.
 */
#include "VellumtideApp/state/UpdaterViewModel.hpp"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>

#ifndef VT_UPDATE_FEED_URL
#define VT_UPDATE_FEED_URL ""
#endif
#ifndef VT_BUILD_TREE
#define VT_BUILD_TREE ""
#endif
#ifndef VT_VERSION
#define VT_VERSION "0"
#endif

namespace vt {

namespace {

constexpr int kTransferTimeoutMs = 30000;

// The leading number of each dot-separated part ("3-beta" counts as 3).
QList<int> versionNumbers(QString version) {
    if (version.startsWith('v') || version.startsWith('V')) version.remove(0, 1);
    QList<int> numbers;
    for (const QString& part : version.split('.')) {
        qsizetype digits = 0;
        while (digits < part.size() && part[digits].isDigit()) ++digits;
        // A part without leading digits reads as 0, so "v1.10.x" gives [1, 10, 0].
        numbers.append(part.left(digits).toInt());
    }
    return numbers;
}

}  // namespace

UpdaterViewModel& UpdaterViewModel::shared() {
    // The QPointer turns null if the application object deletes the instance, so a later call
    // builds a new one instead of returning a dangling reference.
    static QPointer<UpdaterViewModel> instance;
    if (!instance) {
        instance = new UpdaterViewModel(true, configuredFeed(), runningFromBuildTree(), QCoreApplication::instance());
    }
    return *instance;
}

UpdaterViewModel::UpdaterViewModel(bool startUpdater, QUrl feed, bool developmentBuild, QObject* parent)
    : QObject(parent), feed_(std::move(feed)) {
    if (developmentBuild) {
        std::fputs("Updates are disabled because Vellumtide runs from its build folder.\n", stdout);
        std::fflush(stdout);
    }
    // When this is false, `network_` stays null and `check` must never run; `canCheckNow` requires
    // `started_`, which keeps user checks off that path.
    started_ = startUpdater && !developmentBuild && feed_.isValid() && !feed_.isEmpty();
    if (!started_) return;
    network_ = new QNetworkAccessManager(this);
    dailyCheck_.setInterval(checkIntervalMs);
    // A tick that arrives while a reply is pending is skipped rather than queued.
    connect(&dailyCheck_, &QTimer::timeout, this, [this] { if (!inFlight_) check(false); });
    dailyCheck_.start();
    check(false);
}

UpdaterViewModel::~UpdaterViewModel() = default;

QUrl UpdaterViewModel::configuredFeed() {
    return QUrl(QStringLiteral(VT_UPDATE_FEED_URL));
}

bool UpdaterViewModel::runningFromBuildTree() {
    // canonicalFilePath is empty for a path that does not exist, so a missing build folder means
    // "not from the build tree".
    const QString buildTree = QFileInfo(QStringLiteral(VT_BUILD_TREE)).canonicalFilePath();
    if (buildTree.isEmpty()) return false;
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // Appending the separator stops a sibling folder whose name merely starts with the build
    // folder's name from matching.
    return program.startsWith(buildTree + QDir::separator());
}

int UpdaterViewModel::compareVersions(const QString& a, const QString& b) {
    QList<int> left = versionNumbers(a), right = versionNumbers(b);
    while (left.size() < right.size()) left.append(0);
    while (right.size() < left.size()) right.append(0);
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

std::optional<UpdaterViewModel::Release> UpdaterViewModel::parseFeed(const QByteArray& json) {
    // Malformed JSON or a non-object yields an empty object, whose empty version is then rejected
    // below.
    const QJsonObject feed = QJsonDocument::fromJson(json).object();
    Release release{feed.value(QStringLiteral("version")).toString(),
                    QUrl(feed.value(QStringLiteral("url")).toString(), QUrl::StrictMode)};
    // Only a web page is ever opened: a feed must not be able to start another program.
    const QString scheme = release.page.scheme();
    if (release.version.isEmpty() || !release.page.isValid() ||
        (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))) {
        return std::nullopt;
    }
    return release;
}

void UpdaterViewModel::checkForUpdates() {
    if (canCheckNow()) check(true);
}

void UpdaterViewModel::setInFlight(bool inFlight) {
    if (inFlight == inFlight_) return;
    inFlight_ = inFlight;
    emit canCheckNowChanged();
}

void UpdaterViewModel::check(bool userInitiated) {
    setInFlight(true);
    QNetworkRequest request(feed_);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { finishCheck(reply, userInitiated); });
}

void UpdaterViewModel::finishCheck(QNetworkReply* reply, bool userInitiated) {
    // deleteLater because the reply is still read below, inside its own finished signal.
    reply->deleteLater();
    setInFlight(false);
    const std::optional<Release> release =
        reply->error() == QNetworkReply::NoError ? parseFeed(reply->readAll()) : std::nullopt;
    if (!release) {
        if (userInitiated) {
            emit checkFailed(reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                      : tr("The release feed could not be read."));
        }
        return;
    }
    // An equal version counts as up to date: feed "1.7" against "1.7.0" compares as 0.
    if (compareVersions(release->version, QStringLiteral(VT_VERSION)) <= 0) {
        if (userInitiated) emit upToDate();
        return;
    }
    latest_ = release;
    // The property notifies only once per run, but each newer find replaces `latest_` and emits
    // `updateFound` again.
    if (!updateAvailable_) {
        updateAvailable_ = true;
        emit updateAvailableChanged();
    }
    emit updateFound(release->version, release->page);
}

}  // namespace vt
