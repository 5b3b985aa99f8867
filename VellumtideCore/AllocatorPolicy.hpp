// How the allocator keeps the memory a process frees: a choice for the whole process, so
// its program makes it at its start, and no library makes it for the program.
#pragma once

namespace vt::AllocatorPolicy {

// Fixes glibc's allocator thresholds for a long-running program that reads large logs now
// and then: the application, and the benchmarks that measure what it costs. Called once, at
// the start, before the first engine works.
//
// Why: glibc raises its thresholds as the process frees large blocks, until each arena
// keeps up to 64 MiB free at its top, which malloc_trim does not return: once a large log
// had been parsed and let go, each thread that parsed it kept tens of megabytes for good. A
// minute after a 1.5 GB log was deleted, the application held 1.15 times what a restart
// holds with these thresholds, and 2.3 to 3.9 times without them. Fixed, blocks of up to
// 32 MiB still come from the arenas, as glibc's own raise has it after a scan, but an
// arena returns what lies free at its top beyond 1 MiB. (Blocks of 128 KiB and more from
// the system, glibc's first value, cost a cold scan about 6 % more processor time.)
//
// What it costs: a block of 1 to 32 MiB freed at an arena's top goes back to the system at
// once and is faulted in anew when it is allocated again. A loop that allocates and frees a
// 2 MiB block 300 times takes 1.7 s and 144,000 page faults, against 22 ms and 1,000 under
// glibc's own thresholds; such a loop should keep its block (as the engine keeps its read
// buffer between small scans). The windows, measured, pay nothing: a minute of page and
// scope switches, resizes and session sheets takes the same processor time and page faults.
//
// A program that does not call it (the tests, the fuzz targets) keeps glibc's own
// thresholds: its engines read and count the same and return free pages where they do here,
// but after a large log is let go the arenas of the threads that read it may go on holding
// up to 64 MiB each.
void keepLittleFreeMemory();

}  // namespace vt::AllocatorPolicy
