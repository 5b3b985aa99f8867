// vt-corpus: writes a synthetic home with both agents' log folders, for benchmarks.
//
//   vt-corpus --out DIR [--size-mb N] [--seed S] [--end YYYY-MM-DD] [--threads T]
//   vt-corpus --out DIR --codex-log-mb N [--seed S] [--end YYYY-MM-DD]
//
// The second form writes one Codex rollout of about N MB and nothing else: a months-long
// session of short requests (one shell command each, about 2.5 kB; 1500 MB hold about
// 600,000), alone, to measure what one log of many requests costs.
//
// The same seed, size and end date always give the same bytes. Sizes are in units of
// 1,000,000 bytes. DIR receives ".codex/sessions/YYYY/MM/DD/rollout-….jsonl" and
// ".claude/projects/<project dir>/<uuid>.jsonl" (with "<uuid>/subagents/agent-….jsonl").
// Each file's modification time is the time stamp of its last line.
//
// The model, measured on real Claude Code 2.1.3x transcripts and Codex 0.104–0.125
// rollouts, so that the reader spends per byte about what it spends on real logs:
//
// Files
//   - 55 % of the bytes are Claude Code transcripts, 45 % Codex rollouts.
//   - File sizes are log-normal (median 250 kB, long tail cut at 40 MB, at least 2 kB).
//   - From 1000 MB on, three sessions of 12 %, 10 % and 8 % of the corpus (a 2 GB corpus
//     holds logs of 240, 200 and 160 MB): the months-long sessions some users keep.
//   - Session starts spread over the year before the end date, denser toward its end.
//   - 35 % of larger Claude sessions spawn 1–4 sub-agents ("Task" calls), written to
//     "<session>/subagents/agent-<7 hex>.jsonl" with isSidechain true, taking 15–35 % of
//     the session's bytes; every compaction also writes an "agent-acompact-<6 hex>" file.
//     8 % of larger Codex sessions spawn a sub-agent rollout whose session_meta has
//     source.subagent.thread_spawn, its counters starting from zero.
//   - 6 % of larger Codex sessions are forked a while after their last turn, as Codex 0.172
//     forks: half copy every line of the parent (envelope times rewritten to the fork's,
//     the parent's session_meta second), half point at the parent ("history_base") and
//     copy nothing. Either way the fork's counters go on from the parent's totals.
//   - 3 % of Codex rollouts under 2 MB are kept only compressed ("rollout-….jsonl.zst",
//     zstd level 3), as Codex keeps cold rollouts when asked to.
//   - One file in 300 holds a line cut short (malformed); one in 50 ends in an
//     unterminated line, as a log being written does.
//
// Claude Code lines (shares of lines in real transcripts: progress ~65 %, assistant ~20 %,
// tool results ~11 %; of bytes: tool results ~45 %, progress ~35 %, assistant ~16 %)
//   - Hook progress: two records before and two after every tool call (PreToolUse,
//     PostToolUse), two at every stop.
//   - Every line carries the envelope: parentUuid, isSidechain, userType, cwd, sessionId,
//     version, gitBranch, slug, type, uuid, timestamp.
//   - A request streams 1–4 assistant lines with one requestId and message id (thinking
//     35 %, text, tool_use): input and cache counts repeat on every line, output_tokens is a
//     placeholder (1–13) until the last line. 5 % of sessions are gateway-routed: message
//     ids "msg_bdrk_…" and no requestId.
//   - Progress records: hook_progress around every tool call and at start and stop,
//     bash_progress while a shell command runs, agent_progress mirroring a sub-agent's
//     assistant lines (with their usage) into the parent transcript.
//   - Tool results: content log-normal (median 800 B, 90th percentile 7 kB, at most 60 kB;
//     0.1 % between 100 and 500 kB), repeated in toolUseResult.stdout as Claude Code does.
//   - Per turn: a prompt (sometimes a pasted 10 kB block), 1 to ~20 requests, then
//     stop_hook_summary and turn_duration system records; file-history-snapshot and
//     queue-operation records now and then.
//   - Context grows with every tool result; past 160k tokens a compact_boundary system
//     record and an isCompactSummary user record (8–20 kB) reset it.
//   - Models: claude-opus-4-6 / claude-sonnet-4-5-20250929 per session, haiku for 10 % of
//     requests.
//
// Codex lines
//   - session_meta with 8–14 kB base_instructions, developer and environment messages.
//   - Per turn: task_started, the user message (response_item and event), then per
//     request: turn_context (~1–3 kB), a token_count that re-emits the previous total (half
//     of all token_count records), agent_reasoning and an encrypted reasoning item (1.5–4
//     kB), an agent message now and then, 1–4 function calls (exec_command; apply_patch
//     as custom_tool_call; web_search_call), the token_count with the new cumulative and
//     last usage, the call outputs (median 700 B, 90th percentile 12 kB, at most 60 kB;
//     0.1 % between 100 and 500 kB), for 30 % of them an exec_command_end event carrying
//     the output again; task_complete at the end.
//   - Rate limits per file: 70 % the current shape (primary 300 / secondary 10080 minutes
//     with resets_at), 10 % the old shape (299 / 10079 minutes with resets_in_seconds),
//     10 % null, 10 % weekly-only (primary 10080, secondary null).
//   - Past 220k tokens of context a compacted record (replacement history 5–30 kB) and a
//     context_compacted event reset it.
//   - Models: gpt-5.3-codex, gpt-5.5, gpt-5.2-codex, gpt-5.1-codex-mini.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zstd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = 1000000;
constexpr int64_t kDayMs = 86400000;

// ---------------------------------------------------------------------------------------
// Randomness: splitmix64, so every file can have its own stream from one seed.

struct Rng {
    uint64_t state;

    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        const double u = std::max(uniform(), 1e-12);
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * uniform());
    }
    // Log-normal with the given median; sigma is the spread of the logarithm.
    double logNormal(double median, double sigma) { return median * std::exp(sigma * normal()); }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[next() % items.size()]; }
};

// The sigma that puts the 90th percentile at p90 for the given median.
double sigmaFor(double median, double p90) { return std::log(p90 / median) / 1.2816; }

// ---------------------------------------------------------------------------------------
// Text

const std::vector<std::string> kWords = {
    "the", "function", "returns", "value", "error", "file", "test", "build", "const", "let", "if", "else",
    "struct", "impl", "self", "return", "import", "from", "module", "config", "path", "result", "async",
    "await", "string", "number", "list", "map", "key", "index", "update", "create", "delete", "query",
    "session", "token", "cache", "parser", "line", "buffer", "offset", "length", "check", "failed", "passed",
    "warning", "src/main.rs", "lib/app.ts", "package.json", "Cargo.toml", "README.md", "=>", "==", "{", "}",
    "(", ")", "[]", "0", "1", "42", "200", "null", "true", "false", "TODO", "café", "→", "日本語", "naïve",
    "\\u2192", "\\\"quoted\\\"", "C:\\\\path", "x_1", "fooBar", "HTTP/1.1", "GET", "200 OK", "ms", "OK"};

