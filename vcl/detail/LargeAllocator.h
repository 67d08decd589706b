// LargeAllocator: an allocator for big arrays that are read in random order
// (hash tables, per-record tables of a million entries).
//
// An array of 2 MB or more is placed on 2 MB boundaries and offered to the
// kernel for transparent huge pages, so that random reads over it need far
// fewer address translations (each a walk of the page tables on a miss).
// Smaller arrays come from the usual allocator. Where the kernel has no huge
// pages for it the array works the same, with ordinary pages.
//
// The big arrays' memory (and the block pool's large blocks) is mapped on its
// own, and what is given back is kept, up to a bound, for the next big
// request instead of going back to the system: the kernel would otherwise
// clear fresh pages for it again. A request larger than any kept region is
// put together from several of them by moving their pages (mremap), which
// neither copies nor clears. ReleaseCachedLargePages gives the kept pages
// back; a process that makes and drops big arrays in bursts (a tree's build)
// calls it once a burst is over. Under AddressSanitizer the arrays come from
// the usual allocator, so that its heap checks see them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESKER_LARGE_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKER_LARGE_FROM_HEAP 1
#endif
#endif

namespace vcl {

namespace detail {
// `bytes` (a multiple of 2 MB) on a 2 MB boundary; raises std::bad_alloc.
void* TakeLargePages(std::size_t bytes);
// Gives back what TakeLargePages handed out, with the same size.
void GiveLargePages(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// Returns the pages kept for the next big array to the system.
void ReleaseCachedLargePages() noexcept;
// Calls ReleaseCachedLargePages when its scope ends, however it ends: for
// a burst of big arrays (a tree's build).
class TReleaseCachedPagesAtEnd {
public:
    TReleaseCachedPagesAtEnd() = default;
    TReleaseCachedPagesAtEnd(const TReleaseCachedPagesAtEnd&) = delete;
    TReleaseCachedPagesAtEnd& operator=(const TReleaseCachedPagesAtEnd&) = delete;
    ~TReleaseCachedPagesAtEnd() { ReleaseCachedLargePages(); }
};
// The bytes kept at the moment.
std::size_t CachedLargePageBytes() noexcept;
// The bytes handed out and not given back (whole 2 MB pages; the heap's
// counters do not see them).
std::size_t LargePageBytesInUse() noexcept;

template <class T>
class TLargeAllocator {
public:
    using value_type = T;

    TLargeAllocator() noexcept = default;
    template <class U>
    TLargeAllocator(const TLargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (bytes < kHugePage) return std::allocator<T>().allocate(n);
        const std::size_t rounded = Rounded(bytes);
#ifdef VESKER_LARGE_FROM_HEAP
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        return static_cast<T*>(p);
#else
        return static_cast<T*>(detail::TakeLargePages(rounded));
#endif
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) std::allocator<T>().deallocate(p, n);
#ifdef VESKER_LARGE_FROM_HEAP
        else std::free(p);
#else
        else detail::GiveLargePages(p, Rounded(bytes));
#endif
    }

    template <class U>
    bool operator==(const TLargeAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
    static constexpr std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};

// A vector whose storage is a large array as above.
template <class T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

}  // namespace vcl
