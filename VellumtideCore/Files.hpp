// The file operations Vellumtide's own files need: reading a file whole, replacing one
// atomically, creating private folders, and asking for a file's size and modification
// time. Everything that writes keeps a reader from ever seeing half a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VellumtideCore/Model.hpp"

namespace vt::Files {

// The whole of a regular file of at most `maxBytes` bytes; throws std::system_error (with
// the path) when it cannot be read, is larger, or is anything but a regular file: a FIFO
// or a device would block the reader or never end, so they are not even waited on.
std::string read(const std::filesystem::path& path, uint64_t maxBytes = UINT64_MAX);

// How a written file's permission bits are chosen.
enum class Permissions {
    keepExisting,  // the replaced file's bits; `mode` for a new file
    exactly,       // `mode`, whatever the replaced file had
};

// What a symbolic link at the written file's name means.
enum class LinkAtName {
    follow,  // the end of the chain of links is replaced, so the links stay (the user's files)
    refuse,  // the write fails (ELOOP) and the link and its target stay as they are (our own files)
};

// Replaces the file's content in one step: the bytes go to a private temporary file
// beside it, which gets its permission bits, reaches the disk and is then renamed over
// the file. Throws std::system_error (with the path) on failure and leaves the old file
// untouched.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
                     Permissions permissions = Permissions::keepExisting, LinkAtName link = LinkAtName::follow);

// The file a chain of symbolic links ends at (which need not exist yet). Throws
// std::system_error for a chain too long to be anything but a loop.
std::filesystem::path resolveLinks(std::filesystem::path path);

// Moves a file (or anything else at the name, a link itself and not its target) that
// cannot be used to the first free name "<file>.corrupt", "<file>.corrupt-1", ..., so that
// what it holds is kept for inspection; where it went, or none when it could not be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file);

// Creates the folder and its missing parents with `mode`; existing folders are left as
// they are. Throws std::system_error when a part cannot be made or is not a folder.
void createDirectories(const std::filesystem::path& folder, mode_t mode);

// Creates a folder of the application's own files as createDirectories does (0700), and
// makes an existing one private too: one made by an earlier version, or by hand, may be
// open to everyone. Throws std::system_error as createDirectories does; a folder whose
// permissions cannot be changed is used as it is.
void createPrivateFolder(const std::filesystem::path& folder);

// Gives an existing file or folder (links followed) exactly the permission bits `mode`
// when it has others. Best effort: nothing happens where it is missing or cannot be
// changed (another owner's).
void restrictPermissions(const std::filesystem::path& path, mode_t mode);

// A file's size, times and identity, links followed; none when it cannot be asked.
struct Status {
    uint64_t size = 0;           // 0 for a size the system reports below 0
    int64_t modifiedSeconds = 0;  // since 1970
    int64_t modifiedNanoseconds = 0;
    mode_t permissions = 0;  // the permission bits (0777 at most)
    uint64_t device = 0;     // with the inode: which file the path names
    uint64_t inode = 0;
    // When the file's content or attributes last changed, in nanoseconds since 1970. The
    // system sets it at every change, and no program can set it back as it can the
    // modification time.
    int64_t changedNanoseconds = 0;

    Date modified() const;
    // Whole milliseconds since 1970; 0 for a time before 1970.
    uint64_t modifiedMilliseconds() const;
};
std::optional<Status> status(const std::filesystem::path& path);

// The file's modification time; none when it cannot be asked.
std::optional<Date> modificationTime(const std::filesystem::path& path);

// Which file was read: its device and inode, and digests of its first bytes and of the
// bytes just before where the reading stopped, so that a file replaced by another (renamed
// over it, rewritten in place, or cut and written again past that point) can be told from
// the same file grown longer. A few KiB at each end, whatever the file's length: a file that
// grows is compared at every look.
struct Identity {
    static constexpr uint64_t kHeadBytes = 4096;  // the most bytes the head digest covers
    static constexpr uint64_t kEndBytes = 4096;   // the most bytes the end digest covers
    uint64_t device = 0;
    uint64_t inode = 0;  // 0: no file read yet
    uint64_t headLength = 0;
    uint64_t headDigest = 0;
    uint64_t readEnd = 0;    // where the reading stopped
    uint64_t endDigest = 0;  // over the kEndBytes before readEnd, fewer when it is less
    bool operator==(const Identity&) const = default;
};
// The identity of an open file, its digests over its first `headLength` bytes and over the
// bytes before `readEnd` (over fewer when the file is shorter); none when the file cannot
// be asked.
std::optional<Identity> identity(int fd, uint64_t headLength, uint64_t readEnd = 0);
// Gives `identity` the end digest of a reading of the open file that stopped at `readEnd`;
// false, leaving it as it was, when those bytes cannot be read.
bool noteReadEnd(int fd, uint64_t readEnd, Identity& identity);

}  // namespace vt::Files