// A pool of escaped JSON string text; strings are slices of it cut at spaces, which never
// fall inside an escape sequence or a UTF-8 character.
class TextPool {
public:
    explicit TextPool(uint64_t seed) {
        Rng rng(seed);
        text_.reserve(kSize + 64);
        while (text_.size() < kSize) {
            const double r = rng.uniform();
            if (r < 0.08) {
                text_ += "\\n";
                text_.append(std::size_t(rng.range(0, 3)) * 2, ' ');
                text_ += ' ';
            } else if (r < 0.09) {
                text_ += "\\t ";
            } else {
                text_ += rng.pick(kWords);
                text_ += ' ';
            }
        }
    }

    // About `length` bytes of escaped text (no quotes).
    void append(std::string& out, Rng& rng, std::size_t length) const {
        while (length > 0) {
            const std::size_t take = std::min(length, kSize / 2);
            std::size_t start = rng.next() % (kSize - take - 32);
            start = text_.find(' ', start) + 1;
            std::size_t end = text_.rfind(' ', start + take);
            if (end <= start) end = text_.find(' ', start);
            out.append(text_, start, end - start);
            length -= take;
        }
    }

private:
    static constexpr std::size_t kSize = 4 << 20;
    std::string text_;
};

void appendInt(std::string& out, int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendFixed(std::string& out, double value) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%.1f", value);
    out.append(digits, std::size_t(n));
}

// "2026-02-12T16:02:25.227Z"
void appendTimestamp(std::string& out, int64_t ms) {
    const time_t seconds = time_t(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms % 1000));
    out.append(text, std::size_t(n));
}

std::string hexDigits(Rng& rng, int count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) out += kHex[rng.next() & 15];
    return out;
}

std::string base62(Rng& rng, int count) {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < count; ++i) out += kChars[rng.next() % 62];
    return out;
}

std::string uuid4(Rng& rng) {
    return hexDigits(rng, 8) + "-" + hexDigits(rng, 4) + "-4" + hexDigits(rng, 3) + "-a" + hexDigits(rng, 3) + "-" +
           hexDigits(rng, 12);
}

// Time-ordered ids, as Codex names its threads.
std::string uuid7(Rng& rng, int64_t ms) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%012llx", static_cast<unsigned long long>(ms));
    const std::string p(prefix);
    return p.substr(0, 8) + "-" + p.substr(8, 4) + "-7" + hexDigits(rng, 3) + "-8" + hexDigits(rng, 3) + "-" +
           hexDigits(rng, 12);
}

// ---------------------------------------------------------------------------------------
// Output

// One log file, written through a large buffer.
class LogFile {
public:
    explicit LogFile(const fs::path& path) : path_(path) {
        fs::create_directories(path.parent_path());
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            std::fprintf(stderr, "vt-corpus: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        buffer_.reserve(kFlushAt + (1 << 20));
    }
    ~LogFile() { close(); }

    // Appends a finished line; `line` is left empty for the next one.
    void add(std::string& line) {
        line += '\n';
        written_ += line.size();
        buffer_ += line;
        line.clear();
        if (buffer_.size() >= kFlushAt) flush();
    }
    // A line without its newline: malformed when followed by more lines, pending at the end.
    void addCut(std::string& line, std::size_t keep) {
        line.resize(std::min(keep, line.size()));
        written_ += line.size();
        buffer_ += line;
        line.clear();
    }
    uint64_t written() const { return written_; }

    // Closes the file and dates it at `lastMs`.
    void close(std::optional<int64_t> lastMs = std::nullopt) {
        if (!file_) return;
        flush();
        std::fclose(file_);
        file_ = nullptr;
        if (lastMs) {
            timespec times[2];
            times[0].tv_sec = times[1].tv_sec = time_t(*lastMs / 1000);
            times[0].tv_nsec = times[1].tv_nsec = long(*lastMs % 1000) * 1000000;
            utimensat(AT_FDCWD, path_.c_str(), times, 0);
        }
    }

private:
    static constexpr std::size_t kFlushAt = 4 << 20;
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            std::fprintf(stderr, "vt-corpus: write failed for %s\n", path_.c_str());
            std::exit(1);
        }
        buffer_.clear();
    }

    fs::path path_;
    FILE* file_ = nullptr;
    std::string buffer_;
    uint64_t written_ = 0;
};

// A file written earlier, read back whole; empty when it cannot be read.
std::string readWholeFile(const fs::path& path) {
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    std::fclose(in);
    return bytes;
}

// What may go wrong at the end or in the middle of a file.
struct Damage {
    bool cutLineInside = false;  // one line cut short in the middle
    bool pendingLastLine = false;  // the last line has no newline yet
};

// Writes lines with the damage the plan asks for.
class LineSink {
public:
    LineSink(const fs::path& path, Damage damage, uint64_t target)
        : file_(path), damage_(damage), cutAt_(target / 2) {}
    void add(std::string& line) {
        if (damage_.cutLineInside && file_.written() >= cutAt_) {
            damage_.cutLineInside = false;
            std::string cut = line.substr(0, line.size() / 2);
            file_.add(cut);
        }
        file_.add(line);
    }
    uint64_t written() const { return file_.written(); }
    void close(int64_t lastMs, std::string& lastLine) {
        if (damage_.pendingLastLine && !lastLine.empty()) file_.addCut(lastLine, lastLine.size() - 7);
        file_.close(lastMs);
    }

private:
    LogFile file_;
    Damage damage_;
    uint64_t cutAt_;
};

// ---------------------------------------------------------------------------------------
// Shared session pieces

// A file's byte target. A file stops before the request that would, on average, run
// further past the target than stopping leaves short of it, so sizes scatter around their
// targets instead of all overshooting.
struct Budget {
    uint64_t target = 0;
    uint64_t requests = 0;

    bool spent(uint64_t written) const {
        const uint64_t perRequest = requests ? written / requests : 0;
        return written + perRequest / 2 >= target;
    }
};

struct Clock {
    int64_t ms;
    int64_t tick(Rng& rng, int64_t loMs, int64_t hiMs) { return ms += rng.range(loMs, hiMs); }
};

const std::vector<std::string> kShellCommands = {
    "git status", "git diff --stat", "git log --oneline -20", "rg -n TODO src", "sed -n '1,200p' src/main.rs",
    "cargo test", "cargo build --release", "npm run build", "npm test", "pytest -q", "ls -la", "cat package.json",
    "make -j8", "go test ./...", "mix test", "docker compose ps", "find . -name '*.ts' | head -50"};

const std::vector<std::string> kProjects = {
    "atlas", "harbor", "quill", "beacon", "ember", "lumen", "orbit", "pioneer", "sable", "tundra", "vertex",
    "willow", "zephyr", "cobalt", "delta-api", "falcon-web", "granite", "helix", "ion", "juniper"};

// The tool-result size of real logs: mostly small, a long tail, now and then huge.
std::size_t toolOutputSize(Rng& rng, double median, double p90) {
    if (rng.chance(0.001)) return std::size_t(rng.range(100000, 500000));
    return std::size_t(std::clamp(rng.logNormal(median, sigmaFor(median, p90)), 2.0, 60000.0));
}

// ---------------------------------------------------------------------------------------
// Claude Code transcripts

struct ClaudeFile {
    fs::path path;
    uint64_t target = 0;
    std::string sessionId;
    std::optional<std::string> agentId;  // sub-agent transcripts only
};

