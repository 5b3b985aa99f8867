// vt-bench: times the scan engine on a corpus made by vt-corpus, and the dashboard
// derivation of the snapshot it gives; or the engine on many small logs.
//
//   vt-bench --corpus DIR [--runs N] [--work DIR]
//   vt-bench --small-logs COUNT [--runs N] [--work DIR]
//   vt-bench --new-rollouts COUNT [--runs N] [--work DIR]
//
// DIR holds ".codex/sessions" and ".claude/projects". The parse cache goes to a file in
// the work folder (default: the system's temporary folder) and is removed at the end.
// Every scenario runs N times (default 5); the table shows median, fastest and slowest
// run. Then come one JSON line with every scenario and one with the ratios the engine is
// held to and the raw figures they come from.
//
// All scenarios read the logs through the page cache: the read floor is the time to
// copy every byte of every log once, with as many threads as the engine uses and 4 MiB
// reads, the fastest any scan can be. The warm scenarios (no-change rescan, one appended
// line) use the parse cache as the application does; after a restart they warm up the
// logs of the last day first, as the application does, the largest log given the present
// time for them (and its own time back after them).
//
// Before the scenarios, two child processes, each with a heap of its own, tell the memory
// the application would hold: one starts without a cache (the cold scan, writing the
// cache), the other restarts from that cache; each is measured after its scan and after the
// warm-up of the last day's logs that ends the application's start-up scans.
//
// With --small-logs, the bench writes COUNT small logs (a session of one or two requests
// each, half Codex, half Claude Code) into the work folder and times a new engine's first
// scan, writing the cache, and its second scan; it tells the peak memory of the first scan
// and the memory the engine holds per log after both. The logs are removed at the end.
//
// With --new-rollouts, the bench writes COUNT small Codex rollouts into the work folder and
// times the scan of an engine that knows them once COUNT more have arrived: a scan of the
// changed paths (each new log named, as the watcher names new files) and a full listing.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "VellumtideCore/AllocatorPolicy.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/LogSource.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of every thread of the process, user and system, in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One run of a scenario: the wall-clock time, and the CPU time of all threads, which
// other programs busy on the machine disturb less.
struct Sample {
    double wallMs = 0;
    double cpuMs = 0;

    Sample operator+(const Sample& other) const { return {wallMs + other.wallMs, cpuMs + other.cpuMs}; }
};

template <class F>
Sample timed(F&& work) {
    const double cpu = processCpuMs();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), processCpuMs() - cpu};
}

// ---------------------------------------------------------------------------------------
// The corpus

struct LogFile {
    fs::path path;
    uint64_t size;
};

struct Corpus {
    std::vector<vt::ToolRoot> roots;
    std::vector<LogFile> logs;  // largest first
    uint64_t bytes = 0;
    double newest = 0;  // modification time of the newest log, seconds since 1970
};

Corpus openCorpus(const fs::path& home) {
    Corpus corpus;
    corpus.roots = {{(home / ".codex" / "sessions").string(), vt::ToolKind::codex},
                    {(home / ".claude" / "projects").string(), vt::ToolKind::claudeCode}};
    for (const vt::ToolRoot& root : corpus.roots) {
        if (!fs::is_directory(root.path)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root.path)) {
            const fs::path extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".jsonl" && extension != ".zst")) continue;
            corpus.logs.push_back({entry.path(), entry.file_size()});
            corpus.bytes += entry.file_size();
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0) corpus.newest = std::max(corpus.newest, double(info.st_mtime));
        }
    }
    std::sort(corpus.logs.begin(), corpus.logs.end(),
              [](const LogFile& a, const LogFile& b) { return a.size > b.size; });
    return corpus;
}

