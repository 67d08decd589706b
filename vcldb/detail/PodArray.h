// PodArray: the growable arrays a record store keeps its columns in.
//
// TPodArray holds trivially copyable values in memory of malloc's: it grows
// and shrinks by realloc, which for a large array (one of its own mapping)
// moves or trims the mapping instead of copying the bytes and touching fresh
// pages for them; an array of 2 MB or more is offered to the kernel for
// transparent huge pages, so that its pages are first touched in a few faults
// and read with fewer address translations. TIntArray holds 64-bit integers in 32 bits each while every
// one fits, and widens to 64 bits at the first that does not. TBitArray holds
// flags, 64 to a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace vcl::dbdetail {

template <class T>
class TPodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TPodArray() noexcept = default;
    TPodArray(const TPodArray&) = delete;
    TPodArray& operator=(const TPodArray&) = delete;
    TPodArray(TPodArray&& other) noexcept
        : FData(std::exchange(other.FData, nullptr)),
          FSize(std::exchange(other.FSize, 0)),
          FCapacity(std::exchange(other.FCapacity, 0)) {}
    TPodArray& operator=(TPodArray&& other) noexcept {
        if (this != &other) {
            std::free(FData);
            FData = std::exchange(other.FData, nullptr);
            FSize = std::exchange(other.FSize, 0);
            FCapacity = std::exchange(other.FCapacity, 0);
        }
        return *this;
    }
    ~TPodArray() { std::free(FData); }

    std::size_t size() const noexcept { return FSize; }
    std::size_t capacity() const noexcept { return FCapacity; }
    T* data() noexcept { return FData; }
    const T* data() const noexcept { return FData; }
    T& operator[](std::size_t i) noexcept { return FData[i]; }
    const T& operator[](std::size_t i) const noexcept { return FData[i]; }

    void push_back(T v) {
        if (FSize == FCapacity) Grow(FSize + 1);
        FData[FSize++] = v;
    }
    void append(const T* from, std::size_t n) {
        if (n == 0) return;
        if (FCapacity - FSize < n) Grow(FSize + n);
        std::memcpy(FData + FSize, from, n * sizeof(T));
        FSize += n;
    }
    void assign(std::size_t n, T v) {
        clear();
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) FData[i] = v;
        FSize = n;
    }
    void resize(std::size_t n) {
        reserve(n);
        if (n > FSize) std::memset(static_cast<void*>(FData + FSize), 0, (n - FSize) * sizeof(T));
        FSize = n;
    }
    void reserve(std::size_t n) {
        if (n > FCapacity) Reallocate(n);
    }
    void clear() noexcept { FSize = 0; }
    void shrink_to_fit() {
        if (FCapacity == FSize) return;
        if (FSize == 0) return release();
        Reallocate(FSize);
    }
    void release() noexcept {
        std::free(FData);
        FData = nullptr;
        FSize = FCapacity = 0;
    }

private:
    void Grow(std::size_t needed) {
        std::size_t cap = FCapacity < 8 ? 8 : FCapacity * 2;
        if (cap < needed) cap = needed;
        Reallocate(cap);
    }
    void Reallocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* p = std::realloc(FData, n * sizeof(T));
        if (!p) throw std::bad_alloc();
        FData = static_cast<T*>(p);
        FCapacity = n;
        OfferHugePages(p, n * sizeof(T));
    }

    // Advice only: where the kernel has no huge pages nothing changes. The
    // advice covers the pages the array touches whole, its first and last
    // included: a large array's mapping (which opens with malloc's header)
    // then keeps one set of flags, and realloc can still move or grow it
    // with mremap, which fails on a mapping split by advice on part of it.
    static void OfferHugePages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        constexpr std::size_t kPage = 4096;
        if (bytes < kHugePage) return;
        const auto from = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kPage - 1);
        const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes + kPage - 1) & ~std::uintptr_t(kPage - 1);
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    }

    T* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

class TIntArray {
public:
    std::size_t size() const noexcept { return FWide ? F64.size() : F32.size(); }
    std::size_t CapacityBytes() const noexcept { return F32.capacity() * 4 + F64.capacity() * 8; }
    std::int64_t operator[](std::size_t i) const noexcept { return FWide ? F64[i] : F32[i]; }

    void Set(std::size_t i, std::int64_t v) {
        if (!FWide) {
            if (Fits(v)) {
                F32[i] = static_cast<std::int32_t>(v);
                return;
            }
            Widen();
        }
        F64[i] = v;
    }
    void push_back(std::int64_t v) {
        if (!FWide) {
            if (Fits(v)) return F32.push_back(static_cast<std::int32_t>(v));
            Widen();
        }
        F64.push_back(v);
    }
    void assign(std::size_t n, std::int64_t v) {
        release();
        if (!Fits(v)) Widen();
        if (FWide) F64.assign(n, v);
        else F32.assign(n, static_cast<std::int32_t>(v));
    }
    void reserve(std::size_t n) {
        if (FWide) F64.reserve(n);
        else F32.reserve(n);
    }
    // Empties the array; its room and its width stay for the next values.
    void clear() noexcept {
        F32.clear();
        F64.clear();
    }
    void shrink_to_fit() {
        F32.shrink_to_fit();
        F64.shrink_to_fit();
    }
    void release() noexcept {
        F32.release();
        F64.release();
        FWide = false;
    }

private:
    static bool Fits(std::int64_t v) noexcept {
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    }
    void Widen() {
        TPodArray<std::int64_t> wide;
        wide.reserve(F32.capacity() > F32.size() ? F32.capacity() : F32.size() + 1);
        for (std::size_t i = 0; i < F32.size(); ++i) wide.push_back(F32[i]);
        F64 = std::move(wide);
        F32.release();
        FWide = true;
    }

    TPodArray<std::int32_t> F32;
    TPodArray<std::int64_t> F64;
    bool FWide = false;
};

class TBitArray {
public:
    std::size_t size() const noexcept { return FSize; }
    std::size_t CapacityBytes() const noexcept { return FWords.capacity() * 8; }
    bool operator[](std::size_t i) const noexcept { return FWords[i >> 6] >> (i & 63) & 1; }

    void Set(std::size_t i, bool v) noexcept {
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        if (v) FWords[i >> 6] |= bit;
        else FWords[i >> 6] &= ~bit;
    }
    void push_back(bool v) {
        if ((FSize & 63) == 0) FWords.push_back(0);
        Set(FSize++, v);
    }
    void assign(std::size_t n, bool v) {
        FWords.assign((n + 63) / 64, v ? ~std::uint64_t(0) : 0);
        FSize = n;
    }
    void reserve(std::size_t n) { FWords.reserve((n + 63) / 64); }
    void clear() noexcept {
        FWords.clear();
        FSize = 0;
    }
    void shrink_to_fit() { FWords.shrink_to_fit(); }
    void release() noexcept {
        FWords.release();
        FSize = 0;
    }

private:
    TPodArray<std::uint64_t> FWords;
    std::size_t FSize = 0;
};

}  // namespace vcl::dbdetail
