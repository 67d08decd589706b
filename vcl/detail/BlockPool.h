// BlockPool: memory for objects of one size that are made and destroyed by
// the million (tree nodes, the marks a navigator hangs on them), where one
// heap allocation per object costs.
//
// Cells are handed out of blocks. A cell given back serves the next Take;
// all blocks go back at once when the last cell has been given back. The
// first blocks are small and come from the heap, so that a small tree stays
// cheap; once the pool holds 2 MB, every further block is 2 MB, placed on a
// 2 MB boundary and offered for transparent huge pages: a million cells are
// then first touched in a few hundred page faults instead of tens of
// thousands, and read later with fewer address translations.
//
// Under AddressSanitizer a cell is poisoned while it is not handed out, so
// that an object used after its destruction is still reported although its
// memory is kept.
//
// A headed pool (Headed = true) lays its blocks out in 32 KB chunks, each on
// a 32 KB boundary and opened by one word, the pool's header (SetHeader):
// any cell then finds it (HeaderOf) without a word of its own, as a tree
// node finds its collection.
//
// The pool owns its blocks; the cells' objects are the caller's to construct
// in Take's memory and to destroy before Give.
#pragma once

#include "LargeAllocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VESKER_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKER_POOL_POISONING 1
#endif
#endif
#ifdef VESKER_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace vcl {

template <std::size_t Size, std::size_t Align, bool Headed = false>
class TBlockPool {
public:
    TBlockPool() = default;
    TBlockPool(const TBlockPool&) = delete;
    TBlockPool& operator=(const TBlockPool&) = delete;
    ~TBlockPool() { ReleaseBlocks(); }

    // Memory for one object: raises std::bad_alloc when none can be had.
    void* Take() {
        void* p;
        if (FFree) {
            p = FFree;
            Unpoison(p, kCell);
            std::memcpy(&FFree, p, sizeof FFree);
        } else {
            if (FUnused == 0) NextChunk();
            p = FNext;
            FNext += kCell;
            --FUnused;
            Unpoison(p, kCell);
        }
        ++FLive;
        return p;
    }

    // Takes back the memory of a destroyed object.
    void Give(void* p) noexcept {
        if (--FLive == 0) {
            ReleaseBlocks();
            return;
        }
        std::memcpy(p, &FFree, sizeof FFree);
        FFree = p;
        Poison(p, kCell);
    }

    std::size_t Live() const { return FLive; }

    // The word every chunk of a headed pool opens with; set before the
    // first Take.
    void SetHeader(void* header) noexcept requires Headed { FHeader = header; }
    // The header of the pool that handed out `cell`.
    static void* HeaderOf(const void* cell) noexcept requires Headed {
        const auto chunk = reinterpret_cast<std::uintptr_t>(cell) & ~std::uintptr_t(kSmallBlock - 1);
        void* header;
        std::memcpy(&header, reinterpret_cast<const void*>(chunk), sizeof header);
        return header;
    }

private:
    static constexpr std::size_t kCell = ((Size < sizeof(void*) ? sizeof(void*) : Size) + Align - 1) / Align * Align;
    static constexpr std::size_t kSmallBlock = 32 * 1024;
    static constexpr std::size_t kAlign = Headed ? kSmallBlock : Align < alignof(void*) ? alignof(void*) : Align;
    // A headed chunk's cells start after its header word, kept aligned.
    static constexpr std::size_t kHeaderBytes = Headed ? (sizeof(void*) + Align - 1) / Align * Align : 0;
    static_assert(!Headed || kHeaderBytes + kCell <= kSmallBlock);
    static constexpr std::size_t kLargeBlock = std::size_t(2) << 20;

    struct TBlock {
        unsigned char* Memory;
        std::size_t Bytes;
        bool Large;
    };

    void AddBlock() {
        const bool large = FHeld >= kLargeBlock;
        const std::size_t bytes = large ? kLargeBlock : kSmallBlock;
        FBlocks.reserve(FBlocks.size() + 1);
        unsigned char* memory = large ? TLargeAllocator<unsigned char>().allocate(bytes)
                                      : static_cast<unsigned char*>(::operator new(bytes, std::align_val_t(kAlign)));
        FBlocks.push_back({memory, bytes, large});
        FHeld += bytes;
        FChunk = memory;
        FBlockEnd = memory + bytes;
        Poison(memory, bytes);
    }

    // Moves on to the next chunk of the last block (a headed pool's 32 KB,
    // else the whole block), adding a block when none is left.
    void NextChunk() {
        if (FChunk == FBlockEnd) AddBlock();
        const std::size_t bytes = Headed ? kSmallBlock : static_cast<std::size_t>(FBlockEnd - FChunk);
        if constexpr (Headed) {
            Unpoison(FChunk, sizeof FHeader);
            std::memcpy(FChunk, &FHeader, sizeof FHeader);
        }
        FNext = FChunk + kHeaderBytes;
        FUnused = (bytes - kHeaderBytes) / kCell;
        FChunk += bytes;
    }

    void ReleaseBlocks() noexcept {
        for (const TBlock& b : FBlocks) {
            Unpoison(b.Memory, b.Bytes);
            if (b.Large) TLargeAllocator<unsigned char>().deallocate(b.Memory, b.Bytes);
            else ::operator delete(b.Memory, std::align_val_t(kAlign));
        }
        FBlocks.clear();
        FFree = nullptr;
        FNext = nullptr;
        FChunk = FBlockEnd = nullptr;
        FUnused = 0;
        FHeld = 0;
        FLive = 0;
    }

    static void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) noexcept {
#ifdef VESKER_POOL_POISONING
        ASAN_POISON_MEMORY_REGION(p, n);
#endif
    }
    static void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) noexcept {
#ifdef VESKER_POOL_POISONING
        ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
    }

    std::vector<TBlock> FBlocks;
    void* FFree = nullptr;               // cells given back, linked through their first bytes
    unsigned char* FNext = nullptr;      // the first cell never handed out of the last block
    std::size_t FUnused = 0;             // cells never handed out at the end of the current chunk
    unsigned char* FChunk = nullptr;     // the next chunk of the last block
    unsigned char* FBlockEnd = nullptr;  // the end of the last block
    void* FHeader = nullptr;
    std::size_t FHeld = 0;  // bytes of all blocks
    std::size_t FLive = 0;
};

}  // namespace vcl
