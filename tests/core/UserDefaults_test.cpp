/*
 * Tests a settings store that keeps one JSON object in a file. Each test makes a store on a path
 * inside a temporary folder and changes it through set and remove. It then checks what the store
 * answers and what a second store opened on the same file reads back. A file the store cannot use
 * is moved aside under a ".corrupt" name, never deleted, and setAside reports where it went. The
 * stamp must move on every change and stay put on a refused one.
 */
#include "VellumtideCore/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/ScopedVariable.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

using vt::UserDefaults;
using vt::test::TempFolder;
using vt::test::readFile;
using vt::test::ScopedVariable;
using vt::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Sorted, so the comparison with an expected list does not depend on the order the directory
// iterator gives.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A value of `depth` nested arrays around one number.
nlohmann::json nested(std::size_t depth) {
    nlohmann::json value = 1;
    // Each pass wraps the previous value in a one-element array, so nested(2) builds [[1]]; moving
    // the value in avoids copying the growing structure at every level.
    for (std::size_t i = 0; i < depth; ++i) value = nlohmann::json::array({std::move(value)});
    return value;
}

}  // namespace

TEST(UserDefaults, MissingFileGivesAnEmptyStoreAndNoFileUntilAChange) {
    TempFolder folder;
    // The parent folder does not exist yet, so the store has to create it on its first write.
    fs::path file = folder / "Vellumtide/defaults.json";
    UserDefaults store(file);
    EXPECT_FALSE(store.value("a"));
    // A missing file is not an unusable one, so nothing is set aside.
    EXPECT_FALSE(store.setAside());
    EXPECT_FALSE(fs::exists(file));

    store.remove("a");  // removing nothing is no change
    EXPECT_FALSE(fs::exists(file));
    store.set("a", 1);
    EXPECT_TRUE(fs::exists(file));  // the folder is made on the first write
}