class ClaudeWriter {
public:
    ClaudeWriter(Rng& rng, const TextPool& text, const ClaudeFile& file, const std::string& project,
                 Damage damage, int64_t startMs, bool gateway, std::vector<ClaudeFile> subagents)
        : rng_(rng),
          text_(text),
          file_(file),
          sink_(file.path, damage, file.target),
          budget_{file.target},
          clock_{startMs},
          gateway_(gateway),
          subagents_(std::move(subagents)) {
        cwd_ = "/home/user/projects/" + project;
        version_ = "2.1." + std::to_string(rng_.range(30, 99));
        slug_ = rng_.pick(kWords) + "-" + rng_.pick(kWords) + "-" + rng_.pick(kWords);
        model_ = rng_.chance(0.6) ? "claude-opus-4-6" : "claude-sonnet-4-5-20250929";
        branch_ = rng_.chance(0.5) ? "main" : project + "-" + hexDigits(rng_, 3);
    }

    int64_t run() {
        if (!file_.agentId) {
            fileHistorySnapshot();
            for (int i = 0; i < 3; ++i) hookProgress("SessionStart", "SessionStart:startup");
        }
        while (!budget_.spent(sink_.written())) turn();
        for (ClaudeFile& sub : subagents_) spawnSubagent(sub);
        sink_.close(clock_.ms, pending_);
        return clock_.ms;
    }

private:
    // {"parentUuid":…,"type":"<type>",   — the caller adds its fields, then end().
    void begin(std::string_view type) {
        line_.clear();
        line_ += "{\"parentUuid\":";
        if (parent_.empty()) line_ += "null";
        else line_ += '"' + parent_ + '"';
        line_ += ",\"isSidechain\":";
        line_ += file_.agentId ? "true" : "false";
        line_ += ",\"userType\":\"external\",\"cwd\":\"" + cwd_ + "\",\"sessionId\":\"" + file_.sessionId +
                 "\",\"version\":\"" + version_ + "\",\"gitBranch\":\"" + branch_ + "\"";
        if (file_.agentId) line_ += ",\"agentId\":\"" + *file_.agentId + "\"";
        line_ += ",\"slug\":\"" + slug_ + "\",\"type\":\"";
        line_ += type;
        line_ += "\"";
    }
    void end() {
        parent_ = uuid4(rng_);
        line_ += ",\"uuid\":\"" + parent_ + "\",\"timestamp\":\"";
        appendTimestamp(line_, clock_.tick(rng_, 50, 4000));
        line_ += "\"}";
        pending_ = line_;
        sink_.add(line_);
    }

    void fileHistorySnapshot() {
        const std::string id = uuid4(rng_);
        line_ = "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + id + "\",\"snapshot\":{\"messageId\":\"" + id +
                "\",\"trackedFileBackups\":{},\"timestamp\":\"";
        appendTimestamp(line_, clock_.ms);
        line_ += "\"},\"isSnapshotUpdate\":false}";
        sink_.add(line_);
    }

    void queueOperation() {
        line_ = "{\"type\":\"queue-operation\",\"operation\":\"enqueue\",\"timestamp\":\"";
        appendTimestamp(line_, clock_.ms);
        line_ += "\",\"sessionId\":\"" + file_.sessionId + "\",\"content\":\"";
        text_.append(line_, rng_, 400);
        line_ += "\"}";
        sink_.add(line_);
    }

    void hookProgress(std::string_view event, std::string_view name) {
        begin("progress");
        line_ += ",\"data\":{\"type\":\"hook_progress\",\"hookEvent\":\"";
        line_ += event;
        line_ += "\",\"hookName\":\"";
        line_ += name;
        line_ += "\",\"command\":\"/home/user/.claude/hooks/notify.sh mark\"},\"parentToolUseID\":\"toolu_" +
                 base62(rng_, 24) + "\",\"toolUseID\":\"toolu_" + base62(rng_, 24) + "\"";
        end();
    }

    void bashProgress(const std::string& toolId, int second) {
        begin("progress");
        line_ += ",\"data\":{\"type\":\"bash_progress\",\"output\":\"";
        const std::size_t mark = line_.size();
        text_.append(line_, rng_, std::size_t(rng_.range(0, 200)));
        const std::string output = line_.substr(mark);
        line_ += "\",\"fullOutput\":\"" + output + "\",\"elapsedTimeSeconds\":";
        appendInt(line_, second);
        line_ += ",\"totalLines\":1,\"timeoutMs\":120000},\"toolUseID\":\"bash-progress-0\",\"parentToolUseID\":\"" +
                 toolId + "\"";
        end();
    }

    // A sub-agent's assistant line mirrored into its parent's transcript.
    void agentProgress(const std::string& toolId, const std::string& agentId) {
        begin("progress");
        line_ += ",\"data\":{\"message\":{\"type\":\"assistant\",\"timestamp\":\"";
        appendTimestamp(line_, clock_.ms);
        line_ += "\",\"message\":{\"model\":\"claude-sonnet-4-5-20250929\",\"id\":\"msg_01" + base62(rng_, 22) +
                 "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"";
        text_.append(line_, rng_, 300);
        line_ += "\"}],\"stop_reason\":null,\"stop_sequence\":null,";
        appendUsage(3, rng_.range(2000, 15000), rng_.range(0, 40000), rng_.range(1, 13));
        line_ += "},\"requestId\":\"req_011C" + base62(rng_, 18) + "\",\"uuid\":\"" + uuid4(rng_) +
                 "\"},\"normalizedMessages\":[],\"type\":\"agent_progress\",\"prompt\":\"";
        text_.append(line_, rng_, 400);
        line_ += "\",\"agentId\":\"" + agentId + "\"},\"toolUseID\":\"agent_msg_01" + base62(rng_, 22) +
                 "\",\"parentToolUseID\":\"" + toolId + "\"";
        end();
    }

    void systemRecord(std::string_view subtype) {
        begin("system");
        line_ += ",\"subtype\":\"";
        line_ += subtype;
        line_ += "\"";
        if (subtype == "turn_duration") {
            line_ += ",\"durationMs\":";
            appendInt(line_, rng_.range(5000, 1500000));
        } else if (subtype == "stop_hook_summary") {
            line_ += ",\"hookCount\":2,\"hookInfos\":[{\"command\":\"/home/user/.claude/hooks/notify.sh mark\"},"
                     "{\"command\":\"${CLAUDE_PLUGIN_ROOT}/hooks/stop-hook.sh\"}],\"hookErrors\":[],"
                     "\"preventedContinuation\":false,\"stopReason\":\"\",\"hasOutput\":true,\"level\":\"suggestion\"";
        } else {
            line_ += ",\"content\":\"Conversation compacted\",\"level\":\"info\",\"compactMetadata\":{\"trigger\":\"auto\","
                     "\"preTokens\":";
            appendInt(line_, context_);
            line_ += "}";
        }
        line_ += ",\"isMeta\":false";
        end();
    }

    void userPrompt(std::size_t length, bool compactSummary = false) {
        begin("user");
        line_ += ",\"message\":{\"role\":\"user\",\"content\":\"";
        text_.append(line_, rng_, length);
        line_ += "\"}";
        if (compactSummary) line_ += ",\"isCompactSummary\":true,\"isVisibleInTranscriptOnly\":true";
        else line_ += ",\"thinkingMetadata\":{\"maxThinkingTokens\":31999},\"todos\":[],\"permissionMode\":\"default\"";
        end();
    }

