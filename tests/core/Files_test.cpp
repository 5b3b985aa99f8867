/*
 * Tests the file helpers in Files: atomic writes and the permission bits they leave, writes
 * through a symbolic link, failures that throw with the path, creation of private folders, file
 * status and modification times, and bounded reads of regular files only. Each test works in its
 * own TempFolder. Files are made with writePlain and their bits checked with modeOf. readError
 * turns a thrown std::system_error into its errno value, so one call can pin both the failure and
 * its cause.
 */
#include "VellumtideCore/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>

#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "core/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace vt;

namespace {

// Keeps only the nine permission bits. info starts zeroed, so a path that stat cannot reach
// reports 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

void writePlain(const fs::path& path, const std::string& text, mode_t mode) {
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
    // The file is first created with the process's default bits, and chmod then sets the exact
    // bits, which the umask does not touch.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// The error code `Files::read` throws, 0 when it reads.
int readError(const fs::path& path, uint64_t maxBytes = UINT64_MAX) {
    try {
        Files::read(path, maxBytes);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

}  // namespace

TEST(Files, AtomicWriteChoosesThePermissionBits) {
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        mode_t mode;
        Files::Permissions permissions;
        mode_t expected;
    };
    // keepExisting uses the given mode only for a new file: a replaced 0604 file stays 0604 though
    // 0600 was asked for. exactly applies 0755 regardless of the old bits.
    const Case cases[] = {
        {"new file gets the given bits", std::nullopt, 0640, Files::Permissions::keepExisting, 0640},
        {"replaced file keeps its bits", 0604, 0600, Files::Permissions::keepExisting, 0604},
        {"exactly overrides the replaced file's bits", 0644, 0755, Files::Permissions::exactly, 0755},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const fs::path file = folder / "settings.json";
        if (c.existing) writePlain(file, "old", *c.existing);
        Files::writeAtomically(file, "new", c.mode, c.permissions);
        EXPECT_EQ(Files::read(file), "new") << c.name;
        EXPECT_EQ(modeOf(file), c.expected) << c.name;
        // A single entry in the folder shows that no temporary file was left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << c.name;
    }
}

TEST(Files, AtomicWriteReplacesTheEndOfALinkAndKeepsTheLink) {
    test::TempFolder folder;
    fs::create_directory(folder / "real");
    writePlain(folder / "real/target.json", "old", 0600);
    // The link target is relative and so resolves against the link's own folder.
    fs::create_symlink("real/target.json", folder / "link.json");
    Files::writeAtomically(folder / "link.json", "new");
    // The write lands on the link's target; the link itself is not swapped for a regular file.
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
    EXPECT_EQ(Files::read(folder / "real/target.json"), "new");
}

TEST(Files, FailuresThrowWithThePathAndLeaveNothingBehind) {
    test::TempFolder folder;
    // The parent folder is missing, and writeAtomically does not create it.
    EXPECT_THROW(Files::writeAtomically(folder / "missing/file", "bytes"), std::system_error);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    try {
        Files::read(folder / "absent");
        ADD_FAILURE() << "reading a missing file must throw";
    } catch (const std::system_error& error) {
        // The exception message carries the path, so the missing file's name must appear in it.
        EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos);
    }
    writePlain(folder / "file", "x", 0600);
    // A regular file in the middle of the path blocks directory creation and throws.
    EXPECT_THROW(Files::createDirectories(folder / "file/below", 0700), std::system_error);
}

TEST(Files, CreatesPrivateFoldersWithTheirParents) {
    test::TempFolder folder;
    Files::createDirectories(folder / "a/b/c", 0700);
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    // Intermediate folders get the given bits as well, not just the last one.
    EXPECT_EQ(modeOf(folder / "a/b"), mode_t(0700));
    // A second call on an existing tree must not throw.
    Files::createDirectories(folder / "a/b/c", 0700);  // already there: nothing to do

    // A folder of our own files is made private even when it was there already.
    fs::create_directory(folder / "open");
    ::chmod((folder / "open").c_str(), 0755);
    Files::createPrivateFolder(folder / "open");
    EXPECT_EQ(modeOf(folder / "open"), mode_t(0700));
    Files::createPrivateFolder(folder / "new/private");
    EXPECT_EQ(modeOf(folder / "new/private"), mode_t(0700));
}

TEST(Files, StatusAndModificationTime) {
    test::TempFolder folder;
    const fs::path file = folder / "log.jsonl";
    writePlain(file, "12345", 0640);
    // The first entry leaves the access time alone; the second sets the modification time to
    // 1,700,000,000 s plus 123,456,789 ns.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto status = Files::status(file);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, 5u);
    EXPECT_EQ(status->permissions, mode_t(0640));
    // Nanoseconds are truncated to milliseconds: 1,700,000,000 s and 123 ms give
    // 1,700,000,000,123.
    EXPECT_EQ(status->modifiedMilliseconds(), 1'700'000'000'123u);
    // Near 1.7e9 adjacent doubles are about 2.4e-7 apart, so the nanoseconds cannot survive
    // exactly; a 1e-6 tolerance allows for that.
    EXPECT_NEAR(Files::modificationTime(file)->epoch, 1'700'000'000.123456789, 1e-6);

    const timespec before1970[2] = {{0, UTIME_OMIT}, {-10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before1970, 0), 0);
    // A time 10 s before 1970 clamps to 0 instead of wrapping the unsigned count.
    EXPECT_EQ(Files::status(file)->modifiedMilliseconds(), 0u);

    // A missing file gives an empty result instead of throwing.
    EXPECT_FALSE(Files::status(folder / "absent"));
    EXPECT_FALSE(Files::modificationTime(folder / "absent"));
}

TEST(Files, ReadTakesOnlyRegularFilesAndNoMoreThanItsLimit) {
    test::TempFolder folder;
    writePlain(folder / "ten", "0123456789", 0600);
    EXPECT_EQ(Files::read(folder / "ten", 10), "0123456789");
    // A limit equal to the size reads the whole file; one byte less fails with EFBIG.
    EXPECT_EQ(readError(folder / "ten", 9), EFBIG);

    // Neither waits for a writer nor reads without end.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readError(folder / "fifo"), EINVAL);
    fs::create_symlink("/dev/zero", folder / "zero");
    // The link is followed to a character device, which is refused like the FIFO.
    EXPECT_EQ(readError(folder / "zero"), EINVAL);
    fs::create_directory(folder / "folder");
    // Only a failure is pinned here, not which errno a folder gives.
    EXPECT_NE(readError(folder / "folder"), 0);
}
