// Runs a scope as an ordinary user, whom a file or folder of mode 000 keeps out: as root,
// with the effective user "nobody" (root's own opens would succeed), which the folders the
// scope uses must then let in. The effective user is the whole process's, threads included.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace vt::test {

class AsPlainUser {
public:
    static constexpr uid_t kNobody = 65534;

    AsPlainUser() {
        if (::geteuid() == 0) dropped_ = ::seteuid(kNobody) == 0;
    }
    ~AsPlainUser() {
        if (dropped_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    AsPlainUser(const AsPlainUser&) = delete;
    AsPlainUser& operator=(const AsPlainUser&) = delete;
    bool ok() const { return ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

// Gives a folder and everything in it to the plain user, for a scope run as that user.
inline void giveToPlainUser(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return;  // the test's own user owns it already
    ASSERT_EQ(::lchown(folder.c_str(), AsPlainUser::kNobody, AsPlainUser::kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), AsPlainUser::kNobody, AsPlainUser::kNobody), 0);
}

}  // namespace vt::test