    void appendUsage(int64_t input, int64_t cacheWrite, int64_t cacheRead, int64_t output) {
        line_ += "\"usage\":{\"input_tokens\":";
        appendInt(line_, input);
        line_ += ",\"cache_creation_input_tokens\":";
        appendInt(line_, cacheWrite);
        line_ += ",\"cache_read_input_tokens\":";
        appendInt(line_, cacheRead);
        line_ += ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":";
        appendInt(line_, cacheWrite);
        line_ += ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":";
        appendInt(line_, output);
        line_ += ",\"service_tier\":\"standard\",\"inference_geo\":\"global\"}";
    }

    struct ToolUse {
        std::string id;
        std::string name;
    };

    // One content block of a streamed reply; tool_use blocks report their call.
    void assistantLine(const std::string& model, const std::string& messageId, const std::string& requestId,
                       std::string_view kind, int64_t cacheWrite, int64_t output, ToolUse* call) {
        begin("assistant");
        line_ += ",\"message\":{\"model\":\"" + model + "\",\"id\":\"" + messageId +
                 "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[";
        if (kind == "thinking") {
            line_ += "{\"type\":\"thinking\",\"thinking\":\"";
            text_.append(line_, rng_, std::size_t(rng_.range(80, 1500)));
            line_ += "\",\"signature\":\"";
            line_ += base62(rng_, 200);
            line_ += "\"}";
        } else if (kind == "text") {
            line_ += "{\"type\":\"text\",\"text\":\"";
            text_.append(line_, rng_, std::size_t(rng_.logNormal(250, 1.0)));
            line_ += "\"}";
        } else {
            call->id = "toolu_01" + base62(rng_, 22);
            const double r = rng_.uniform();
            call->name = r < 0.45 ? "Bash" : r < 0.7 ? "Read" : r < 0.85 ? "Edit" : r < 0.92 ? "Grep" : "Task";
            if (call->name == "Task" && subagents_.empty()) call->name = "Glob";
            line_ += "{\"type\":\"tool_use\",\"id\":\"" + call->id + "\",\"name\":\"" + call->name + "\",\"input\":{";
            if (call->name == "Bash") {
                line_ += "\"command\":\"" + rng_.pick(kShellCommands) + "\",\"description\":\"";
                text_.append(line_, rng_, 40);
                line_ += "\"";
            } else if (call->name == "Edit") {
                line_ += "\"file_path\":\"" + cwd_ + "/src/module.ts\",\"old_string\":\"";
                text_.append(line_, rng_, std::size_t(rng_.range(100, 2500)));
                line_ += "\",\"new_string\":\"";
                text_.append(line_, rng_, std::size_t(rng_.range(100, 3000)));
                line_ += "\"";
            } else if (call->name == "Task") {
                line_ += "\"description\":\"Research the question\",\"prompt\":\"";
                text_.append(line_, rng_, 600);
                line_ += "\",\"subagent_type\":\"general-purpose\"";
            } else {
                line_ += "\"file_path\":\"" + cwd_ + "/lib/app.ts\"";
            }
            line_ += "},\"caller\":{\"type\":\"direct\"}}";
        }
        line_ += "],\"stop_reason\":null,\"stop_sequence\":null,";
        appendUsage(rng_.range(1, 10), cacheWrite, context_, output);
        line_ += "}";
        if (!requestId.empty()) line_ += ",\"requestId\":\"" + requestId + "\"";
        end();
    }

    void toolResult(const ToolUse& call) {
        const std::size_t size = toolOutputSize(rng_, 800, 7000);
        begin("user");
        line_ += ",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + call.id +
                 "\",\"type\":\"tool_result\",\"content\":\"";
        const std::size_t mark = line_.size();
        text_.append(line_, rng_, size);
        const std::size_t length = line_.size() - mark;
        line_ += "\",\"is_error\":false}]},\"toolUseResult\":{\"stdout\":\"";
        line_.append(line_, mark, length);
        line_ += "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false},\"sourceToolAssistantUUID\":\"" + parent_ +
                 "\"";
        end();
        context_ += int64_t(size / 4) + 30;
        pendingCacheWrite_ += int64_t(size / 4) + 30;
    }

    // One request: its streamed lines, then its tool calls and their results.
    void request(bool finalReply) {
        const std::string model = rng_.chance(0.1) ? "claude-haiku-4-5-20251001" : model_;
        const std::string messageId = gateway_ ? "msg_bdrk_01" + base62(rng_, 22) : "msg_01" + base62(rng_, 22);
        const std::string requestId = gateway_ ? "" : "req_011C" + base62(rng_, 18);
        const int64_t cacheWrite = pendingCacheWrite_ + rng_.range(50, 800);
        const int64_t output = int64_t(std::clamp(rng_.logNormal(180, 1.3), 1.0, 32000.0));

        std::vector<std::string_view> blocks;
        if (rng_.chance(0.35)) blocks.push_back("thinking");
        if (finalReply || rng_.chance(0.4)) blocks.push_back("text");
        if (!finalReply) {
            blocks.push_back("tool_use");
            if (rng_.chance(0.2)) blocks.push_back("tool_use");
        }
        std::vector<ToolUse> calls;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const bool last = i + 1 == blocks.size();
            ToolUse call;
            assistantLine(model, messageId, requestId, blocks[i], cacheWrite, last ? output : rng_.range(1, 13), &call);
            if (!call.id.empty()) calls.push_back(call);
        }
        context_ += cacheWrite - pendingCacheWrite_ + output;
        pendingCacheWrite_ = 0;

        for (const ToolUse& call : calls) {
            hookProgress("PreToolUse", "PreToolUse:" + call.name);
            hookProgress("PreToolUse", "PreToolUse:" + call.name);
            if (call.name == "Bash")
                for (int s = 0, n = int(rng_.range(0, 5)); s < n; ++s) bashProgress(call.id, s + 2);
            if (call.name == "Task") runTask(call);
            hookProgress("PostToolUse", "PostToolUse:" + call.name);
            hookProgress("PostToolUse", "PostToolUse:" + call.name);
            toolResult(call);
        }
    }

    void runTask(const ToolUse& call) {
        if (subagents_.empty()) return;  // two Task calls in one reply share the last sub-agent
        ClaudeFile sub = subagents_.back();
        subagents_.pop_back();
        for (int i = 0, n = int(rng_.range(2, 6)); i < n; ++i) agentProgress(call.id, *sub.agentId);
        clock_.ms = spawnSubagent(sub);
    }

    int64_t spawnSubagent(const ClaudeFile& sub) {
        Rng rng(rng_.next());
        ClaudeWriter writer(rng, text_, sub, cwd_.substr(cwd_.rfind('/') + 1), Damage{}, clock_.ms, gateway_, {});
        return writer.run();
    }

    // Past 160k tokens the conversation is summarised and the context starts again.
    void compact() {
        systemRecord("compact_boundary");
        userPrompt(std::size_t(rng_.range(8000, 20000)), true);
        if (!file_.agentId) {
            const std::string agentId = "acompact-" + hexDigits(rng_, 6);
            ClaudeFile helper{file_.path.parent_path() / file_.sessionId / "subagents" / ("agent-" + agentId + ".jsonl"),
                              0, file_.sessionId, agentId};
            Rng rng(rng_.next());
            ClaudeWriter writer(rng, text_, helper, cwd_.substr(cwd_.rfind('/') + 1), Damage{}, clock_.ms, gateway_, {});
            writer.compactHelper();
        }
        context_ = rng_.range(15000, 30000);
    }

    // The two lines of a compaction helper transcript: the request and its summary.
    void compactHelper() {
        context_ = rng_.range(100000, 160000);
        userPrompt(std::size_t(rng_.range(2000, 6000)));
        ToolUse none;
        assistantLine(model_, "msg_01" + base62(rng_, 22), gateway_ ? "" : "req_011C" + base62(rng_, 18), "text",
                      rng_.range(1000, 5000), rng_.range(2000, 6000), &none);
        sink_.close(clock_.ms, pending_);
    }

    void turn() {
        userPrompt(rng_.chance(0.05) ? 10000 : std::size_t(rng_.logNormal(300, 1.0)));
        const int requests = 1 + int(rng_.logNormal(5, 0.8));
        for (int i = 0; i < requests && !budget_.spent(sink_.written()); ++i) {
            request(i + 1 == requests);
            ++budget_.requests;
            if (context_ > 160000) compact();
        }
        if (file_.agentId) return;
        hookProgress("Stop", "Stop");
        hookProgress("Stop", "Stop");
        if (rng_.chance(0.6)) systemRecord("stop_hook_summary");
        if (rng_.chance(0.5)) systemRecord("turn_duration");
        if (rng_.chance(0.3)) fileHistorySnapshot();
        if (rng_.chance(0.05)) queueOperation();
        clock_.tick(rng_, 30000, 1800000);  // the user reads, thinks, comes back
    }

    Rng& rng_;
    const TextPool& text_;
    ClaudeFile file_;
    LineSink sink_;
    Budget budget_;
    Clock clock_;
    bool gateway_;
    std::vector<ClaudeFile> subagents_;
    std::string cwd_, version_, slug_, model_, branch_;
    std::string parent_;
    std::string line_, pending_;
    int64_t context_ = 12000;
    int64_t pendingCacheWrite_ = 14000;
};

