// A disk too full for what this process writes, as bench_full_disk makes one: while a
// FullDisk lives, no file the process writes may grow past `bytes` (RLIMIT_FSIZE, as
// `ulimit -f` sets it), and a write past that fails with EFBIG instead of ending the
// process. The kernel refuses the writes; SQLite meets them as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

#include <gtest/gtest.h>

namespace vt::test {

class FullDisk {
public:
    explicit FullDisk(std::size_t bytes = 0) {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit_), 0);
        rlimit small = previousLimit_;
        small.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FullDisk() { roomAgain(); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Room comes back before the FullDisk goes.
    void roomAgain() {
        if (done_) return;
        done_ = true;
        ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    void (*previousSignal_)(int) = nullptr;
    rlimit previousLimit_{};
    bool done_ = false;
};

}  // namespace vt::test
