// The scan engine: turns the agents' log folders into snapshots. It finds every log file,
// tails the logs it already holds a parse state for, restores the others from the parse
// cache or parses them in parallel, keeps the cache in step, gathers the agents' thread
// names and assembles each scan into an immutable, cheaply shared `Engine::Snapshot`. What
// it knows of each agent's logs it asks of the agent's `LogSource`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/SessionList.hpp"
#include "VellumtideCore/ToolRoot.hpp"
#include "VellumtideCore/UnreadableLedger.hpp"

namespace vt {

// The options of one scan.
struct ScanOptions {
    bool finishFiles = false;  // apply each touched state's unterminated last line, for good
    bool useCache = false;     // read, consult and write the parse cache
    std::optional<Date> quickCutoff;              // older cold files only from a matching row
    std::optional<Date> skipFilesModifiedBefore;  // older cold files skipped and counted
    std::optional<Date> attribCutoff;             // handed to every new Codex parse state
};

class Engine {
public:
    // The result of one scan. An immutable value: copies share one block of data, so
    // copying a snapshot or handing it to another thread costs O(1); and a snapshot shares
    // every session that did not change with the snapshot before it.
    class Snapshot {
    public:
        struct Data;

        Snapshot();  // no sessions, empty aggregates, no files
        explicit Snapshot(std::shared_ptr<const Data> data);

        const Aggregates& aggregates() const;
        const SessionList& sessions() const;  // newest last activity first
        // Rollout path -> thread name and thread id -> thread name.
        const std::map<std::string, std::string>& threadNames() const;
        const std::map<std::string, std::string>& sessionIDs() const;  // path -> session id
        const std::map<ToolKind, int64_t>& filesPerTool() const;
        Date generatedAt() const;
        int64_t malformedLines() const;
        // Logs whose reading failed, and folders of logs that could not be listed, left out
        // of the snapshot: how many, and which and why.
        int64_t unreadableLogs() const;
        int64_t unreadableFolders() const;
        const UnreadablePaths& unreadableLogPaths() const;
        const UnreadablePaths& unreadableFolderPaths() const;
        // Signs that an agent's log format changed beyond what the readers know.
        const std::vector<std::string>& formatWarnings() const;

        // The sessions of one agent (all when none), in snapshot order. The pointers lead
        // into this snapshot's data and stay valid while any copy of the snapshot lives.
        std::vector<const SessionResult*> sessions(std::optional<ToolKind> tool) const;
        // A handle on `session`, which must be one of this snapshot's sessions; it keeps
        // the snapshot's data alive.
        SessionRef share(const SessionResult& session) const;
        // The aggregates of one agent's sessions, cut at the snapshot-wide cycle anchor;
        // a copy of `aggregates()` when no agent is given.
        Aggregates aggregates(std::optional<ToolKind> tool) const;
        // The summary document of the snapshot's aggregates.
        std::string parityJSON() const;

        // A copy with other aggregates and everything else shared: how the application
        // merges readings from outside the logs into a snapshot it publishes.
        Snapshot withAggregates(Aggregates aggregates) const;

    private:
        std::shared_ptr<const Data> data_;
        std::shared_ptr<const Aggregates> aggregates_;  // replaces data_->aggregates when set
    };

    // No roots: the user's log folders (ToolRoot::defaults of the home folder). No cache
    // path: the default cache file.
    explicit Engine(std::optional<std::vector<ToolRoot>> roots = std::nullopt,
                    std::optional<std::string> cachePath = std::nullopt);
    ~Engine();  // finishes the queued work and joins the engine thread

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Each of these runs on the engine's own thread, in submission order, while the
    // caller waits. Never call them from work running on that thread.
    Snapshot rescan(const ScanOptions& options);
    Snapshot rescan(bool finishFiles);  // no cache, no cut-offs
    std::optional<SessionResult> fullResult(const std::string& path);
    Snapshot currentSnapshot();

    // A scan of what changed: only the logs at `changedPaths` (log files, or folders whose
    // logs all count as changed, all below the roots) are looked at, and every other log is
    // taken as the latest scan left it. The snapshot is the one a full scan would give as
    // long as nothing changed elsewhere. Falls back to a full scan when it cannot start
    // from a complete listing (none yet, or the last one had cut-offs), when the options
    // touch every log (`finishFiles`, cut-offs) and when a path lies above a root.
    Snapshot rescan(const ScanOptions& options, const std::vector<std::string>& changedPaths);

    // Queues a scan and returns at once; `done` runs on the engine thread with the result,
    // or with none when the scan failed.
    void rescanAsync(const ScanOptions& options, std::function<void(std::optional<Snapshot>)> done);
    void rescanAsync(const ScanOptions& options, std::vector<std::string> changedPaths,
                     std::function<void(std::optional<Snapshot>)> done);
    // The same for `fullResult`; none also when the load failed.
    void fullResultAsync(const std::string& path, std::function<void(std::optional<SessionResult>)> done);

    // Gives the logs restored from the cache and modified since `modifiedSince` the parse
    // state a cold scan gives them, newest first, so that the next line appended to one of
    // them is read on instead of the whole log read again. Best started after the start-up
    // scans. The sums stay as they are; the next snapshot shows these sessions as parsed
    // ones. Each log is a piece of work of its own, so a scan asked for meanwhile waits for
    // one log at most; the engine's destruction stops what is left.
    // First it lets go of the parse states of the older logs whose cache rows hold them (a
    // cold scan gave them), and last it returns the memory the start-up borrowed to the
    // system: after a first start the engine holds what it holds after a restart. The
    // snapshot does not change for that.
    void warmUp(Date modifiedSince);
    void warmUpAsync(Date modifiedSince, std::function<void()> done);

    // Cold files the latest scan skipped through `skipFilesModifiedBefore`.
    int64_t skippedOldFiles() const { return skippedOldFiles_.load(); }
    const std::vector<ToolRoot>& roots() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<int64_t> skippedOldFiles_{0};
};

// What a snapshot holds; open so that a snapshot can also be made from known values. The
// two maps change seldom and are shared from one snapshot to the next; none reads empty.
struct Engine::Snapshot::Data {
    using Names = std::map<std::string, std::string>;

    Aggregates aggregates;
    SessionList sessions;
    std::shared_ptr<const Names> threadNames;
    std::shared_ptr<const Names> sessionIDs;
    std::map<ToolKind, int64_t> filesPerTool;
    Date generatedAt;
    int64_t malformedLines = 0;
    std::vector<std::string> formatWarnings;
    UnreadablePaths unreadableLogs{};
    UnreadablePaths unreadableFolders{};
};

}  // namespace vt
