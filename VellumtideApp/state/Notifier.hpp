// Desktop notifications when a limit reading rises past 50, 80 or 95 percent, sent to
// the freedesktop notification server on the session bus. Lives on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace vt {

class Notifier : public QObject {
    Q_OBJECT

public:
    // How long the start-up question to the notification server may take.
    static constexpr int authorizationTimeoutMs = 2000;

    // `bundled`: the application runs from its installed location; a build-tree program
    // never asks the server and never posts.
    explicit Notifier(bool bundled, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                      QObject* parent = nullptr);

    // True when the running program lies in a "bin" folder, where the install puts it;
    // the build tree keeps programs elsewhere.
    static bool runningFromInstalledLocation();

    bool bundled() const { return bundled_; }
    bool authorized() const { return authorized_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // Asks, without waiting, whether a notification server answers on the session bus;
    // `authorized` follows the answer. `done` runs on this thread once it is known (at
    // once when not bundled).
    void requestAuthorizationIfNeeded(std::function<void()> done = {});

    // Posts one notification per threshold that `current` reaches and `previous` was
    // below, in rising order. A repeat of a threshold replaces its earlier notification.
    void checkThresholds(const std::string& key, const std::string& title, double previous, double current);

    // The server's id of the last notification shown under an identifier such as
    // "vellumtide.codex.7d.80"; none until the server has answered one.
    std::optional<uint32_t> serverId(const std::string& identifier) const;

signals:
    // The question of requestAuthorizationIfNeeded() has its answer (or was not asked).
    void authorizationAnswered();

private:
    void post(const std::string& identifier, const QString& title, const QString& body);

    QDBusConnection bus_;
    bool bundled_;
    bool authorized_ = false;
    bool enabled_ = true;
    std::map<std::string, uint32_t> serverIds_;
};

}  // namespace vt