// ---------------------------------------------------------------------------------------
// Codex rollouts

enum class LimitShape { current, old, none, weeklyOnly };

struct CodexFile {
    fs::path path;
    uint64_t target = 0;
    std::string threadId;
    std::optional<std::string> parentThread;  // sub-agent rollouts only
    // Forks only: the parent's thread, and its rollout when the fork copies its lines.
    std::optional<std::string> forkedFrom;
    std::optional<fs::path> copiedParent;
    // Short requests, about 2.5 kB each: one shell command with a short output, no
    // reasoning and no message; turns of twice as many requests, the context once each.
    bool leanRequests = false;
};

// The parent's counters at the fork: the fork's go on from them.
struct Counters {
    int64_t total[5] = {0, 0, 0, 0, 0};
    int64_t last[5] = {0, 0, 0, 0, 0};
    int64_t context = 14000;
};

fs::path rolloutPath(const fs::path& sessions, int64_t startMs, const std::string& threadId) {
    const time_t seconds = time_t(startMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char day[48], stamp[64];
    std::snprintf(day, sizeof day, "%04d/%02d/%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return sessions / day / ("rollout-" + std::string(stamp) + "-" + threadId + ".jsonl");
}

class CodexWriter {
public:
    // A rollout of its own, or a fork that goes on from `counters`.
    CodexWriter(Rng& rng, const TextPool& text, const CodexFile& file, const std::string& project, Damage damage,
                int64_t startMs, std::optional<CodexFile> subagent, std::optional<CodexFile> fork,
                fs::path sessionsRoot, const Counters& counters = {})
        : rng_(rng),
          text_(text),
          file_(file),
          sink_(file.path, damage, file.target),
          budget_{file.target},
          clock_{startMs},
          subagent_(std::move(subagent)),
          fork_(std::move(fork)),
          sessionsRoot_(std::move(sessionsRoot)),
          counters_(counters) {
        cwd_ = "/home/user/projects/" + project;
        static const std::vector<std::string> models = {"gpt-5.3-codex", "gpt-5.5", "gpt-5.2-codex",
                                                        "gpt-5.1-codex-mini"};
        model_ = rng_.pick(models);
        const double r = rng_.uniform();
        shape_ = r < 0.7 ? LimitShape::current : r < 0.8 ? LimitShape::old : r < 0.9 ? LimitShape::none
                                                                                      : LimitShape::weeklyOnly;
        peakPercent_ = rng_.range(20, 100);
        weeklyPeak_ = rng_.range(10, 90);
    }

    int64_t run() {
        sessionMeta();
        if (file_.copiedParent) copyParentLines(*file_.copiedParent);
        responseMessage("developer", "input_text", std::size_t(rng_.range(3000, 7000)));
        responseMessage("user", "input_text", 600);
        while (!budget_.spent(sink_.written())) turn();
        if (subagent_) spawnSubagent();
        sink_.close(clock_.ms, pending_);
        if (fork_) spawnFork();  // once the parent is whole: a fork may copy its lines
        return clock_.ms;
    }

private:
    void begin(std::string_view type) {
        line_ = "{\"timestamp\":\"";
        appendTimestamp(line_, clock_.tick(rng_, 20, 3000));
        line_ += "\",\"type\":\"";
        line_ += type;
        line_ += "\",\"payload\":{";
    }
    void end() {
        line_ += "}}";
        pending_ = line_;
        sink_.add(line_);
    }
    void event(std::string_view type) {
        begin("event_msg");
        line_ += "\"type\":\"";
        line_ += type;
        line_ += "\"";
    }
    void item(std::string_view type) {
        begin("response_item");
        line_ += "\"type\":\"";
        line_ += type;
        line_ += "\"";
    }
    void textField(std::string_view key, std::size_t length) {
        line_ += ",\"";
        line_ += key;
        line_ += "\":\"";
        text_.append(line_, rng_, length);
        line_ += "\"";
    }

    void sessionMeta() {
        begin("session_meta");
        line_ += "\"id\":\"" + file_.threadId + "\",\"timestamp\":\"";
        appendTimestamp(line_, clock_.ms);
        line_ += "\",\"cwd\":\"" + cwd_ + "\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.1" +
                 std::to_string(rng_.range(4, 25)) + ".0\",\"source\":";
        if (file_.parentThread)
            line_ += "{\"subagent\":{\"thread_spawn\":{\"parent_thread_id\":\"" + *file_.parentThread +
                     "\",\"depth\":1,\"agent_nickname\":\"Boyle\",\"agent_role\":null}}},\"thread_source\":\"subagent\"";
        else line_ += rng_.chance(0.5) ? "\"cli\"" : "\"vscode\"";
        if (file_.forkedFrom) {
            line_ += ",\"forked_from_id\":\"" + *file_.forkedFrom + "\"";
            if (!file_.copiedParent) line_ += ",\"history_base\":{\"thread_id\":\"" + *file_.forkedFrom + "\"}";
        }
        line_ += ",\"model_provider\":\"openai\",\"base_instructions\":{\"text\":\"";
        text_.append(line_, rng_, std::size_t(rng_.range(8000, 14000)));
        line_ += "\"},\"git\":{\"commit_hash\":\"" + hexDigits(rng_, 40) +
                 "\",\"branch\":\"main\",\"repository_url\":\"https://example.com/" + cwd_.substr(cwd_.rfind('/') + 1) +
                 ".git\"}";
        end();
    }

    // A fork of a thread in the old layout starts with every complete line of its parent,
    // stamped with the time of the fork; the parent's turn ids and counts stay as they were.
    void copyParentLines(const fs::path& parent) {
        const std::string bytes = readWholeFile(parent);
        constexpr std::string_view kStamp = "{\"timestamp\":\"";
        for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
            line_.assign(bytes, start, end - start);
            if (line_.starts_with(kStamp) && line_.size() > kStamp.size() + 24) {
                std::string stamp;
                appendTimestamp(stamp, clock_.tick(rng_, 0, 1));
                line_.replace(kStamp.size(), stamp.size(), stamp);
            }
            sink_.add(line_);
        }
    }

    void responseMessage(std::string_view role, std::string_view kind, std::size_t length) {
        item("message");
        line_ += ",\"role\":\"";
        line_ += role;
        line_ += "\",\"content\":[{\"type\":\"";
        line_ += kind;
        line_ += "\",\"text\":\"";
        text_.append(line_, rng_, length);
        line_ += "\"}]";
        end();
    }

    void turnContext() {
        begin("turn_context");
        line_ += "\"turn_id\":\"" + turnId_ + "\",\"cwd\":\"" + cwd_ +
                 "\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"type\":\"workspace-write\","
                 "\"writable_roots\":[\"" + cwd_ + "\"],\"network_access\":false,\"exclude_tmpdir_env_var\":false,"
                 "\"exclude_slash_tmp\":false},\"model\":\"" + model_ + "\",\"effort\":\"high\",\"summary\":\"auto\"";
        textField("user_instructions", std::size_t(rng_.range(300, 2500)));
        line_ += ",\"truncation_policy\":{\"mode\":\"tokens\",\"limit\":10000}";
        end();
    }

    void appendUsage(std::string_view key, const int64_t (&u)[5]) {
        line_ += "\"";
        line_ += key;
        line_ += "\":{\"input_tokens\":";
        appendInt(line_, u[0]);
        line_ += ",\"cached_input_tokens\":";
        appendInt(line_, u[1]);
        line_ += ",\"output_tokens\":";
        appendInt(line_, u[2]);
        line_ += ",\"reasoning_output_tokens\":";
        appendInt(line_, u[3]);
        line_ += ",\"total_tokens\":";
        appendInt(line_, u[4]);
        line_ += "}";
    }

    // A reading that climbs through each window and drops when it resets.
    void appendWindow(int64_t minutes, int64_t peak, bool oldShape) {
        const int64_t now = clock_.ms / 1000, length = minutes * 60;
        const int64_t start = now - (now + 7777) % length;
        line_ += "{\"used_percent\":";
        appendFixed(line_, std::floor(double(now - start) / double(length) * double(peak)));
        line_ += ",\"window_minutes\":";
        appendInt(line_, oldShape ? minutes - 1 : minutes);
        if (oldShape) {
            line_ += ",\"resets_in_seconds\":";
            appendInt(line_, start + length - now);
        } else {
            line_ += ",\"resets_at\":";
            appendInt(line_, start + length);
        }
        line_ += "}";
    }

    void appendRateLimits() {
        line_ += ",\"rate_limits\":";
        switch (shape_) {
        case LimitShape::none: line_ += "null"; return;
        case LimitShape::weeklyOnly:
            line_ += "{\"limit_id\":\"codex\",\"primary\":";
            appendWindow(10080, weeklyPeak_, false);
            line_ += ",\"secondary\":null,\"plan_type\":\"pro\"}";
            return;
        case LimitShape::old:
            line_ += "{\"primary\":";
            appendWindow(300, peakPercent_, true);
            line_ += ",\"secondary\":";
            appendWindow(10080, weeklyPeak_, true);
            line_ += "}";
            return;
        case LimitShape::current:
            line_ += "{\"limit_id\":\"codex\",\"limit_name\":null,\"primary\":";
            appendWindow(300, peakPercent_, false);
            line_ += ",\"secondary\":";
            appendWindow(10080, weeklyPeak_, false);
            line_ += ",\"credits\":{\"has_credits\":false,\"unlimited\":false,\"balance\":null},\"plan_type\":null}";
            return;
        }
    }

    // A token_count record: the running total and the last request, or none yet.
    void tokenCount() {
        event("token_count");
        line_ += ",\"info\":";
        if (total_[4] == 0) {
            line_ += "null";
        } else {
            line_ += "{";
            appendUsage("total_token_usage", total_);
            line_ += ",";
            appendUsage("last_token_usage", last_);
            line_ += ",\"model_context_window\":258400}";
        }
        appendRateLimits();
        end();
    }

    void addRequestUsage() {
        const int64_t fresh = rng_.range(300, 4000) + pendingInput_;
        const int64_t input = context_ + fresh;
        const int64_t cached = context_ / 256 * 256;
        const int64_t output = int64_t(std::clamp(rng_.logNormal(300, 1.2), 5.0, 30000.0));
        const int64_t reasoning = output * rng_.range(0, 60) / 100;
        const int64_t request[5] = {input, cached, output, reasoning, input + output};
        for (int i = 0; i < 5; ++i) {
            last_[i] = request[i];
            total_[i] += request[i];
        }
        context_ = input + output;
        pendingInput_ = 0;
    }

    void functionCall(const std::string& callId) {
        const double r = rng_.uniform();
        if (r < 0.08) {
            item("custom_tool_call");
            line_ += ",\"status\":\"completed\",\"call_id\":\"" + callId + "\",\"name\":\"apply_patch\",\"input\":\"";
            line_ += "*** Begin Patch\\n*** Update File: src/lib.rs\\n@@\\n";
            text_.append(line_, rng_, std::size_t(rng_.range(300, 4000)));
            line_ += "\\n*** End Patch\"";
            end();
            item("custom_tool_call_output");
            line_ += ",\"call_id\":\"" + callId + "\",\"output\":\"Success. Updated the following files:\\nM src/lib.rs\"";
            end();
            return;
        }
        if (r < 0.1) {
            item("web_search_call");
            line_ += ",\"status\":\"completed\",\"action\":{\"type\":\"search\",\"query\":\"";
            text_.append(line_, rng_, 40);
            line_ += "\"}";
            end();
            return;
        }
        shellCall(callId);
    }

    void shellCall(const std::string& callId) {
        const std::string& command = rng_.pick(kShellCommands);
        item("function_call");
        line_ += ",\"name\":\"exec_command\",\"arguments\":\"{\\\"cmd\\\": \\\"" + command +
                 "\\\", \\\"workdir\\\": \\\"" + cwd_ + "\\\", \\\"yield_time_ms\\\": 10000}\",\"call_id\":\"" + callId +
                 "\"";
        end();
        calls_.push_back({callId, command});
    }

    // With `shortOutputs`, outputs of about 100 bytes, no long tail and no end events.
    void callOutputs(bool shortOutputs = false) {
        for (const auto& [callId, command] : calls_) {
            const std::size_t size = shortOutputs ? std::size_t(rng_.range(20, 200)) : toolOutputSize(rng_, 700, 12000);
            item("function_call_output");
            line_ += ",\"call_id\":\"" + callId + "\",\"output\":\"Chunk ID: " + hexDigits(rng_, 6) +
                     "\\nWall time: 0.2 seconds\\nProcess exited with code 0\\nOutput:\\n";
            const std::size_t mark = line_.size();
            text_.append(line_, rng_, size);
            const std::string output = line_.substr(mark);
            line_ += "\"";
            end();
            pendingInput_ += int64_t(size / 4) + 20;
            if (shortOutputs || !rng_.chance(0.3)) continue;  // newer versions log the command's end too
            event("exec_command_end");
            line_ += ",\"call_id\":\"" + callId + "\",\"turn_id\":\"" + turnId_ + "\",\"command\":[\"/bin/bash\",\"-lc\",\"" +
                     command + "\"],\"cwd\":\"" + cwd_ + "\",\"stdout\":\"\",\"stderr\":\"\",\"aggregated_output\":\"" +
                     output + "\",\"exit_code\":0,\"duration\":{\"secs\":0,\"nanos\":" +
                     std::to_string(rng_.range(1000, 999999999)) + "},\"status\":\"completed\"";
            end();
        }
        calls_.clear();
    }

    void request(bool finalReply) {
        turnContext();
        // Re-emits the previous total, as Codex does before each request; a fork's first
        // request goes without, as in Codex 0.172.
        if (!file_.forkedFrom || budget_.requests > 0) tokenCount();
        event("agent_reasoning");
        textField("text", std::size_t(rng_.range(60, 500)));
        end();
        item("reasoning");
        line_ += ",\"summary\":[{\"type\":\"summary_text\",\"text\":\"**Planning**\"}],\"content\":null,"
                 "\"encrypted_content\":\"gAAAAA" + base62(rng_, int(rng_.range(1500, 4000))) + "\"";
        end();
        if (finalReply || rng_.chance(0.4)) {
            event("agent_message");
            textField("message", std::size_t(rng_.logNormal(300, 0.9)));
            end();
            responseMessage("assistant", "output_text", std::size_t(rng_.logNormal(300, 0.9)));
        }
        if (!finalReply)
            for (int i = 0, n = int(rng_.range(1, 4)); i < n; ++i) functionCall("call_" + base62(rng_, 24));
        addRequestUsage();
        tokenCount();
        callOutputs();
    }

    // A request of a lone log (see CodexFile::leanRequests).
    void leanRequest(bool firstOfTurn) {
        if (firstOfTurn) turnContext();
        if (budget_.requests > 0) tokenCount();
        shellCall("call_" + base62(rng_, 24));
        addRequestUsage();
        tokenCount();
        callOutputs(true);
    }

    void compact() {
        begin("compacted");
        line_ += "\"message\":\"\",\"replacement_history\":[";
        for (int i = 0, n = int(rng_.range(2, 10)); i < n; ++i) {
            if (i) line_ += ",";
            line_ += "{\"type\":\"message\",\"role\":\"";
            line_ += i % 2 ? "assistant" : "user";
            line_ += "\",\"content\":[{\"type\":\"";
            line_ += i % 2 ? "output_text" : "input_text";
            line_ += "\",\"text\":\"";
            text_.append(line_, rng_, std::size_t(rng_.range(500, 3000)));
            line_ += "\"}]}";
        }
        line_ += "]";
        end();
        event("context_compacted");
        end();
        context_ = rng_.range(20000, 40000);
    }

    void turn() {
        turnId_ = uuid7(rng_, clock_.ms);
        event("task_started");
        line_ += ",\"turn_id\":\"" + turnId_ + "\",\"model_context_window\":258400";
        end();
        const std::size_t prompt = std::size_t(rng_.logNormal(250, 1.0));
        responseMessage("user", "input_text", prompt);
        event("user_message");
        textField("message", prompt);
        line_ += ",\"images\":[],\"local_images\":[],\"text_elements\":[]";
        end();
        const int requests = 1 + int(rng_.logNormal(file_.leanRequests ? 12 : 6, 0.8));
        for (int i = 0; i < requests && !budget_.spent(sink_.written()); ++i) {
            if (file_.leanRequests) leanRequest(i == 0);
            else request(i + 1 == requests);
            ++budget_.requests;
            if (context_ > 220000) compact();
        }
        event("task_complete");
        line_ += ",\"turn_id\":\"" + turnId_ + "\"";
        textField("last_agent_message", std::size_t(rng_.logNormal(400, 1.0)));
        end();
        clock_.tick(rng_, 30000, 1800000);
    }

    void spawnSubagent() {
        CodexFile sub = *subagent_;
        sub.path = rolloutPath(sessionsRoot_, clock_.ms, sub.threadId);
        Rng rng(rng_.next());
        CodexWriter writer(rng, text_, sub, cwd_.substr(cwd_.rfind('/') + 1), Damage{}, clock_.ms, std::nullopt,
                           std::nullopt, sessionsRoot_);
        clock_.ms = writer.run();
    }

    void spawnFork() {
        CodexFile fork = *fork_;
        const int64_t forkedAt = clock_.tick(rng_, 60000, 3600000);
        fork.threadId = uuid7(rng_, forkedAt);
        fork.path = rolloutPath(sessionsRoot_, forkedAt, fork.threadId);
        fork.forkedFrom = file_.threadId;
        if (fork.copiedParent) fork.target += sink_.written();
        Counters counters;
        std::copy(std::begin(total_), std::end(total_), counters.total);
        std::copy(std::begin(last_), std::end(last_), counters.last);
        counters.context = context_;
        Rng rng(rng_.next());
        CodexWriter writer(rng, text_, fork, cwd_.substr(cwd_.rfind('/') + 1), Damage{}, forkedAt, std::nullopt,
                           std::nullopt, sessionsRoot_, counters);
        writer.run();
    }

    Rng& rng_;
    const TextPool& text_;
    CodexFile file_;
    LineSink sink_;
    Budget budget_;
    Clock clock_;
    std::optional<CodexFile> subagent_;
    std::optional<CodexFile> fork_;
    fs::path sessionsRoot_;
    Counters counters_;
    std::string cwd_, model_, turnId_;
    LimitShape shape_;
    int64_t peakPercent_, weeklyPeak_;
    std::string line_, pending_;
    std::vector<std::pair<std::string, std::string>> calls_;  // call id, command
    int64_t (&total_)[5] = counters_.total;
    int64_t (&last_)[5] = counters_.last;
    int64_t& context_ = counters_.context;
    int64_t pendingInput_ = 0;
};

// ---------------------------------------------------------------------------------------
// The plan: which sessions, how large, when.

enum class Agent { claude, codex };

struct Job {
    Agent agent;
    uint64_t bytes;
    uint64_t seed;
    int64_t startMs;
};

std::vector<Job> planJobs(uint64_t totalBytes, uint64_t seed, int64_t endMs) {
    Rng rng(seed ^ 0x5eedULL);
    std::vector<Job> jobs;
    uint64_t planned = 0;
    auto add = [&](Agent agent, uint64_t bytes, int64_t startMs) {
        jobs.push_back({agent, bytes, rng.next(), startMs});
        planned += bytes;
    };
    if (totalBytes >= 1000 * kMB) {
        const double shares[] = {0.12, 0.10, 0.08};
        for (int i = 0; i < 3; ++i)
            add(i == 1 ? Agent::codex : Agent::claude, uint64_t(double(totalBytes) * shares[i]),
                endMs - rng.range(20, 60) * kDayMs);
    }
    while (planned < totalBytes) {
        const uint64_t bytes =
            std::min(uint64_t(std::clamp(rng.logNormal(250000, 1.6), 2000.0, 40.0 * kMB)), totalBytes - planned + 2000);
        const double age = rng.uniform() * rng.uniform();  // denser toward the end date
        add(rng.chance(0.55) ? Agent::claude : Agent::codex, bytes, endMs - int64_t(age * 365 * kDayMs));
    }
    return jobs;
}

Damage damageFor(Rng& rng) { return Damage{rng.chance(1.0 / 300), rng.chance(1.0 / 50)}; }

void runClaudeJob(const Job& job, const TextPool& text, const fs::path& projects) {
    Rng rng(job.seed);
    const std::string project = rng.pick(kProjects);
    ClaudeFile main{{}, job.bytes, uuid4(rng), std::nullopt};
    const fs::path dir = projects / ("-home-user-projects-" + project);
    main.path = dir / (main.sessionId + ".jsonl");
    std::vector<ClaudeFile> subagents;
    if (job.bytes > 50000 && rng.chance(0.35)) {
        const uint64_t share = uint64_t(double(job.bytes) * (0.15 + 0.2 * rng.uniform()));
        const int count = int(rng.range(1, 4));
        for (int i = 0; i < count; ++i) {
            const std::string agentId = hexDigits(rng, 7);
            subagents.push_back(
                {dir / main.sessionId / "subagents" / ("agent-" + agentId + ".jsonl"), share / count, main.sessionId,
                 agentId});
        }
        main.target -= share;
    }
    const Damage damage = damageFor(rng);
    const bool gateway = rng.chance(0.05);
    ClaudeWriter writer(rng, text, main, project, damage, job.startMs, gateway, std::move(subagents));
    writer.run();
}

// Replaces a finished rollout by its compressed copy, dated as the rollout was.
void compressRollout(const fs::path& path) {
    const std::string bytes = readWholeFile(path);
    if (bytes.empty()) return;
    std::string packed(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(packed.data(), packed.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(size)) return;
    const fs::path target = path.string() + ".zst";
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out || std::fwrite(packed.data(), 1, size, out) != size) {
        std::fprintf(stderr, "vt-corpus: write failed for %s\n", target.c_str());
        std::exit(1);
    }
    std::fclose(out);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        const timespec times[2] = {info.st_mtim, info.st_mtim};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    fs::remove(path);
}

// One rollout of lean requests, with neither sub-agent nor fork, never compressed.
void runLoneCodexJob(const Job& job, const TextPool& text, const fs::path& sessions) {
    Rng rng(job.seed);
    CodexFile file;
    file.target = job.bytes;
    file.leanRequests = true;
    file.threadId = uuid7(rng, job.startMs);
    file.path = rolloutPath(sessions, job.startMs, file.threadId);
    CodexWriter writer(rng, text, file, rng.pick(kProjects), damageFor(rng), job.startMs, std::nullopt, std::nullopt,
                       sessions);
    writer.run();
}

void runCodexJob(const Job& job, const TextPool& text, const fs::path& sessions) {
    Rng rng(job.seed);
    const std::string project = rng.pick(kProjects);
    CodexFile main;
    main.target = job.bytes;
    main.threadId = uuid7(rng, job.startMs);
    main.path = rolloutPath(sessions, job.startMs, main.threadId);
    std::optional<CodexFile> subagent, fork;
    if (job.bytes > 100000 && rng.chance(0.08)) {
        const uint64_t share = uint64_t(double(job.bytes) * (0.1 + 0.2 * rng.uniform()));
        subagent.emplace();
        subagent->target = share;
        subagent->threadId = uuid7(rng, job.startMs + 60000);
        subagent->parentThread = main.threadId;
        main.target -= share;
    }
    if (job.bytes > 100000 && rng.chance(0.06)) {
        const uint64_t share = uint64_t(double(job.bytes) * (0.1 + 0.2 * rng.uniform()));
        fork.emplace();
        fork->target = share;
        if (rng.chance(0.5)) fork->copiedParent = main.path;
        main.target -= share;
    }
    const bool compressed = job.bytes < 2 * kMB && rng.chance(0.03);
    const Damage damage = damageFor(rng);
    CodexWriter writer(rng, text, main, project, damage, job.startMs, subagent, fork, sessions);
    writer.run();
    if (compressed) compressRollout(main.path);
}

// ---------------------------------------------------------------------------------------
// Command line

struct Options {
    fs::path out;
    uint64_t sizeMB = 200;
    uint64_t codexLogMB = 0;  // one Codex rollout of this size alone
    uint64_t seed = 1;
    int64_t endMs = 0;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

std::optional<int64_t> parseDay(const char* text) {
    tm day{};
    if (std::sscanf(text, "%d-%d-%d", &day.tm_year, &day.tm_mon, &day.tm_mday) != 3) return std::nullopt;
    day.tm_year -= 1900;
    day.tm_mon -= 1;
    return int64_t(timegm(&day)) * 1000;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vt-corpus --out DIR [--size-mb N] [--seed S] [--end YYYY-MM-DD] [--threads T]\n"
                 "       vt-corpus --out DIR --codex-log-mb N [--seed S] [--end YYYY-MM-DD]\n"
                 "Writes DIR/.codex/sessions and DIR/.claude/projects: synthetic agent logs of about N MB,\n"
                 "or one Codex rollout of about N MB alone.\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    options.endMs = *parseDay("2026-12-01");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (arg == "--out") options.out = value;
        else if (arg == "--size-mb") options.sizeMB = std::strtoull(value, nullptr, 10);
        else if (arg == "--codex-log-mb") options.codexLogMB = std::strtoull(value, nullptr, 10);
        else if (arg == "--seed") options.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--threads") options.threads = unsigned(std::max(1l, std::strtol(value, nullptr, 10)));
        else if (arg == "--end") {
            auto day = parseDay(value);
            if (!day) usage();
            options.endMs = *day;
        } else usage();
    }
    if (options.out.empty() || options.sizeMB == 0) usage();
    return options;
}

// Tells how many logs and bytes the home holds.
int report(const fs::path& out) {
    uint64_t files = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file() && (entry.path().extension() == ".jsonl" || entry.path().extension() == ".zst")) {
            ++files;
            bytes += entry.file_size();
        }
    std::printf("%llu files, %.1f MB in %s\n", static_cast<unsigned long long>(files), double(bytes) / kMB,
                out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const fs::path codex = options.out / ".codex" / "sessions";
    const fs::path claude = options.out / ".claude" / "projects";
    fs::create_directories(codex);
    fs::create_directories(claude);

    const TextPool text(options.seed);
    if (options.codexLogMB > 0) {
        // Such a session spans about 0.28 days per MB: it starts so that it ends about the end date.
        const int64_t spanMs = int64_t(double(options.codexLogMB) * 0.28 * double(kDayMs));
        runLoneCodexJob({Agent::codex, options.codexLogMB * kMB, options.seed, options.endMs - spanMs}, text, codex);
        return report(options.out);
    }
    const std::vector<Job> jobs = planJobs(options.sizeMB * kMB, options.seed, options.endMs);

    // Every job has its own random stream, so the order in which workers take them does
    // not change a byte.
    std::atomic<std::size_t> nextJob{0};
    auto work = [&] {
        for (std::size_t i = nextJob++; i < jobs.size(); i = nextJob++) {
            if (jobs[i].agent == Agent::claude) runClaudeJob(jobs[i], text, claude);
            else runCodexJob(jobs[i], text, codex);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < options.threads; ++t) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return report(options.out);
}
