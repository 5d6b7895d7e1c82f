// Pixel storage: a vector whose elements are left uninitialised when it is sized without a value, its large
// blocks on huge pages.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velumo {

// Pixel blocks of this size or more are laid on whole huge pages where the system offers them (Linux's
// transparent huge pages on advice): a freshly decoded photo then faults in 2 MB at a time instead of 4 kB,
// which took a third of the time of a single photo in velumo-crop. Smaller blocks stay on ordinary pages,
// for rounding them up to whole huge pages would cost more memory than the faults cost time.
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kHugeBlockMinBytes = size_t{8} << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// bytes (or an address) rounded up to a whole number of huge pages.
inline size_t wholeHugePages(size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A mapping of whole huge pages on a huge-page boundary (mapped a huge page larger, the ends cut off), with
// the advice to back it by huge pages. Its own mapping, not the heap's: blocks aligned inside the heap
// left gaps that two jobs' photos made into a fifth more peak memory.
inline void* mapHuge(size_t bytes) {
    const size_t whole = wholeHugePages(bytes);
    void* m =
        mmap(nullptr, whole + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = wholeHugePages(at);
    if (start > at) munmap(m, start - at);
    if (const size_t tail = at + kHugePageBytes - start) munmap(reinterpret_cast<void*>(start + whole), tail);
    madvise(reinterpret_cast<void*>(start), whole, MADV_HUGEPAGE);  // advice only: else ordinary pages serve
    return reinterpret_cast<void*>(start);
}
#endif

// std::allocator, except that an element made without arguments is default-initialised: sizing a vector
// for pixels that are about to be written whole (a decoded photo, a turned or scaled image, a map
// computed pixel by pixel) then costs no pass of zeros. A vector made with a fill value is filled as ever.
template <class T>
struct DefaultInit : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = DefaultInit<U>;
    };
    DefaultInit() noexcept = default;
    template <class U>
    DefaultInit(const DefaultInit<U>&) noexcept {}

    T* allocate(size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (const size_t bytes = n * sizeof(T); bytes >= kHugeBlockMinBytes)
            return static_cast<T*>(mapHuge(bytes));
#endif
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (const size_t bytes = n * sizeof(T); bytes >= kHugeBlockMinBytes) {
            munmap(p, wholeHugePages(bytes));
            return;
        }
#endif
        std::allocator<T>::deallocate(p, n);
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const DefaultInit<T>&, const DefaultInit<U>&) noexcept {
    return true;
}

template <class T>
using Pixels = std::vector<T, DefaultInit<T>>;
using Bytes = Pixels<uint8_t>;

// Marks a map or image made without clearing its pixels.
struct Uninit {};

}  // namespace velumo
