// The batch tool's heap: kept from step to step and item to item, and laid on huge pages.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velumo {

// Address space set aside per job for the photo and its maps (a 12-megapixel photo's item peaks at about
// 130 MB), and in all; only what is touched takes memory.
constexpr size_t kHeapReservePerJobBytes = size_t{256} << 20;
constexpr size_t kHeapReserveMaxBytes = size_t{512} << 20;
constexpr size_t kHeapReserveMinBytes = size_t{32} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Each photo's blocks and maps are tens of megabytes. Kept on the heap (never handed back to the system,
// never in mappings of their own) they serve the next step and item without being mapped and faulted in
// afresh; all jobs share the main heap, since a thread's own heap holds at most 64 MB. The heap is grown
// once by the reserve and advised onto transparent huge pages, so that its memory faults in 2 MB at a time
// instead of 4 kB: a single photo took 14 500 faults, a third of its time, before.
inline void keepHeapOnHugePages([[maybe_unused]] int jobs) {
#ifdef __GLIBC__
    constexpr int kMmapThresholdBytes = 1 << 30;
    static_assert(kHeapReserveMaxBytes < size_t{kMmapThresholdBytes}, "the reserve must come from the heap");
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);  // above the reserve, so that freeing it does not trim it away
    mallopt(M_ARENA_MAX, 1);
#if defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)  // a sanitizer's allocator has no such heap
    const size_t per = kHeapReservePerJobBytes * static_cast<size_t>(std::max(1, jobs));
    for (size_t want = std::min(kHeapReserveMaxBytes, per); want >= kHeapReserveMinBytes; want /= 2) {
        const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
        void* block = std::malloc(want);
        if (block == nullptr) continue;  // a smaller reserve may still fit
        const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
        const uintptr_t start = (before + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        // Else the heap could not grow and the block was mapped apart from it.
        const auto at = reinterpret_cast<uintptr_t>(block);
        const bool grown = after > before && at + want <= after;
        if (grown) madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
        std::free(block);
        return;  // advice only: where the system has no huge pages, ordinary ones serve
    }
#endif
#else
    (void)jobs;
#endif
}

}  // namespace velumo
