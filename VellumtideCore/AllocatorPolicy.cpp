/*
 * Fixes two glibc malloc thresholds for the whole process through mallopt.
 */
#include "VellumtideCore/AllocatorPolicy.hpp"

#include <malloc.h>

namespace vt::AllocatorPolicy {

// Setting either threshold with mallopt also stops glibc from raising them itself afterwards.
void keepLittleFreeMemory() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace vt::AllocatorPolicy
