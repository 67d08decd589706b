// LargeAllocator: an allocator for big arrays that are read in random order
// (hash tables, per-record tables of a million entries).
//
// An array of 2 MB or more is placed on 2 MB boundaries and offered to the
// kernel for transparent huge pages, so that random reads over it need far
// fewer address translations (each a walk of the page tables on a miss).
// Smaller arrays come from the usual allocator. Where the kernel has no huge
// pages for it the array works the same, with ordinary pages.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace vcl {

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
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kHugePage) std::allocator<T>().deallocate(p, n);
        else std::free(p);
    }

    template <class U>
    bool operator==(const TLargeAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
};

// A vector whose storage is a large array as above.
template <class T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

}  // namespace vcl
