// ShortText: a text of its own in 16 bytes, for objects made by the million
// (tree node captions, navigator ID texts), where a std::string's 32 bytes
// count. Its bytes are inline up to 15 (most captions and IDs), on the heap
// beyond. It reads as a std::string_view, compares with any text and is
// assigned from one.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vcl {

class TShortText {
public:
    TShortText() noexcept { SetInlineSize(0); }
    explicit TShortText(std::string_view s) { Init(s); }
    TShortText(const TShortText& other) { Init(other.View()); }
    ~TShortText() { Free(); }
    TShortText& operator=(const TShortText& other) { return Assign(other.View()); }
    TShortText& operator=(std::string_view s) { return Assign(s); }
    TShortText& operator=(const std::string& s) { return Assign(s); }
    TShortText& operator=(const char* s) { return Assign(s); }

    std::string_view View() const noexcept {
        return IsHeap() ? std::string_view(FHeap.Ptr, FHeap.Size) : std::string_view(FBytes, kInline - FBytes[kInline]);
    }
    operator std::string_view() const noexcept { return View(); }
    std::string Str() const { return std::string(View()); }
    std::size_t size() const noexcept { return View().size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const TShortText& a, const TShortText& b) noexcept { return a.View() == b.View(); }
    friend bool operator==(const TShortText& a, std::string_view b) noexcept { return a.View() == b; }
    friend std::ostream& operator<<(std::ostream& out, const TShortText& t) { return out << t.View(); }

private:
    static constexpr std::size_t kInline = 15;       // bytes kept inline
    static constexpr unsigned char kHeapTag = 0x80;  // in FBytes[kInline]: on the heap

    bool IsHeap() const noexcept { return static_cast<unsigned char>(FBytes[kInline]) == kHeapTag; }
    void SetInlineSize(std::size_t n) noexcept { FBytes[kInline] = static_cast<char>(kInline - n); }

    // Copies up to kInline bytes with a few fixed-size moves (overlapping
    // where the length is not a power of two) rather than a call to memcpy.
    void CopyInline(std::string_view s) noexcept {
        const std::size_t n = s.size();
        const char* from = s.data();
        if (n >= 8) {
            std::memcpy(FBytes, from, 8);
            std::memcpy(FBytes + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(FBytes, from, 4);
            std::memcpy(FBytes + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            FBytes[0] = from[0];
            FBytes[n / 2] = from[n / 2];
            FBytes[n - 1] = from[n - 1];
        }
        SetInlineSize(n);
    }
    // Whether `s` starts inside this text's own bytes.
    bool Holds(std::string_view s) const noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(s.data());
        const auto from = reinterpret_cast<std::uintptr_t>(IsHeap() ? FHeap.Ptr : FBytes);
        return at >= from && at < from + (IsHeap() ? FHeap.Size : sizeof FBytes);
    }
    void Init(std::string_view s) {
        if (s.size() <= kInline) {
            CopyInline(s);
            return;
        }
        if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("Text too long to keep");
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        FHeap.Ptr = p;
        FHeap.Size = static_cast<std::uint32_t>(s.size());
        FHeap.Tag = 0;
        FBytes[kInline] = static_cast<char>(kHeapTag);
    }
    TShortText& Assign(std::string_view s) {
        if (s.data() == View().data() && s.size() == size()) return *this;
        // A short text from elsewhere is copied in place: nothing to throw,
        // and no copy through a temporary.
        if (s.size() <= kInline && !Holds(s)) {
            Free();
            CopyInline(s);
            return *this;
        }
        TShortText fresh(s);  // s may lie inside this text
        Free();
        std::memcpy(FBytes, fresh.FBytes, sizeof FBytes);  // the whole union
        fresh.SetInlineSize(0);
        return *this;
    }
    void Free() noexcept {
        if (IsHeap()) delete[] FHeap.Ptr;
        SetInlineSize(0);
    }

    union {
        char FBytes[kInline + 1];
        struct {
            char* Ptr;
            std::uint32_t Size;
            std::uint32_t Tag;  // its top byte is FBytes[kInline]
        } FHeap;
    };
};
static_assert(sizeof(TShortText) == 16);

}  // namespace vcl
