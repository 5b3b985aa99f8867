#include "VellumtideCore/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

namespace vt::Files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const fs::path& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Writes every byte, going on after an interrupted call; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {  // no progress and no error: give up rather than spin
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

fs::path resolveLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throwErrno(path, ELOOP);
}

std::string read(const fs::path& path, uint64_t maxBytes) {
    // Opening a FIFO without O_NONBLOCK waits for a writer; with it, it returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throwErrno(path);
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    std::string bytes;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        if (uint64_t(n) > maxBytes - bytes.size()) error = EFBIG;  // also when it grew while read
        else bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (error != 0) throwErrno(path, error);
    return bytes;
}

void writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode, Permissions permissions,
                     LinkAtName link) {
    // The rename below replaces a link rather than following it; refusing it here keeps
    // a link planted at the name from being swapped for our file unnoticed.
    std::error_code ec;
    if (link == LinkAtName::refuse && fs::is_symlink(fs::symlink_status(path, ec))) throwErrno(path, ELOOP);
    const fs::path real = link == LinkAtName::follow ? resolveLinks(path) : path;
    if (const std::optional<Status> existing = Files::status(real); existing && permissions == Permissions::keepExisting)
        mode = existing->permissions;
    const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + real.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // created 0600, so never readable by others meanwhile
    if (fd < 0) throwErrno(real);
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), real.c_str()) == 0) {
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {  // makes the rename itself durable; best effort
            ::fsync(folderFd);
            ::close(folderFd);
        }
        return;
    }
    if (ok) error = errno;  // the rename failed
    ::unlink(temp.c_str());
    throwErrno(real, error);
}

std::optional<fs::path> moveAside(const fs::path& file) {
    for (int n = 0; n < 1000; ++n) {
        fs::path target = file;
        target += n == 0 ? std::string(".corrupt") : ".corrupt-" + std::to_string(n);
        std::error_code error;
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found) continue;
        fs::rename(file, target, error);
        if (!error) return target;
        return std::nullopt;
    }
    return std::nullopt;
}

void createDirectories(const fs::path& folder, mode_t mode) {
    if (folder.empty()) return;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throwErrno(folder, ENOTDIR);
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) createDirectories(folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) throwErrno(folder);
}

void createPrivateFolder(const fs::path& folder) {
    createDirectories(folder, 0700);
    restrictPermissions(folder, 0700);  // a folder we cannot change still serves
}

void restrictPermissions(const fs::path& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 0777) != mode) ::chmod(path.c_str(), mode);
}

Date Status::modified() const { return Date{double(modifiedSeconds) + double(modifiedNanoseconds) / 1e9}; }

uint64_t Status::modifiedMilliseconds() const {
    return modifiedSeconds >= 0 ? uint64_t(modifiedSeconds) * 1000 + uint64_t(modifiedNanoseconds) / 1000000 : 0;
}

namespace {
// Wraps around rather than overflows for a clock set beyond the year 2262: the value only
// tells one change from another.
int64_t nanoseconds(const struct timespec& time) {
    return int64_t(uint64_t(time.tv_sec) * 1000000000u + uint64_t(time.tv_nsec));
}
}  // namespace

std::optional<Status> status(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return Status{info.st_size > 0 ? uint64_t(info.st_size) : 0, int64_t(info.st_mtim.tv_sec),
                  int64_t(info.st_mtim.tv_nsec), mode_t(info.st_mode & 0777), uint64_t(info.st_dev),
                  uint64_t(info.st_ino), nanoseconds(info.st_ctim)};
}

std::optional<Date> modificationTime(const fs::path& path) {
    const std::optional<Status> found = Files::status(path);
    return found ? std::optional<Date>(found->modified()) : std::nullopt;
}

namespace {
// A digest of bytes of a file, and how many bytes it covers.
struct Digest {
    uint64_t length = 0;
    uint64_t value = 0;  // 0 for no bytes
};

// The digest of the `length` bytes of the open file at `offset`, 4 KiB at most, and fewer
// where the file ends; none when they cannot be read.
std::optional<Digest> digestAt(int fd, uint64_t offset, uint64_t length) {
    char bytes[std::max(Identity::kHeadBytes, Identity::kEndBytes)];
    std::size_t got = 0;
    const std::size_t wanted = std::size_t(std::min<uint64_t>(length, sizeof bytes));
    while (got < wanted) {
        const ssize_t n = ::pread(fd, bytes + got, wanted - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got == 0) return Digest{};
    return Digest{got, uint64_t(std::hash<std::string_view>{}(std::string_view(bytes, got)))};
}
}  // namespace

std::optional<Identity> identity(int fd, uint64_t headLength, uint64_t readEnd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const std::optional<Digest> head = digestAt(fd, 0, std::min(headLength, Identity::kHeadBytes));
    if (!head) return std::nullopt;
    Identity identity{uint64_t(info.st_dev), uint64_t(info.st_ino), head->length, head->value};
    if (!noteReadEnd(fd, readEnd, identity)) return std::nullopt;
    return identity;
}

bool noteReadEnd(int fd, uint64_t readEnd, Identity& identity) {
    const uint64_t length = std::min(readEnd, Identity::kEndBytes);
    const std::optional<Digest> end = digestAt(fd, readEnd - length, length);
    if (!end) return false;
    identity.readEnd = readEnd;
    identity.endDigest = end->value;
    return true;
}

}  // namespace vt::Files
