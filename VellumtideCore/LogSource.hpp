// Where an agent keeps its logs and how they are read: all the scan engine needs to know of
// an agent. Each agent has one source, beside its reader; the engine asks the sources and
// knows no agent's file layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VellumtideCore/Model.hpp"

namespace vt {

class LogReader;

class LogSource {
public:
    // The source of an agent's logs; it lives as long as the program.
    static const LogSource& of(ToolKind kind);

    virtual ~LogSource() = default;

    virtual ToolKind kind() const = 0;
    // The folders of a home folder below which the agent keeps its logs.
    virtual std::vector<std::string> defaultRoots(const std::string& homeFolder) const = 0;

    // Whether a file of this name, below one of the agent's roots, is one of its logs (the
    // parts of sessions aside).
    virtual bool isLogName(std::string_view fileName) const = 0;
    // One log may lie in several places at once, and counts once: as a plain file beside a
    // compressed copy of it (an agent makes a compressed log plain again to append to it),
    // or in two of the agent's folders (on its way into or out of the agent's archive across
    // file systems, or a copy the user keeps). The name all copies of a log bear, wherever
    // they lie, as a part of `path`; none for a log that has no copies.
    virtual std::optional<std::string_view> copyName(std::string_view path) const = 0;
    // Whether the log at `path` is a compressed copy.
    virtual bool isCompressedCopy(std::string_view path) const = 0;
    // How many bytes of its log the compressed copy at `path` holds: what it unpacks to, up
    // to where it is damaged or cut off; 0 when it cannot be read. Costs a read of the copy.
    virtual uint64_t unpackedLength(const std::string& path) const = 0;
    // A log may keep a part of another log's session: it is found, read, tailed and cached
    // like any other log, but its session is shown within that one's. The log whose session
    // the log at `path` is a part of, and the part a session's log may have; none when the
    // agent keeps no such parts.
    virtual std::optional<std::string> sessionLogOfPart(const std::string& path) const = 0;
    virtual std::optional<std::string> partOfSessionLog(const std::string& path) const = 0;

    // The session id a log's path gives, without reading the log.
    virtual std::string sessionID(const std::string& path) const = 0;
    // Names the agent gives its sessions, kept outside the logs below `root`: by log path
    // and by session id. Never fails: what cannot be read gives nothing.
    virtual std::map<std::string, std::string> threadNames(const std::string& root) const = 0;

    // A fresh reader for one of the agent's logs; see LogReader::make.
    virtual std::unique_ptr<LogReader> makeReader(std::optional<Date> attribCutoff) const = 0;
    // The version of the rules by which that reader reads (see LogReader::rulesVersion).
    virtual int64_t rulesVersion() const = 0;

protected:
    // "name.jsonl": a file of JSON lines.
    static bool isJsonLinesName(std::string_view fileName);
};

}  // namespace vt