TEST(UserDefaults, EveryChangeIsWrittenAndReadBackByANewStore) {
    TempFolder folder;
    fs::path file = folder / "defaults.json";
    {
        UserDefaults store(file);
        // The value is a string that holds JSON text; reading it back with string() checks it was
        // kept as text and not parsed.
        store.set("costEstimator.prices", "{\"x\":1}");
        store.set("costEstimator.defaultKeys", nlohmann::json::array({"a", "b"}));
        store.set("gone", true);
        // A set followed by a remove must leave the key absent on disk, not only in memory.
        store.remove("gone");
    }
    // Opened after the first store is destroyed, so every change must already be in the file.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("costEstimator.prices"), "{\"x\":1}");
    EXPECT_EQ(reopened.stringArray("costEstimator.defaultKeys"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(reopened.value("gone"));
    // Only the file itself is left: the temporary files were renamed over it.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"defaults.json"});
}

TEST(UserDefaults, TypedReadsGiveNoneForOtherTypes) {
    TempFolder folder;
    UserDefaults store(folder / "defaults.json");
    store.set("number", 3);
    store.set("mixed", nlohmann::json::array({"a", 1}));
    store.set("empty", nlohmann::json::array());
    EXPECT_FALSE(store.string("number"));
    EXPECT_FALSE(store.stringArray("number"));
    EXPECT_FALSE(store.stringArray("mixed"));
    // An empty array still counts as an array of strings, so it reads as an empty vector rather
    // than none.
    EXPECT_EQ(store.stringArray("empty"), std::vector<std::string>{});
    EXPECT_FALSE(store.string("missing"));
}

TEST(UserDefaults, UnusableFileIsSetAsideAndKept) {
    // Each entry is unusable in its own way: empty, not JSON, a top level that is not an object,
    // an object cut short, and an object whose text carries a stray byte.
    const std::vector<std::string> badContents = {"", "not json", "[1, 2]", "\"text\"", "{\"a\": 1", "{\"a\": \"\xff\"}"};
    for (const std::string& bad : badContents) {
        // Labels any failure with the content that caused it.
        SCOPED_TRACE(bad);
        TempFolder folder;
        fs::path file = folder / "defaults.json";
        writeFile(file, bad);

        UserDefaults store(file);
        EXPECT_FALSE(store.value("a"));
        ASSERT_TRUE(store.setAside());
        // The set-aside name is the file name with ".corrupt" appended, in the same folder.
        EXPECT_EQ(*store.setAside(), folder / "defaults.json.corrupt");
        EXPECT_EQ(readFile(*store.setAside()), bad);

        // The first write after setting aside makes a fresh file and must leave the set-aside copy
        // untouched.
        store.set("a", 2);
        EXPECT_EQ(UserDefaults(file).value("a"), nlohmann::json(2));
        EXPECT_EQ(readFile(folder / "defaults.json.corrupt"), bad);
    }
}

TEST(UserDefaults, AFileNestedTooDeepIsSetAsideAndNeverWrittenOut) {
    // 40 KB of nested arrays: saving it back indented grew it to 800 MB before aborting.
    TempFolder folder;
    const fs::path file = folder / "defaults.json";
    const std::string deep = readFile(vt::test::fixture("defaults-nested-too-deep.json"));
    ASSERT_FALSE(deep.empty());
    writeFile(file, deep);
    // The deep file is set aside on reading, so later saves write only what is set afterwards.
    UserDefaults store(file);
    EXPECT_EQ(store.setAside(), folder / "defaults.json.corrupt");
    EXPECT_FALSE(store.value("costEstimator.prices"));
    EXPECT_TRUE(store.set("a", 1));
    // Under 100 bytes shows that only the new key was written and none of the old content.
    EXPECT_LT(fs::file_size(file), 100u);
    EXPECT_EQ(readFile(folder / "defaults.json.corrupt"), deep);
}

TEST(UserDefaults, ValuesNestedDeeperThanTheStoreTakesAreRefused) {
    TempFolder folder;
    const fs::path file = folder / "defaults.json";
    UserDefaults store(file);
    const uint64_t stamp = store.stamp();
    EXPECT_FALSE(store.set("deep", nested(32)));  // with the store's own object: 33 levels
    // A far deeper value is refused in the same way.
    EXPECT_FALSE(store.set("deeper", nested(100000)));
    // Refused sets leave the stamp alone and create no file.
    EXPECT_EQ(store.stamp(), stamp);
    EXPECT_FALSE(fs::exists(file));

    // 31 arrays inside the store's own object make 32 levels, the deepest value accepted.
    EXPECT_TRUE(store.set("deepest kept", nested(31)));
    EXPECT_LT(fs::file_size(file), 4096u);
    UserDefaults reopened(file);
    // The store's own output reads back without being set aside.
    EXPECT_FALSE(reopened.setAside());
    EXPECT_EQ(reopened.value("deepest kept"), nested(31));
}

TEST(UserDefaults, AnythingButARegularFileOfASettingsFilesSizeIsSetAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO, which would block the reader", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }},
        {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"a file larger than a store gets",
         [](const fs::path& file) { writeFile(file, "{\"a\": 1}" + std::string(5 << 20, ' ')); }},
    };
    // Each case puts something at the file path that a plain read would mishandle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder / "defaults.json";
        // Made before the store, so the constructor meets it.
        c.make(file);
        UserDefaults store(file);
        EXPECT_FALSE(store.value("a"));
        EXPECT_EQ(store.setAside(), folder / "defaults.json.corrupt");
        // After setting aside, a regular file is written in place of the odd entry.
        store.set("a", 2);
        EXPECT_EQ(UserDefaults(file).value("a"), nlohmann::json(2));
    }
}

TEST(UserDefaults, AnEarlierSetAsideFileIsNeverOverwritten) {
    TempFolder folder;
    fs::path file = folder / "defaults.json";
    writeFile(folder / "defaults.json.corrupt", "first");
    writeFile(file, "second");
    UserDefaults store(file);
    // With ".corrupt" already taken, a numbered suffix is used, so the earlier copy survives.
    EXPECT_EQ(store.setAside(), folder / "defaults.json.corrupt-1");
    EXPECT_EQ(readFile(folder / "defaults.json.corrupt"), "first");
    EXPECT_EQ(readFile(folder / "defaults.json.corrupt-1"), "second");
}

