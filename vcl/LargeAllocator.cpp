// The pages behind big arrays and the block pool's large blocks: mapped on
// 2 MB boundaries, and kept when given back for the next request (see
// detail/LargeAllocator.h).
#include "detail/LargeAllocator.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <sys/mman.h>

namespace vcl {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// What the cache keeps at most: a build's freed tables are reused by the
// nodes made after them; beyond this, given-back pages go to the system.
constexpr std::size_t kCacheLimit = std::size_t(256) << 20;
constexpr std::size_t kMaxRegions = 256;
// Kept pages that no request has touched for this long go back at the next
// request.
constexpr std::int64_t kIdleSeconds = 2;

struct TRegion {
    char* Start;
    std::size_t Bytes;
};

class TPageCache {
public:
    void* Take(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(FMutex);
        DropIfIdle();
        void* p = TakeLocked(bytes);
        FInUse += bytes;
        return p;
    }

    void Give(void* p, std::size_t bytes) noexcept {
        std::lock_guard<std::mutex> lock(FMutex);
        DropIfIdle();
        FInUse -= bytes;
        if (FBytes + bytes > kCacheLimit || FRegions.size() >= FRegions.capacity()) {
            ::munmap(p, bytes);
            return;
        }
        FRegions.push_back({static_cast<char*>(p), bytes});
        FBytes += bytes;
    }

    void Release() noexcept {
        std::lock_guard<std::mutex> lock(FMutex);
        DropAll();
    }

    std::size_t Bytes() noexcept {
        std::lock_guard<std::mutex> lock(FMutex);
        return FBytes;
    }

    std::size_t InUse() noexcept {
        std::lock_guard<std::mutex> lock(FMutex);
        return FInUse;
    }

    TPageCache() { FRegions.reserve(kMaxRegions); }

private:
    void* TakeLocked(std::size_t bytes) {
        if (FRegions.empty()) return MapFresh(bytes);
        // The smallest kept region that holds the request serves it alone.
        auto best = FRegions.end();
        for (auto it = FRegions.begin(); it != FRegions.end(); ++it)
            if (it->Bytes >= bytes && (best == FRegions.end() || it->Bytes < best->Bytes)) best = it;
        if (best != FRegions.end()) {
            char* p = best->Start;
            if (best->Bytes == bytes) FRegions.erase(best);
            else *best = {best->Start + bytes, best->Bytes - bytes};
            FBytes -= bytes;
            return p;
        }
        // Else fresh address room, with the kept regions moved into it from
        // its front; what they do not cover is faulted in when touched.
        char* dst = static_cast<char*>(MapFresh(bytes));
        std::size_t filled = 0;
        while (filled < bytes && !FRegions.empty()) {
            TRegion& r = FRegions.back();
            const std::size_t n = std::min(r.Bytes, bytes - filled);
            const std::size_t moved = Move(r.Start, n, dst + filled);
            filled += moved;
            FBytes -= moved;
            if (moved < n) {
                // The rest stays kept where it is.
                r = {r.Start + moved, r.Bytes - moved};
                break;
            }
            if (n == r.Bytes) FRegions.pop_back();
            else r = {r.Start + n, r.Bytes - n};
        }
        return dst;
    }

    static void* MapFresh(std::size_t bytes) {
        // Room for a 2 MB boundary, the slack either side given back.
        const std::size_t span = bytes + kHugePage;
        void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        char* start = static_cast<char*>(raw);
        const auto at = reinterpret_cast<std::uintptr_t>(start);
        char* aligned = start + ((kHugePage - at % kHugePage) % kHugePage);
        if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        char* end = aligned + bytes;
        if (end < start + span) ::munmap(end, static_cast<std::size_t>(start + span - end));
#ifdef MADV_HUGEPAGE
        ::madvise(aligned, bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        return aligned;
    }

    // Moves the pages of [from, from + n) to `to` (both on 2 MB boundaries);
    // returns how many bytes moved. A region put together from several
    // mappings moves 2 MB at a time, each within one mapping.
    static std::size_t Move(char* from, std::size_t n, char* to) noexcept {
        constexpr int kFlags = MREMAP_MAYMOVE | MREMAP_FIXED;
        if (::mremap(from, n, n, kFlags, to) != MAP_FAILED) return n;
        std::size_t moved = 0;
        while (moved < n && ::mremap(from + moved, kHugePage, kHugePage, kFlags, to + moved) != MAP_FAILED)
            moved += kHugePage;
        return moved;
    }

    void DropIfIdle() noexcept {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        if (!FRegions.empty() && now.tv_sec - FLastUse >= kIdleSeconds) DropAll();
        FLastUse = now.tv_sec;
    }

    void DropAll() noexcept {
        for (const TRegion& r : FRegions) ::munmap(r.Start, r.Bytes);
        FRegions.clear();
        FBytes = 0;
    }

    std::mutex FMutex;
    std::vector<TRegion> FRegions;  // capacity kMaxRegions, reserved once
    std::size_t FBytes = 0;         // kept
    std::size_t FInUse = 0;         // handed out
    std::int64_t FLastUse = 0;
};

// Never destroyed: arrays may be given back by other static destructors.
TPageCache& Cache() {
    static TPageCache* cache = new TPageCache;
    return *cache;
}

}  // namespace

void* detail::TakeLargePages(std::size_t bytes) { return Cache().Take(bytes); }
void detail::GiveLargePages(void* p, std::size_t bytes) noexcept { Cache().Give(p, bytes); }
void ReleaseCachedLargePages() noexcept { Cache().Release(); }
std::size_t CachedLargePageBytes() noexcept { return Cache().Bytes(); }
std::size_t LargePageBytesInUse() noexcept { return Cache().InUse(); }

}  // namespace vcl
