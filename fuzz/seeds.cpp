// vt-fuzz-seeds: writes the fuzz targets' first inputs, made at run time from the real
// logs of the read-only corpus and from the reproducers kept in tests/data.
//
//   vt-fuzz-seeds --corpus DIR --fixtures DIR --out DIR
//
// OUT gets one folder per target. Reproducers join the target their name starts with:
// "codex-", "claude-", "status-" or "defaults-".

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <simdjson.h>

#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/LogReader.hpp"
#include "VellumtideCore/ShellCategories.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes each text once, as a file named by its number.
class SeedFolder {
public:
    explicit SeedFolder(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    void add(const std::string& bytes) {
        if (!written_.insert(bytes).second) return;
        std::ofstream(folder_ / std::to_string(written_.size()), std::ios::binary) << bytes;
    }
    void addFile(const fs::path& path) { add(readAll(path)); }
    std::size_t size() const { return written_.size(); }

private:
    fs::path folder_;
    std::set<std::string> written_;
};

std::vector<fs::path> filesBelow(const fs::path& root, const std::function<bool(const fs::path&)>& wanted) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file() && wanted(entry->path())) files.push_back(entry->path());
    std::sort(files.begin(), files.end());
    return files;
}

bool isLog(const fs::path& path) { return path.extension() == ".jsonl"; }

// Calls `visit` with every line of a log that parses as a JSON object.
void forEachRecord(const fs::path& log, simdjson::dom::parser& parser,
                   const std::function<void(simdjson::dom::object)>& visit) {
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        simdjson::dom::object record;
        if (!parser.parse(line).get(record)) visit(record);
    }
}

void addLogs(SeedFolder& seeds, const fs::path& folder) {
    for (const fs::path& log : filesBelow(folder, isLog)) seeds.addFile(log);
}

// The records as the engine writes them, naming the file they were made from; and one
// with a count beyond 2^53, which the record keeps apart from the packed requests.
void addRecords(SeedFolder& seeds, const fs::path& corpus) {
    bool wideCountAdded = false;
    for (const auto& [agent, kind] : {std::pair{"codex", vt::ToolKind::codex}, {"claude", vt::ToolKind::claudeCode}})
        for (const fs::path& log : filesBelow(corpus / agent, isLog)) {
            std::unique_ptr<vt::LogReader> reader = vt::LogReader::make(kind);
            reader->update(log.string());
            reader->finish(log.string());
            vt::SessionResult session = reader->finalize(log.string());
            const auto recordOf = [&](const vt::SessionResult& result) {
                vt::CachedFile record(result, reader->state().bytesConsumed, 0, 0, reader->sessionId(log.string()),
                                      reader->usable());
                if (const auto status = vt::Files::status(log)) {
                    record.inode = status->inode;
                    record.ctime = status->changedNanoseconds;
                }
                return record.encode();
            };
            if (const auto json = recordOf(session)) seeds.add(*json);
            if (wideCountAdded || session.requests.empty()) continue;
            session.requests[0].d.set(vt::TokenKey::total, (int64_t(1) << 53) + 1);
            if (const auto json = recordOf(session)) seeds.add(*json);
            wideCountAdded = true;
        }
}

// The time stamps of the real logs, and texts at the edges of what the parser and the
// keys accept.
void addTimeTexts(SeedFolder& seeds, const fs::path& corpus) {
    simdjson::dom::parser parser;
    for (const fs::path& log : filesBelow(corpus, isLog))
        forEachRecord(log, parser, [&](simdjson::dom::object record) {
            std::string_view ts;
            if (seeds.size() < 300 && !record["timestamp"].get(ts)) seeds.add(std::string(ts));
        });
    for (const char* text : {"2025-06-07T14:05:09.123456Z", "2025-06-07 14:05:09-01:30", "0000-01-01T00:00:00Z",
                             "9999-12-31T23:59:59.999Z", "2025-06-07T14:05:09+18:00", "2025-W01", "2020-W53",
                             "2025-06-07", "1718000000", "-62167219200.5"})
        seeds.add(text);
}

// Shell commands of the real logs: Codex calls' commands and Claude Code Bash commands.
void addCommands(SeedFolder& seeds, const fs::path& corpus) {
    simdjson::dom::parser parser;
    for (const fs::path& log : filesBelow(corpus, isLog))
        forEachRecord(log, parser, [&](simdjson::dom::object record) {
            if (seeds.size() >= 300) return;
            simdjson::dom::object payload;
            if (!record["payload"].get(payload))
                if (auto command = vt::ShellCategories::commandString(payload)) seeds.add(*command);
            simdjson::dom::array content;
            if (record.at_pointer("/message/content").get(content)) return;
            for (simdjson::dom::element block : content) {
                std::string_view name, command;
                if (!block["name"].get(name) && name == "Bash" && !block.at_pointer("/input/command").get(command))
                    seeds.add(std::string(command));
            }
        });
    for (const char* text : {"FOO=1 npm test", "sudo apt-get install x", "/usr/bin/GIT Commit -m x",
                             "cd x && await tools.exec_command({cmd:'ls'})", R"({"cmd":["bash","-lc","ls"]})",
                             R"({"arguments":"{\"cmd\":\"pwd\"}"})"})
        seeds.add(text);
}

// A store as the program writes it: the price table and the offered keys.
void addStore(SeedFolder& seeds, const fs::path& scratch) {
    const fs::path file = scratch / "defaults.json";
    {
        vt::UserDefaults store(file);
        vt::CostEstimator::setPrices(vt::CostEstimator::defaults(), store);
        store.set("whatsNew.seenVersion", "1.6.0");
    }
    seeds.addFile(file);
}

void addFixtures(SeedFolder& seeds, const fs::path& fixtures, const std::string& prefix) {
    for (const fs::path& file : filesBelow(fixtures, [&](const fs::path& path) {
             return path.filename().string().starts_with(prefix);
         }))
        seeds.addFile(file);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: vt-fuzz-seeds --corpus DIR --fixtures DIR --out DIR\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path corpus, fixtures, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--corpus") corpus = argv[i + 1];
        else if (arg == "--fixtures") fixtures = argv[i + 1];
        else if (arg == "--out") out = argv[i + 1];
        else usage();
    }
    if (corpus.empty() || fixtures.empty() || out.empty()) usage();
    if (!fs::is_directory(corpus)) std::fprintf(stderr, "vt-fuzz-seeds: no real logs at %s\n", corpus.c_str());

    SeedFolder codex(out / "codex-reader"), claude(out / "claude-reader"), records(out / "cache-record"),
        status(out / "status-file"), times(out / "time-stamps"), commands(out / "shell-categories"),
        defaults(out / "user-defaults");
    addLogs(codex, corpus / "codex");
    addFixtures(codex, fixtures, "codex-");
    addLogs(claude, corpus / "claude");
    addFixtures(claude, fixtures, "claude-");
    addRecords(records, corpus);
    for (const fs::path& file : filesBelow(corpus / "claude", [](const fs::path& path) {
             return path.extension() == ".json" && path.filename().string().starts_with("status");
         }))
        status.addFile(file);
    addFixtures(status, fixtures, "status-");
    addTimeTexts(times, corpus);
    addCommands(commands, corpus);
    fs::create_directories(out / "scratch");
    addStore(defaults, out / "scratch");
    addFixtures(defaults, fixtures, "defaults-");
    fs::remove_all(out / "scratch");
    return 0;
}