TEST(UserDefaults, AFolderInPlaceOfTheFileIsSetAside) {
    TempFolder folder;
    fs::path file = folder / "defaults.json";
    // A folder with content inside, so setting aside must move it whole.
    fs::create_directories(file / "inside");
    UserDefaults store(file);
    EXPECT_EQ(store.setAside(), folder / "defaults.json.corrupt");
    EXPECT_TRUE(fs::is_directory(folder / "defaults.json.corrupt/inside"));
    store.set("a", 1);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(UserDefaults, TextThatIsNotUtf8IsRefusedWithoutAnyChange) {
    TempFolder folder;
    fs::path file = folder / "defaults.json";
    UserDefaults store(file);
    store.set("a", "kept");
    // Taken after a successful write, so any change made by the refused sets would show.
    uint64_t stamp = store.stamp();
    EXPECT_FALSE(store.set("a", "bad \xff byte"));
    // Keys are checked as well as values.
    EXPECT_FALSE(store.set("bad \xfe key", 1));
    EXPECT_EQ(store.string("a"), "kept");
    EXPECT_EQ(store.stamp(), stamp);
    // The file on disk is unchanged too.
    EXPECT_EQ(UserDefaults(file).string("a"), "kept");
}

TEST(UserDefaults, StampMovesOnEveryChangeAndDiffersBetweenStores) {
    TempFolder folder;
    UserDefaults first(folder / "one.json");
    UserDefaults second(folder / "two.json");
    // Two fresh stores with nothing set already have different stamps.
    EXPECT_NE(first.stamp(), second.stamp());
    uint64_t before = first.stamp();
    first.set("a", 1);
    uint64_t afterSet = first.stamp();
    EXPECT_NE(afterSet, before);
    first.set("a", 1);  // the same value again still counts as a change
    EXPECT_NE(first.stamp(), afterSet);
    uint64_t afterSecondSet = first.stamp();
    first.remove("a");
    EXPECT_NE(first.stamp(), afterSecondSet);
    // Reading the stamp does not move it.
    EXPECT_EQ(first.stamp(), first.stamp());
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    TempFolder folder;
    fs::path file = folder / "defaults.json";
    UserDefaults store(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) {
                store.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                (void)store.value("k0-0");
            }
        });
    for (std::thread& writer : writers) writer.join();
    // All 40 keys must be in the final file; no thread's write may be lost.
    UserDefaults reopened(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(reopened.value("k" + std::to_string(t) + "-" + std::to_string(i)), nlohmann::json(i));
}

TEST(UserDefaults, DefaultPathFollowsXdgConfigHome) {
    // HOME is fixed, so the fallback path is known.
    ScopedVariable home("HOME", "/home/someone");
    {
        ScopedVariable xdg("XDG_CONFIG_HOME", "/custom/config");
        EXPECT_EQ(UserDefaults::defaultPath(), fs::path("/custom/config/Vellumtide/defaults.json"));
    }
    {
        ScopedVariable xdg("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
        EXPECT_EQ(UserDefaults::defaultPath(), fs::path("/home/someone/.config/Vellumtide/defaults.json"));
    }
    {
        // With no value to use, the path falls back under HOME.
        ScopedVariable xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(UserDefaults::defaultPath(), fs::path("/home/someone/.config/Vellumtide/defaults.json"));
    }
}

// The settings folder and file left open to everyone (by an earlier version, or by hand)
// are private once the application's store is made at start, before any setting is
// written. The store is made once per process: ctest runs each test in a process of its own.
TEST(UserDefaults, TheApplicationsStoreMakesAnOpenSettingsFolderPrivate) {
    TempFolder config;
    // Points the standard store's location into the temporary folder.
    ScopedVariable xdg("XDG_CONFIG_HOME", config.path().c_str());
    const fs::path folder = config / "Vellumtide";
    writeFile(folder / "defaults.json", R"({"a": 1})");
    // The open modes are set after writing, so the store meets them as they were left.
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder / "defaults.json", fs::perms(0644));

    // The first call to standard() makes the store, which tightens both modes before anything is
    // written.
    EXPECT_EQ(UserDefaults::standard().value("a"), nlohmann::json(1));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(folder / "defaults.json").permissions(), fs::perms(0600));
    // After a rewrite the file mode is still 0600, so the new file is private as well.
    EXPECT_TRUE(UserDefaults::standard().set("b", 2));
    EXPECT_EQ(fs::status(folder / "defaults.json").permissions(), fs::perms(0600));
}