// The machine's limit: every byte read once, largest file first, in 4 MiB reads.
// Each reading thread has a 4 MiB buffer of its own, made once by the first call and kept:
// memory fresh from the system would cost the floor a page fault per page at each run,
// which the engine's long-lived workers do not pay.
void readEveryByte(const Corpus& corpus) {
    static std::vector<std::vector<char>> buffers(std::max(1u, std::thread::hardware_concurrency()),
                                                  std::vector<char>(4 << 20));
    std::atomic<std::size_t> next{0};
    auto work = [&](std::vector<char>& buffer) {
        for (std::size_t i = next++; i < corpus.logs.size(); i = next++) {
            const int fd = ::open(corpus.logs[i].path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
    };
    std::vector<std::thread> workers;
    for (std::vector<char>& buffer : buffers) workers.emplace_back(work, std::ref(buffer));
    for (std::thread& worker : workers) worker.join();
}

// ---------------------------------------------------------------------------------------
// Memory

// Starts a new peak-memory measurement (Linux resets the high-water mark on "5").
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t peakMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Bytes the heap has handed out and not had back: what is held, free of the pages the
// allocator keeps for reuse.
uint64_t heapInUse() {
    const struct mallinfo2 heap = mallinfo2();
    return uint64_t(heap.uordblks) + uint64_t(heap.hblkhd);
}

// What the process holds at one moment: its resident memory, and the allocator's view of
// it (bytes handed out, and free bytes the allocator keeps in its arenas).
struct HeldMemory {
    uint64_t resident = 0;
    uint64_t heapInUse = 0;
    uint64_t heapFree = 0;
};

HeldMemory heldMemory() {
    HeldMemory held;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) held.resident = std::stoull(line.substr(6)) * 1024;
    held.heapInUse = heapInUse();
    held.heapFree = mallinfo2().fordblks;
    return held;
}

// Runs `work` in a child process, whose heap starts as this one's, and returns what it
// hands back. Call it while this process runs no other thread.
template <typename Result, typename Work>
Result inChildProcess(Work&& work) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const Result result = work();
        [[maybe_unused]] const ssize_t written = ::write(ends[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(ends[1]);
    Result result{};
    if (child > 0 && ::read(ends[0], &result, sizeof result) != ssize_t(sizeof result)) result = {};
    ::close(ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return result;
}

// A database file and the files SQLite keeps beside it.
void removeDatabase(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
}

// ---------------------------------------------------------------------------------------
// Figures

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figure {
    std::string name;
    std::vector<Sample> runs;

    std::vector<double> wall() const {
        std::vector<double> ms;
        for (const Sample& run : runs) ms.push_back(run.wallMs);
        return ms;
    }
    double median() const { return medianOf(wall()); }
    double fastest() const {
        const std::vector<double> ms = wall();
        return *std::min_element(ms.begin(), ms.end());
    }
    double slowest() const {
        const std::vector<double> ms = wall();
        return *std::max_element(ms.begin(), ms.end());
    }
    double spreadPercent() const { return median() > 0 ? (slowest() - fastest()) / median() * 100 : 0; }
    double medianCpu() const {
        std::vector<double> ms;
        for (const Sample& run : runs) ms.push_back(run.cpuMs);
        return medianOf(ms);
    }
};

const std::string kAppend = "rescan after one appended line";
const std::string kRestoredAppend = "rescan after one appended line, restored engine";
const std::string kWarmUp = "warm-up after a restart (logs of the last day)";
const std::string kGrownRestart = "restart after a log grew while running";
const std::string kDeriveAllTime = "dashboard derivation, all time";
const std::string kDeriveCycle = "dashboard derivation, current cycle";

// Progress on stderr, every run in order, so that an odd run shows where it fell.
void reportRuns(const Figure& figure) {
    std::fprintf(stderr, "%-48s", figure.name.c_str());
    for (const Sample& run : figure.runs) std::fprintf(stderr, " %.1f", run.wallMs);
    std::fprintf(stderr, " ms\n");
}

// The scenarios as a table: median, fastest and slowest run, spread and CPU time.
void printFigures(const std::vector<Figure>& figures) {
    std::printf("%-48s %10s %10s %10s %7s %10s\n", "scenario", "median ms", "fastest", "slowest", "spread", "CPU ms");
    for (const Figure& figure : figures)
        std::printf("%-48s %10.1f %10.1f %10.1f %6.1f%% %10.1f\n", figure.name.c_str(), figure.median(),
                    figure.fastest(), figure.slowest(), figure.spreadPercent(), figure.medianCpu());
}

nlohmann::json scenariosJson(const std::vector<Figure>& figures) {
    nlohmann::json scenarios = nlohmann::json::object();
    for (const Figure& figure : figures)
        scenarios[figure.name] = {{"median_ms", figure.median()},
                                  {"fastest_ms", figure.fastest()},
                                  {"slowest_ms", figure.slowest()},
                                  {"spread_pct", figure.spreadPercent()},
                                  {"median_cpu_ms", figure.medianCpu()}};
    return scenarios;
}

class Bench {
public:
    Bench(Corpus corpus, int runs, fs::path cachePath)
        : corpus_(std::move(corpus)), runs_(runs), cachePath_(std::move(cachePath)) {}

    void run() {
        // First, while no engine has run in this process: the children start from a heap
        // that no scan has used.
        measureHeldMemory();
        // Then, so that the peak belongs to the cold scan alone.
        measurePeakMemory();
        readEveryByte(corpus_);  // a first pass pulls every log into the page cache
        add("read floor", [&] { readEveryByte(corpus_); });
        addNewEngineScans("cold scan, no cache", withCache(false), false);
        addNewEngineScans("cold scan, writing the cache", withCache(true), true);
        cacheBytes_ = fs::file_size(cachePath_);
        addNewEngineScans("restart from a full cache", withCache(true), false);
        firstStart();
        warmScenarios();
        fullResultOfLargest();
        dashboardDerivations();
        cacheWrites();
        removeCache();
    }

    void print() const {
        std::printf("corpus: %zu logs, %.1f MB; %u hardware threads; %d runs each\n\n", corpus_.logs.size(),
                    double(corpus_.bytes) / 1e6, std::max(1u, std::thread::hardware_concurrency()), runs_);
        printFigures(figures_);
        std::printf("\npeak resident memory after the cold scan: %.1f MB\ncache file: %.1f MB\n",
                    double(peakMemory_) / 1e6, double(cacheBytes_) / 1e6);
        printHeldMemory();
        std::printf("%s\n", nlohmann::json{{"scenarios", scenariosJson(figures_)}}.dump().c_str());

        const double floor = medianNamed("read floor"), cold = medianNamed("cold scan, no cache"),
                     restart = medianNamed("restart from a full cache"),
                     append = medianNamed(kAppend), restoredAppend = medianNamed(kRestoredAppend),
                     warmUp = medianNamed(kWarmUp), grownRestart = medianNamed(kGrownRestart),
                     derive = medianNamed(kDeriveAllTime), deriveCycle = medianNamed(kDeriveCycle);
        const double floorCpu = medianCpuNamed("read floor"), coldCpu = medianCpuNamed("cold scan, no cache"),
                     restartCpu = medianCpuNamed("restart from a full cache");
        const nlohmann::json ratios = {
            {"cold_over_floor", cold / floor},
            {"cold_cpu_over_floor_cpu", coldCpu / floorCpu},
            {"restart_cpu_over_floor_cpu", restartCpu / floorCpu},
            {"restart_over_cold", restart / cold},
            {"append_over_cold", append / cold},
            {"restored_append_over_cold", restoredAppend / cold},
            {"peak_rss_over_corpus", double(peakMemory_) / double(corpus_.bytes)},
            {"floor_ms", floor},
            {"floor_cpu_ms", floorCpu},
            {"cold_cpu_ms", coldCpu},
            {"restart_cpu_ms", restartCpu},
            {"cold_ms", cold},
            {"restart_ms", restart},
            {"append_ms", append},
            {"restored_append_ms", restoredAppend},
            {"warm_up_ms", warmUp},
            {"grown_restart_ms", grownRestart},
            {"derive_ms", derive},
            {"derive_cycle_ms", deriveCycle},
            {"peak_rss_bytes", peakMemory_},
            {"held_first_start_bytes", firstStart_.afterWarmUp.resident},
            {"held_restart_bytes", restart_.afterWarmUp.resident},
            {"held_first_start_over_restart",
             double(firstStart_.afterWarmUp.resident) / double(std::max<uint64_t>(restart_.afterWarmUp.resident, 1))},
            {"corpus_bytes", corpus_.bytes},
            {"cache_bytes", cacheBytes_},
        };
        std::printf("%s\n", ratios.dump().c_str());
    }

private:
    void add(const std::string& name, const std::function<void()>& work) {
        Figure figure{name, {}};
        for (int i = 0; i < runs_; ++i) figure.runs.push_back(timed(work));
        record(std::move(figure));
    }
    void record(Figure figure) {
        reportRuns(figure);
        figures_.push_back(std::move(figure));
    }
    const Figure* named(const std::string& name) const {
        for (const Figure& figure : figures_)
            if (figure.name == name) return &figure;
        return nullptr;
    }
    double medianNamed(const std::string& name) const {
        const Figure* figure = named(name);
        return figure ? figure->median() : 0;
    }
    double medianCpuNamed(const std::string& name) const {
        const Figure* figure = named(name);
        return figure ? figure->medianCpu() : 0;
    }

    static vt::ScanOptions withCache(bool useCache) {
        vt::ScanOptions options;
        options.useCache = useCache;
        return options;
    }
    std::unique_ptr<vt::Engine> newEngine() const {
        return std::make_unique<vt::Engine>(corpus_.roots, cachePath_.string());
    }
    void removeCache() const {
        removeDatabase(cachePath_);
    }

    // Engines are made and dropped outside the timed part of each scenario.
    Sample timedScan(vt::Engine& engine, const vt::ScanOptions& options) {
        return timed([&] { engine.rescan(options); });
    }
    // A scan of the largest log alone, as after the watcher saw it change.
    Sample timedChangeScan(vt::Engine& engine) {
        const std::vector<std::string> changed = {largest().path.string()};
        return timed([&] { engine.rescan(withCache(true), changed); });
    }

    // What a start holds after its scan and after the warm-up that follows it.
    struct StartMemory {
        HeldMemory afterScan, afterWarmUp;
    };

    // A first start (no cache: the cold scan writes it) and a restart from that cache,
    // each in a process of its own, as the application starts.
    void measureHeldMemory() {
        removeCache();
        const auto start = [&] {
            auto engine = newEngine();
            StartMemory held;
            engine->rescan(withCache(true));
            held.afterScan = heldMemory();
            engine->warmUp(lastDay());
            held.afterWarmUp = heldMemory();
            return held;
        };
        firstStart_ = inChildProcess<StartMemory>(start);
        restart_ = inChildProcess<StartMemory>(start);
        removeCache();
    }

    void printHeldMemory() const {
        const auto line = [](const char* moment, const HeldMemory& held) {
            std::printf("  %-40s %7.1f MB resident, heap %6.1f MB in use, %6.1f MB free\n", moment,
                        double(held.resident) / 1e6, double(held.heapInUse) / 1e6, double(held.heapFree) / 1e6);
        };
        std::printf("held memory, first start (no cache):\n");
        line("after the cold scan", firstStart_.afterScan);
        line("after the warm-up of the last day's logs", firstStart_.afterWarmUp);
        std::printf("held memory, restart from the cache:\n");
        line("after the restore", restart_.afterScan);
        line("after the warm-up of the last day's logs", restart_.afterWarmUp);
        std::printf("first start over restart, resident after the warm-ups: %.2f\n\n",
                    double(firstStart_.afterWarmUp.resident) /
                        double(std::max<uint64_t>(restart_.afterWarmUp.resident, 1)));
    }

    void measurePeakMemory() {
        auto engine = newEngine();
        resetPeakMemory();
        engine->rescan(withCache(false));
        peakMemory_ = peakMemoryBytes();
    }

    // One scan by a new engine per run, the cache removed first when `fromScratch`.
    void addNewEngineScans(const std::string& name, const vt::ScanOptions& options, bool fromScratch) {
        Figure figure{name, {}};
        for (int i = 0; i < runs_; ++i) {
            if (fromScratch) removeCache();
            auto engine = newEngine();
            figure.runs.push_back(timedScan(*engine, options));
        }
        record(std::move(figure));
    }

    // The application's first start: no cache yet, a quick pass over the last week's
    // logs, then the full pass.
    void firstStart() {
        vt::ScanOptions quick = withCache(true);
        quick.quickCutoff = vt::Date{corpus_.newest - 7 * 86400};
        Figure quickPass{"first start: quick pass (last 7 days)", {}}, both{"first start: quick then full pass", {}};
        for (int i = 0; i < runs_; ++i) {
            removeCache();
            auto engine = newEngine();
            const Sample quickRun = timedScan(*engine, quick);
            quickPass.runs.push_back(quickRun);
            both.runs.push_back(quickRun + timedScan(*engine, withCache(true)));
        }
        record(std::move(quickPass));
        record(std::move(both));
    }

    // Rescans of a warm engine, one that parsed every log: nothing changed, then one line
    // appended to the largest log, told as the application's watcher tells it (only that
    // log changed) and found by listing every folder. Then the same append seen by an
    // engine that restored every log from the cache, as after a restart.
    void warmScenarios() {
        removeCache();
        {
            auto engine = newEngine();
            engine->rescan(withCache(true));
            add("no-change rescan, warm", [&] { engine->rescan(withCache(true)); });
            Figure warm{kAppend, {}}, listing{"rescan after one appended line, full listing", {}};
            for (int i = 0; i < runs_; ++i) {
                warm.runs.push_back(withLineAppended([&] { return timedChangeScan(*engine); }, *engine));
                listing.runs.push_back(
                    withLineAppended([&] { return timedScan(*engine, withCache(true)); }, *engine));
            }
            record(std::move(warm));
            record(std::move(listing));
        }

        // After a restart the application warms up the logs modified in the last day. The
        // corpus's logs are older: the largest one gets the present time for what follows
        // (and its own time back at the end), each time with its row made to match. Each
        // run starts again from the same cache.
        const auto largestTime = fs::last_write_time(largest().path);
        giveLargestTime(fs::file_time_type::clock::now());
        const fs::path fullCache = cachePath_.string() + ".full";
        fs::copy_file(cachePath_, fullCache, fs::copy_options::overwrite_existing);
        Figure warmUp{kWarmUp, {}}, restored{kRestoredAppend, {}};
        for (int i = 0; i < runs_; ++i) {
            fs::copy_file(fullCache, cachePath_, fs::copy_options::overwrite_existing);
            auto fresh = newEngine();
            fresh->rescan(withCache(true));
            warmUp.runs.push_back(timed([&] { fresh->warmUp(lastDay()); }));
            restored.runs.push_back(withLineAppended([&] { return timedChangeScan(*fresh); }, *fresh));
            rowOfLargestInStep(fullCache);
        }
        record(std::move(warmUp));
        record(std::move(restored));
        grewWhileRunning(fullCache);
        fs::copy_file(fullCache, cachePath_, fs::copy_options::overwrite_existing);
        fs::remove(fullCache);
        giveLargestTime(largestTime);
    }

    // A log that grew while the application ran: an engine restored from `fullCache` warms
    // up, the largest log grows by a line, the engine sees it and goes, as at quit. The
    // next start should restore every log, the grown one from the row the first engine
    // left, and parse none.
    void grewWhileRunning(const fs::path& fullCache) {
        Figure figure{kGrownRestart, {}};
        for (int i = 0; i < runs_; ++i) {
            fs::copy_file(fullCache, cachePath_, fs::copy_options::overwrite_existing);
            const auto modified = fs::last_write_time(largest().path);
            {
                auto running = newEngine();
                running->rescan(withCache(true));
                running->warmUp(lastDay());
                appendLastLine();
                running->rescan(withCache(true), {largest().path.string()});
            }
            if (!rowMatchesLargest())
                std::fprintf(stderr, "vt-bench: the grown log's cache row does not match it: the restart parses it\n");
            auto restarted = newEngine();
            figure.runs.push_back(timedScan(*restarted, withCache(true)));
            putLargestBack(modified);
            rowOfLargestInStep(fullCache);
        }
        record(std::move(figure));
    }

    // A log put back as it was has a new status change time all the same, which its cache
    // row names, as a log swapped for another does: the full cache gets its row again, so
    // that the next run restores every log.
    void rowOfLargestInStep(const fs::path& fullCache) {
        fs::copy_file(fullCache, cachePath_, fs::copy_options::overwrite_existing);
        newEngine()->rescan(withCache(true));
        fs::copy_file(cachePath_, fullCache, fs::copy_options::overwrite_existing);
    }

    const LogFile& largest() const { return corpus_.logs.front(); }
    static vt::Date lastDay() { return vt::Date::now() - 86400; }

    // Gives the largest log another modification time and its cache row the same.
    void giveLargestTime(fs::file_time_type time) {
        fs::last_write_time(largest().path, time);
        newEngine()->rescan(withCache(true));
    }

    bool rowMatchesLargest() const {
        const auto rows = vt::FileCacheStore(cachePath_.string()).loadAll();
        const auto row = rows.find(largest().path.string());
        const std::optional<vt::Files::Status> status = vt::Files::status(largest().path.string());
        return row != rows.end() && status && row->second.size == status->size &&
               row->second.mtime == status->modifiedMilliseconds() && row->second.file.inode == status->inode &&
               row->second.file.ctime == status->changedNanoseconds;
    }

    // Runs `scan` with the largest log one line longer, then puts the log back as it was
    // (bytes and modification time) and lets `engine` and the cache see it again.
    Sample withLineAppended(const std::function<Sample()>& scan, vt::Engine& engine) {
        const auto modified = fs::last_write_time(largest().path);
        appendLastLine();
        const Sample run = scan();
        putLargestBack(modified);
        engine.rescan(withCache(true));
        return run;
    }

    void appendLastLine() const {
        std::ofstream(largest().path, std::ios::app | std::ios::binary) << lastLine(largest().path);
    }
    void putLargestBack(fs::file_time_type modified) const {
        fs::resize_file(largest().path, largest().size);
        fs::last_write_time(largest().path, modified);
    }

    // The file's last complete line with its newline, to be written again.
    static std::string lastLine(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        const auto size = int64_t(fs::file_size(path));
        const int64_t tail = std::min<int64_t>(size, 1 << 20);
        std::string text(std::size_t(tail), '\0');
        file.seekg(size - tail);
        file.read(text.data(), tail);
        const std::size_t end = text.rfind('\n');
        const std::size_t start = text.rfind('\n', end - 1);
        return text.substr(start + 1, end - start);
    }

    void fullResultOfLargest() {
        Figure figure{"fullResult of the largest restored session", {}};
        for (int i = 0; i < runs_; ++i) {
            auto engine = newEngine();
            engine->rescan(withCache(true));
            figure.runs.push_back(timed([&] { engine->fullResult(largest().path.string()); }));
        }
        record(std::move(figure));
    }

    // The cache rows of a full scan, written to a fresh store in one transaction and
    // then row by row, as the engine could write them at the end of a scan.
    // The dashboard's figures of every session, all time and in the current cycle, with
    // the corpus's newest log as the present moment and the built-in prices.
    void dashboardDerivations() {
        auto engine = newEngine();
        const std::optional<vt::Engine::Snapshot> snapshot = engine->rescan(withCache(true));
        const vt::Date now{corpus_.newest};
        const std::optional<std::string> cycle = snapshot->aggregates().currentCycleKey(now);
        const vt::UserDefaults prices(cachePath_.string() + ".defaults.json");
        const auto derive = [&](bool allTime) {
            vt::DashboardAnalytics::derive(snapshot, std::nullopt, allTime ? std::nullopt : cycle, allTime, "",
                                           snapshot->sessionIDs(), snapshot->threadNames(), now, prices);
        };
        add(kDeriveAllTime, [&] { derive(true); });
        add(kDeriveCycle, [&] { derive(false); });
    }

    void cacheWrites() {
        auto engine = newEngine();
        const vt::Engine::Snapshot snapshot = engine->rescan(withCache(false));
        std::vector<vt::CachedFile> records;
        for (const vt::SessionResult& session : snapshot.sessions())
            records.emplace_back(session, 0, 0, 0, vt::LogSource::of(session.tool).sessionID(session.path), true);
        const fs::path storePath = cachePath_.string() + ".rows";
        auto writeAll = [&](bool oneTransaction) {
            fs::remove(storePath);
            vt::FileCacheStore store(storePath.string());
            if (oneTransaction) store.beginBatch();
            for (const vt::CachedFile& record : records) store.upsert(record, 0, 0, 0);
            if (oneTransaction) store.commitBatch();
        };
        add("cache writes, one transaction (" + std::to_string(records.size()) + " rows)", [&] { writeAll(true); });
        add("cache writes, row by row (" + std::to_string(records.size()) + " rows)", [&] { writeAll(false); });
        removeDatabase(storePath);
    }

    Corpus corpus_;
    int runs_;
    fs::path cachePath_;
    std::vector<Figure> figures_;
    uint64_t peakMemory_ = 0;
    StartMemory firstStart_, restart_;
    uint64_t cacheBytes_ = 0;
};

// ---------------------------------------------------------------------------------------
// Many small logs

// The `i`th small log's names: its session id, its start time (without seconds' fraction
// and zone), its month and day, and which of a hundred folders it lies in.
struct SmallLog {
    char id[40];
    char time[32];
    int month, day, folder;

    explicit SmallLog(int i) : month(1 + i / 28 % 12), day(1 + i % 28), folder(i % 100) {
        std::snprintf(id, sizeof id, "019b%04x-%04x-7000-8000-%012x", i >> 16, i & 0xffff, i);
        std::snprintf(time, sizeof time, "2026-%02d-%02dT%02d:%02d:%02d", month, day, i % 24, i % 60, i % 59);
    }
};

// Writes the `i`th small Codex rollout below `codex`, a session of one request; returns its path.
fs::path writeRollout(const fs::path& codex, int i) {
    const SmallLog log(i);
    const fs::path dir = codex / "2026" / std::to_string(log.month) / std::to_string(log.folder);
    fs::create_directories(dir);
    const fs::path path = dir / ("rollout-" + std::string(log.time) + "-" + log.id + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    char text[1024];
    std::snprintf(text, sizeof text,
                  R"({"timestamp":"%s.000Z","type":"session_meta","payload":{"id":"%s","timestamp":"%s.000Z","cwd":"/home/dev/work/project-%d","originator":"codex_cli_rs","source":"cli"}})"
                  "\n"
                  R"({"timestamp":"%s.100Z","type":"turn_context","payload":{"model":"gpt-5.5"}})"
                  "\n",
                  log.time, log.id, log.time, log.folder, log.time);
    out << text;
    std::snprintf(text, sizeof text,
                  R"({"timestamp":"%s.200Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the build of module %d"}]}})"
                  "\n"
                  R"({"timestamp":"%s.900Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":%d,"cached_input_tokens":3000,"output_tokens":%d,"reasoning_output_tokens":40,"total_tokens":%d}},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":10080,"resets_at":1798000000}}}})"
                  "\n",
                  log.time, i, log.time, 4000 + i % 1000, 100 + i % 50, 4100 + i % 1000 + i % 50);
    out << text;
    return path;
}

