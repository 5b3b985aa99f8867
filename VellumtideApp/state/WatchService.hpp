// Tells the application what was written below the agents' log folders. One call of the
// change callback, on the thread that made the watcher, 1.5 seconds after the last
// file-system event of a burst, with the paths of the files and folders that changed in
// it (a log or folder whose mode changed among them: it may have become readable, or
// unreadable); or with everything, when events were lost, a log folder itself or a folder
// above it (up to the first that can be watched) came, went or changed its mode, or a
// folder could not be watched.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "VellumtideApp/state/FileChanges.hpp"

namespace vt {

class WatchService {
public:
    // Quiet time after the last event before the callback runs.
    static constexpr int debounceMs = 1500;

    // Watching begins only with `start()`. `onChange` runs on the thread that creates
    // the watcher (the main thread), through its event loop.
    WatchService(std::vector<std::string> paths, std::function<void(FileChanges)> onChange);
    // Stops the watching thread; a call still queued for the main thread is dropped.
    ~WatchService();

    WatchService(const WatchService&) = delete;
    WatchService& operator=(const WatchService&) = delete;

    // Watches every path with every folder below it, on a thread of its own; a path
    // that does not exist (yet), or cannot be read, is watched for in the folders above
    // it, up to the first that can be watched. Does nothing when
    // there is no path, when inotify is unavailable, or when called twice.
    void start();

    // Whether `start()` set up a watching thread.
    bool isWatching() const { return thread_.joinable(); }

    const std::vector<std::string>& paths() const { return paths_; }

private:
    class Watcher;

    void run();

    std::vector<std::string> paths_;
    // Lives on the creating thread: changes handed back for it die with it.
    std::unique_ptr<QObject> mainThreadContext_;
    // Called on the watching thread; calls the change callback on the creating thread.
    std::function<void(FileChanges)> deliverChanges_;
    std::unique_ptr<Watcher> watcher_;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace vt
