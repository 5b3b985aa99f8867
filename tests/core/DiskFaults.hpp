// Faults a real disk gives only now and then, on demand: while a DiskFaults lives, SQLite
// reaches files through a layer over the system's own that passes every call on, except
// that a sync of a database's own file (the one a commit ends with) may give the result a
// test names. So a commit can meet damage (SQLITE_CORRUPT) or a full disk (SQLITE_FULL)
// that no file on this machine can be made to give at that moment. The layer takes the
// files opened while it lives.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace vt::test {

class DiskFaults {
public:
    DiskFaults() {
        layer_ = *system_;
        layer_.zName = "vellumtide-disk-faults";
        layer_.szOsFile = int(sizeof(File)) + system_->szOsFile;
        layer_.xOpen = open;
        if (sqlite3_vfs_register(&layer_, 1) != SQLITE_OK) throw std::runtime_error("the disk-faults layer was refused");
    }
    ~DiskFaults() {
        sqlite3_vfs_unregister(&layer_);
        sqlite3_vfs_register(system_, 1);
        fail(SQLITE_OK, false);
    }
    DiskFaults(const DiskFaults&) = delete;
    DiskFaults& operator=(const DiskFaults&) = delete;

    // The next sync of a database's own file gives `result` (SQLITE_CORRUPT, SQLITE_FULL...).
    void failNextCommit(int result) { fail(result, true); }
    // Every sync of a database's own file gives `result` until told SQLITE_OK.
    void failCommits(int result) { fail(result, false); }

private:
    // The file as the layer keeps it; the system's own follows it in the same memory.
    struct File {
        sqlite3_file base;
        bool ownFile;
        sqlite3_file* system() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
    // What the next sync gives, and whether only once.
    struct Fault {
        int result = SQLITE_OK;
        bool once = false;
    };
    static std::atomic<Fault>& fault() {
        static std::atomic<Fault> fault{Fault{}};
        return fault;
    }
    static void fail(int result, bool once) { fault().store({result, once}); }
    static sqlite3_vfs*& systemVfs() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        File& layered = of(file);
        std::memset(&layered, 0, sizeof layered);
        layered.ownFile = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        sqlite3_vfs* system = systemVfs();
        const int rc = system->xOpen(system, name, layered.system(), flags, outFlags);
        layered.base.pMethods = layered.system()->pMethods ? &methods : nullptr;
        return rc;
    }
    static int sync(sqlite3_file* file, int flags) {
        if (of(file).ownFile) {
            const Fault now = fault().load();
            if (now.once) fault().store({});
            if (now.result != SQLITE_OK) return now.result;
        }
        return of(file).system()->pMethods->xSync(of(file).system(), flags);
    }

    // Every other call goes to the system's file as it is.
    template <auto member, typename... Args>
    static int pass(sqlite3_file* file, Args... args) {
        sqlite3_file* system = of(file).system();
        return (system->pMethods->*member)(system, args...);
    }
    static int close(sqlite3_file* file) { return pass<&sqlite3_io_methods::xClose>(file); }
    static void barrier(sqlite3_file* file) {
        sqlite3_file* system = of(file).system();
        system->pMethods->xShmBarrier(system);
    }

    static inline const sqlite3_io_methods methods = {
        3,
        close,
        pass<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
        pass<&sqlite3_io_methods::xWrite, const void*, int, sqlite3_int64>,
        pass<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
        sync,
        pass<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
        pass<&sqlite3_io_methods::xLock, int>,
        pass<&sqlite3_io_methods::xUnlock, int>,
        pass<&sqlite3_io_methods::xCheckReservedLock, int*>,
        pass<&sqlite3_io_methods::xFileControl, int, void*>,
        pass<&sqlite3_io_methods::xSectorSize>,
        pass<&sqlite3_io_methods::xDeviceCharacteristics>,
        pass<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
        pass<&sqlite3_io_methods::xShmLock, int, int, int>,
        barrier,
        pass<&sqlite3_io_methods::xShmUnmap, int>,
        pass<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>,
        pass<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void*>,
    };

    sqlite3_vfs* system_ = (systemVfs() = sqlite3_vfs_find(nullptr));
    sqlite3_vfs layer_{};
};

}  // namespace vt::test