// Writes the `i`th small Claude Code transcript below `claude`: one user turn and two replies.
void writeTranscript(const fs::path& claude, int i) {
    const SmallLog log(i);
    const fs::path dir = claude / ("-home-dev-work-project-" + std::to_string(log.folder));
    fs::create_directories(dir);
    std::ofstream out(dir / (std::string(log.id) + ".jsonl"), std::ios::binary);
    char text[1024];
    std::snprintf(text, sizeof text,
                  R"({"type":"user","cwd":"/home/dev/work/project-%d","sessionId":"%s","timestamp":"%s.000Z","message":{"role":"user","content":"fix the tests of module %d"}})"
                  "\n",
                  log.folder, log.id, log.time, i);
    out << text;
    for (int reply = 0; reply < 2; ++reply) {
        std::snprintf(text, sizeof text,
                      R"({"type":"assistant","cwd":"/home/dev/work/project-%d","sessionId":"%s","requestId":"req_%d_%d","timestamp":"%s.%d00Z","message":{"id":"msg_%d_%d","model":"claude-opus-4-6","role":"assistant","content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":12,"cache_read_input_tokens":3400,"cache_creation_input_tokens":200,"output_tokens":%d}}})"
                      "\n",
                      log.folder, log.id, i, reply, log.time, reply + 1, i, reply, 40 + reply);
        out << text;
    }
}

