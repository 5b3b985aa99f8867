// The autostart entry, written into a temporary config home.
#include "VellumtideApp/state/LoginItem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <QProcess>
#include <QStandardPaths>

#include "app/QtApp.hpp"
#include "core/TempFolder.hpp"

using namespace vt;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object, then puts back the old value.
class ScopedEnv {
public:
    // Records any previous value before overwriting it; setenv's third argument, 1, replaces an
    // existing value.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Restores the earlier value, or removes the variable if it was not set before, so an empty
    // value and an absent one stay distinct.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is stored, so the name must outlive the object; string literals do here.
    const char* name_;
    std::optional<std::string> old_;
};

// Members are built in declaration order: the temporary home first, then config_ beneath it, then
// both variables pointing there. They are destroyed in reverse, so the variables are restored
// before the folder goes.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    fs::path entry() const { return config_ / "autostart/vellumtide.desktop"; }
    std::string entryContents() const {
        std::ifstream in(entry());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Returns 0 when the entry is missing; comparing inodes shows whether the file was replaced
    // rather than left alone.
    ino_t entryInode() const {
        struct stat info {};
        return ::stat(entry().c_str(), &info) == 0 ? info.st_ino : 0;
    }
    // Creates the autostart folder if needed and overwrites any entry already there.
    void writeEntry(const std::string& text) {
        fs::create_directories(entry().parent_path());
        std::ofstream(entry()) << text;
    }

    test::TempFolder home_;
    fs::path config_ = home_ / "config";
    ScopedEnv homeEnv_{"HOME", home_.path().string()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.string()};
    const QString app_ = QStringLiteral("/opt/vellumtide/bin/vellumtide");
};

// A relative XDG_CONFIG_HOME is ignored just as an unset one is: both fall back to HOME/.config.
TEST_F(LoginItemTest, EntryPathFollowsTheConfigHome) {
    EXPECT_EQ(LoginItem::entryPath().toStdString(), entry().string());
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(LoginItem::entryPath().toStdString(), (home_ / ".config/autostart/vellumtide.desktop").string());
    }
    // configEnv_'s destructor still restores the fixture's value after this.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LoginItem::entryPath().toStdString(), (home_ / ".config/autostart/vellumtide.desktop").string());
}

TEST_F(LoginItemTest, EnablingTwiceWritesOnce) {
    EXPECT_FALSE(LoginItem::isEnabled(app_));
    LoginItem::setEnabled(true, app_);
    ASSERT_TRUE(LoginItem::isEnabled(app_));
    const ino_t first = entryInode();
    LoginItem::setEnabled(true, app_);
    EXPECT_EQ(entryInode(), first) << "the entry was written again";
    EXPECT_NE(entryContents().find("Exec=/opt/vellumtide/bin/vellumtide\n"), std::string::npos);
}

// Disabling with no entry creates nothing, not even the config folder.
TEST_F(LoginItemTest, DisablingRemovesTheEntryAndIsSilentWhenAbsent) {
    LoginItem::setEnabled(false, app_);
    EXPECT_FALSE(fs::exists(config_));
    LoginItem::setEnabled(true, app_);
    LoginItem::setEnabled(false, app_);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(LoginItem::isEnabled(app_));
}

// Each change is told once; a call that changes nothing, or fails, tells nothing.
TEST_F(LoginItemTest, TellsOnlyTheChangesItMakes) {
    int told = 0;
    QObject::connect(&LoginItem::changes(), &LoginItem::Changes::changed, [&told] { ++told; });
    const struct {
        bool enable;
        int told;
    } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}};
    for (const auto& step : steps) {
        LoginItem::setEnabled(step.enable, app_);
        EXPECT_EQ(told, step.told) << "after setEnabled(" << step.enable << ")";
    }
    fs::remove_all(config_ / "autostart");
    // With a plain file named autostart, the folder cannot be created and the write fails.
    std::ofstream(config_ / "autostart") << "not a folder";
    LoginItem::setEnabled(true, app_);
    EXPECT_EQ(told, 2) << "a failed write";
}

// An Exec with extra arguments still counts as this program; Hidden=true, another path, a missing
// Exec or the wrong group do not.
TEST_F(LoginItemTest, EnabledOnlyWhenShownAndStartingThisProgram) {
    struct Case {
        const char* entry;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=V\nExec=/opt/vellumtide/bin/vellumtide\n", true},
        {"[Desktop Entry]\nType=Application\nName=V\nExec=/opt/vellumtide/bin/vellumtide --flag\n", true},
        {"[Desktop Entry]\nType=Application\nName=V\nExec=/opt/vellumtide/bin/vellumtide\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/vellumtide\n", false},
        {"[Desktop Entry]\nType=Application\nName=V\n", false},
        {"[Other Group]\nExec=/opt/vellumtide/bin/vellumtide\n", false},
    };
    for (const Case& c : cases) {
        writeEntry(c.entry);
        EXPECT_EQ(LoginItem::isEnabled(app_), c.enabled) << c.entry;
    }
    // A hidden or foreign entry is replaced by ours.
    LoginItem::setEnabled(true, app_);
    // The last entry written was in a foreign group; enabling overwrites it with ours.
    EXPECT_TRUE(LoginItem::isEnabled(app_));
}

// Paths with spaces or special characters are quoted; inside the quotes, $, " and backslash get a
// backslash, which is then doubled for the entry's own string escaping, giving two backslashes
// before $ and four for one backslash. A % is doubled even without quotes.
TEST_F(LoginItemTest, ExecArgumentsAreQuotedAndEscaped) {
    struct Case {
        const char* path;
        const char* written;
    } cases[] = {
        {"/opt/vellumtide/bin/vellumtide", "/opt/vellumtide/bin/vellumtide"},
        {"/home/ann/My Apps/vellumtide", "\"/home/ann/My Apps/vellumtide\""},
        {"/home/ann/a$b/vellumtide", "\"/home/ann/a\\\\$b/vellumtide\""},
        {"/home/ann/say \"hi\"/vellumtide", "\"/home/ann/say \\\\\"hi\\\\\"/vellumtide\""},
        {"/home/ann/back\\slash/vellumtide", "\"/home/ann/back\\\\\\\\slash/vellumtide\""},
        {"/home/ann/100%/vellumtide", "/home/ann/100%%/vellumtide"},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(LoginItem::execArgument(path).toStdString(), c.written) << c.path;
        // What is written reads back as the same program.
        LoginItem::setEnabled(true, path);
        EXPECT_TRUE(LoginItem::isEnabled(path)) << c.path;
        LoginItem::setEnabled(false, path);
    }
}

TEST_F(LoginItemTest, DesktopFileValidateAcceptsTheEntry) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    // The second path holds a space and $1, which needs quoting and escaping.
    for (const QString& path : {app_, QStringLiteral("/home/ann/My Apps/vellumtide $1")}) {
        LoginItem::setEnabled(true, path);
        QProcess validate;
        // Merged channels mean a warning on either stream makes the output non-empty and fails the
        // check, not only a non-zero exit code.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {QString::fromStdString(entry().string())});
        ASSERT_TRUE(validate.waitForFinished());
        EXPECT_EQ(validate.exitCode(), 0);
        EXPECT_EQ(validate.readAll().toStdString(), "") << entryContents();
        LoginItem::setEnabled(false, path);
    }
}

}  // namespace
