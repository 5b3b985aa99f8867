#include "VellumtideApp/state/WatchService.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "VellumtideApp/state/Background.hpp"

namespace vt {

namespace fs = std::filesystem;

namespace {

// Events that writing causes, and attribute changes: a mode change may make a log, or a
// folder of logs, readable or unreadable. Reads (IN_ACCESS, IN_OPEN, IN_CLOSE_NOWRITE) must
// never count: the scan that a change starts reads the logs, and would otherwise start the
// next scan.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

}  // namespace

// The inotify side of the watcher. Used by the watching thread alone once started.
class WatchService::Watcher {
public:
    explicit Watcher(const std::vector<std::string>& paths) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) return;
        for (const std::string& path : paths) {
            fs::path root = fs::path(path).lexically_normal();
            if (root.has_filename() == false) root = root.parent_path();  // a trailing slash
            roots_.push_back(root);
            watchWayTo(root);
            addTree(root);
        }
    }
    ~Watcher() {
        if (fd_ >= 0) close(fd_);
    }

    int fd() const { return fd_; }

    // Reads every queued event; true when one of them is a change.
    bool readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        bool changed = false;
        for (;;) {
            ssize_t length = read(fd_, buffer, sizeof buffer);
            if (length <= 0) return changed;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                changed |= handle(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // The changes read since the last call.
    FileChanges takeChanges() {
        FileChanges taken = std::move(changes_);
        changes_ = {};
        if (incomplete_) taken.setEverything();
        return taken;
    }

private:
    // What a folder is watched as; one folder may be both, with nested roots.
    enum class Role {
        tree,  // in a root's tree: every change in it counts
        way,   // above a root: only what concerns the way to the root counts
    };
    struct Watched {
        fs::path path;
        bool inTree = false;
        bool onTheWay = false;
    };

    bool handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost, new folders among them perhaps: look again everywhere.
            for (const fs::path& root : roots_) {
                watchWayTo(root);
                addTree(root);
            }
            changes_.setEverything();
            return true;
        }
        auto found = watched_.find(event.wd);
        if (found == watched_.end()) return false;
        if (event.mask & IN_IGNORED) {
            watched_.erase(found);
            return false;
        }
        const Watched where = found->second;
        const std::string name = event.len > 0 ? std::string(event.name) : std::string();
        bool changed = false;
        if (where.inTree) {
            // An event without a name is about the watched folder itself (deleted, moved
            // away, its mode changed). A new folder's logs count through the folder, as do
            // those of a folder whose mode changed: they may have become readable, or
            // unreadable, and one that could not be read had no watch of its own.
            const fs::path path = name.empty() ? where.path : where.path / name;
            const bool newFolder = (event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR);
            const bool folderMode = (event.mask & IN_ATTRIB) && (event.mask & IN_ISDIR);
            if (newFolder || folderMode) addTree(path);
            changes_.add(path);
            changed = true;
        }
        if (where.onTheWay) changed |= changedOnTheWay(where.path, name);
        return changed;
    }

    // An event in a folder above a root: about the folder itself (its mode changed, it
    // went), or about the next folder on the way to a root, or the root itself (it came,
    // went, or its mode changed). Each root it concerns is watched anew, as far as it can
    // be now, and every log below may have changed.
    bool changedOnTheWay(const fs::path& folder, const std::string& name) {
        bool changed = false;
        for (const fs::path& root : roots_) {
            const fs::path way = root.lexically_relative(folder);
            if (way.empty() || *way.begin() == "." || *way.begin() == "..") continue;  // not below it
            if (!name.empty() && *way.begin() != name) continue;
            watchWayTo(root);
            addTree(root);
            changed = true;
        }
        if (changed) changes_.setEverything();
        return changed;
    }

    // Watches the folders above a root, from its parent up to the first that can be
    // watched: they tell when the root, or a folder on the way to it, comes, goes or
    // changes its mode. A folder the user may not read cannot be watched (inotify needs
    // read permission), and is told of by the folder it lies in.
    void watchWayTo(const fs::path& root) {
        for (fs::path above = root.parent_path(); !above.empty(); above = above.parent_path()) {
            if (addWatch(above, Role::way) || !above.has_relative_path()) return;
        }
    }

    void addTree(const fs::path& folder) {
        if (!addWatch(folder, Role::tree)) return;
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) addWatch(it->path(), Role::tree);
        }
    }

    bool addWatch(const fs::path& folder, Role role) {
        int wd = inotify_add_watch(fd_, folder.c_str(), kWatchedEvents | IN_ONLYDIR);
        if (wd < 0) {
            // Out of watches: what changes in that folder is never seen, so every change
            // from now on may be anywhere. (A folder that is gone again needs no watch.)
            if (errno == ENOSPC || errno == ENOMEM) incomplete_ = true;
            return false;
        }
        // A folder moved within the tree keeps its watch, which now names its new place.
        Watched& entry = watched_[wd];
        entry.path = folder;
        entry.inTree = entry.inTree || role == Role::tree;
        entry.onTheWay = entry.onTheWay || role == Role::way;
        return true;
    }

    int fd_;
    std::vector<fs::path> roots_;
    std::unordered_map<int, Watched> watched_;
    FileChanges changes_;
    bool incomplete_ = false;
};

// The watching thread blocks in poll() on inotify and a stop event, which no runner of
// work offers; only its hand-back to the main thread is shared with the rest.
WatchService::WatchService(std::vector<std::string> paths, std::function<void(FileChanges)> onChange)
    : paths_(std::move(paths)),
      mainThreadContext_(std::make_unique<QObject>()),
      deliverChanges_(Background::backOn(mainThreadContext_.get(), std::move(onChange))) {}

WatchService::~WatchService() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
}

void WatchService::start() {
    if (paths_.empty() || watcher_) return;
    auto watcher = std::make_unique<Watcher>(paths_);
    if (watcher->fd() < 0) return;
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) return;
    watcher_ = std::move(watcher);
    thread_ = std::thread([this] { run(); });
}

// Waits for events; each one restarts the quiet period, and the end of a quiet period
// sends what changed in it to the main thread.
void WatchService::run() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    pollfd fds[2] = {{watcher_->fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents && watcher_->readEvents()) {
            deadline = Clock::now() + std::chrono::milliseconds(debounceMs);
        } else if (deadline && Clock::now() >= *deadline) {
            deadline.reset();
            deliverChanges_(watcher_->takeChanges());
        }
    }
}

}  // namespace vt