// Writes `count` small logs below `home`, half Codex rollouts, half Claude Code transcripts,
// spread over the year's days and a hundred folders of each agent.
std::vector<vt::ToolRoot> writeSmallLogs(const fs::path& home, int count) {
    const fs::path codex = home / ".codex" / "sessions", claude = home / ".claude" / "projects";
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) writeRollout(codex, i);
        else writeTranscript(claude, i);
    }
    return {{codex.string(), vt::ToolKind::codex}, {claude.string(), vt::ToolKind::claudeCode}};
}

// A new engine's first scan of many small logs, writing the cache, and its second scan.
void benchSmallLogs(int count, int runs, const fs::path& work) {
    const fs::path home = work / ("vt-bench-small-" + std::to_string(getpid()));
    const fs::path cache = home / "filecache.sqlite";
    const std::vector<vt::ToolRoot> roots = writeSmallLogs(home, count);
    vt::ScanOptions options;
    options.useCache = true;

    // Memory first, in a process that has scanned nothing yet.
    uint64_t peak = 0, heldPerLog = 0;
    {
        const uint64_t before = heapInUse();
        resetPeakMemory();
        vt::Engine engine(roots, cache.string());
        engine.rescan(options);
        peak = peakMemoryBytes();
        engine.rescan(options);
        const uint64_t after = heapInUse();
        heldPerLog = (after - std::min(before, after)) / uint64_t(count);
    }
    Figure first{"small logs: first scan, writing the cache", {}}, second{"small logs: second scan", {}};
    for (int i = 0; i < runs; ++i) {
        removeDatabase(cache);
        vt::Engine engine(roots, cache.string());
        first.runs.push_back(timed([&] { engine.rescan(options); }));
        second.runs.push_back(timed([&] { engine.rescan(options); }));
    }
    reportRuns(first);
    reportRuns(second);
    fs::remove_all(home);

    std::printf("%d small logs; %u hardware threads; %d runs each\n\n", count,
                std::max(1u, std::thread::hardware_concurrency()), runs);
    printFigures({first, second});
    std::printf("\npeak resident memory of the first scan: %.1f MB\nheap held per log after both scans: %llu bytes\n\n",
                double(peak) / 1e6, static_cast<unsigned long long>(heldPerLog));
    std::printf("%s\n", nlohmann::json{{"scenarios", scenariosJson({first, second})},
                                       {"logs", count},
                                       {"peak_rss_bytes", peak},
                                       {"held_bytes_per_log", heldPerLog}}
                            .dump()
                            .c_str());
}

// ---------------------------------------------------------------------------------------
// New rollouts

// COUNT new rollouts arrive in a home of COUNT known ones (read as the application reads the
// user's, Codex's archive folder included): one scan of the changed paths, the new logs as
// the watcher names them, and for comparison a full listing; each on an engine that scanned
// the known logs, writing the cache.
void benchNewRollouts(int count, int runs, const fs::path& work) {
    const fs::path home = work / ("vt-bench-new-" + std::to_string(getpid()));
    const fs::path codex = home / ".codex" / "sessions", cache = home / "filecache.sqlite";
    const std::vector<vt::ToolRoot> roots = vt::ToolRoot::defaults(home.string());
    for (int i = 0; i < count; ++i) writeRollout(codex, i);
    vt::ScanOptions options;
    options.useCache = true;

    using Scan = std::function<void(vt::Engine&, const std::vector<std::string>& arrived)>;
    const auto timedArrival = [&](const Scan& scan) {
        removeDatabase(cache);
        vt::Engine engine(roots, cache.string());
        engine.rescan(options);
        std::vector<std::string> arrived;
        for (int i = count; i < 2 * count; ++i) arrived.push_back(writeRollout(codex, i).string());
        const Sample sample = timed([&] { scan(engine, arrived); });
        for (const std::string& path : arrived) fs::remove(path);
        return sample;
    };
    Figure changed{"new rollouts: one scan of the changed paths", {}}, listed{"new rollouts: full listing", {}};
    for (int i = 0; i < runs; ++i) {
        changed.runs.push_back(timedArrival([&](vt::Engine& engine, const auto& arrived) {
            engine.rescan(options, arrived);
        }));
        listed.runs.push_back(timedArrival([&](vt::Engine& engine, const auto&) { engine.rescan(options); }));
    }
    reportRuns(changed);
    reportRuns(listed);
    fs::remove_all(home);

    std::printf("%d new rollouts into a home of %d; %u hardware threads; %d runs each\n\n", count, count,
                std::max(1u, std::thread::hardware_concurrency()), runs);
    printFigures({changed, listed});
    std::printf("\n%s\n", nlohmann::json{{"scenarios", scenariosJson({changed, listed})}, {"new_logs", count}}
                                .dump()
                                .c_str());
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vt-bench --corpus DIR [--runs N] [--work DIR]\n"
                 "       vt-bench --small-logs COUNT [--runs N] [--work DIR]\n"
                 "       vt-bench --new-rollouts COUNT [--runs N] [--work DIR]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // The application's thresholds, so that the times and the memory measured are its own.
    vt::AllocatorPolicy::keepLittleFreeMemory();
    fs::path home, work = fs::temp_directory_path();
    int runs = 5, smallLogs = 0, newRollouts = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--corpus") home = value;
        else if (arg == "--runs") runs = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--work") work = value;
        else if (arg == "--small-logs") smallLogs = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--new-rollouts") newRollouts = std::max(1, std::atoi(value.c_str()));
        else usage();
    }
    if (int(!home.empty()) + int(smallLogs > 0) + int(newRollouts > 0) != 1) usage();
    if (smallLogs > 0) {
        benchSmallLogs(smallLogs, runs, work);
        return 0;
    }
    if (newRollouts > 0) {
        benchNewRollouts(newRollouts, runs, work);
        return 0;
    }
    Corpus corpus = openCorpus(home);
    if (corpus.logs.empty()) {
        std::fprintf(stderr, "vt-bench: no logs below %s\n", home.c_str());
        return 1;
    }
    Bench bench(std::move(corpus), runs, work / ("vt-bench-" + std::to_string(getpid()) + ".sqlite"));
    bench.run();
    bench.print();
    return 0;
}
