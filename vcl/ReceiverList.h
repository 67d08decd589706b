// ReceiverList: a list of borrowed receivers of notices that a notice can
// walk while receivers attach or detach others, or themselves.
//
// A walk visits the receivers that were in the list when it began, in list
// order, except those removed before their turn; receivers added meanwhile
// hear the next notice. Removing one adjusts the walks under way, so a walk
// copies nothing: a notice is sent on every cursor move of every dataset.
// Destroying the list (its owner went during a notice) ends every walk.
//
// The list borrows its receivers; whoever adds one removes it before it goes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vcl {

template <class T>
class TReceiverList {
public:
    TReceiverList() = default;
    TReceiverList(const TReceiverList&) = delete;
    TReceiverList& operator=(const TReceiverList&) = delete;
    ~TReceiverList() {
        for (TWalk* w = FWalks; w; w = w->FPrev) w->FList = nullptr;
    }

    void Add(T* receiver) { FItems.push_back(receiver); }
    // Does nothing for a receiver not in the list.
    void Remove(const T* receiver) noexcept {
        const auto it = std::find(FItems.begin(), FItems.end(), receiver);
        if (it == FItems.end()) return;
        const auto index = static_cast<std::size_t>(it - FItems.begin());
        FItems.erase(it);
        for (TWalk* w = FWalks; w; w = w->FPrev) {
            if (index < w->FNext) --w->FNext;
            if (index < w->FEnd) --w->FEnd;
        }
    }
    // Empties the list; the walks under way visit nobody more.
    std::vector<T*> TakeAll() noexcept {
        for (TWalk* w = FWalks; w; w = w->FPrev) w->FNext = w->FEnd = 0;
        std::vector<T*> items;
        items.swap(FItems);
        return items;
    }

    bool Contains(const T* receiver) const { return std::find(FItems.begin(), FItems.end(), receiver) != FItems.end(); }
    std::size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }
    T* operator[](std::size_t index) const { return FItems[index]; }
    // Plain iteration, for code that calls no receiver meanwhile.
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }

    // One walk over the list; walks nest as scopes do.
    class TWalk {
    public:
// The list holds the walk's address only while the walk lives (its
// destructor takes it back); g++ cannot see that through the branch there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        explicit TWalk(TReceiverList& list) noexcept : FList(&list), FEnd(list.FItems.size()), FPrev(list.FWalks) {
            list.FWalks = this;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ~TWalk() {
            if (FList) FList->FWalks = FPrev;
        }
        TWalk(const TWalk&) = delete;
        TWalk& operator=(const TWalk&) = delete;

        // The next receiver to hear the notice; nullptr at the end.
        T* Next() noexcept { return FList && FNext < FEnd ? FList->FItems[FNext++] : nullptr; }
        // The next receiver for which skip(receiver) is false. skip must not
        // change the list; the receivers it passes over are not visited.
        template <class Skip>
        T* Next(Skip skip) {
            if (!FList) return nullptr;
            T* const* items = FList->FItems.data();
            std::size_t i = FNext;
            const std::size_t end = FEnd;
            while (i < end) {
                T* r = items[i++];
                if (!skip(r)) {
                    FNext = i;
                    return r;
                }
            }
            FNext = i;
            return nullptr;
        }
        // The list was destroyed during the walk.
        bool ListGone() const noexcept { return FList == nullptr; }

    private:
        friend class TReceiverList;
        TReceiverList* FList;
        std::size_t FNext = 0;
        std::size_t FEnd;
        TWalk* FPrev;
    };

private:
    std::vector<T*> FItems;
    TWalk* FWalks = nullptr;  // innermost first
};

}  // namespace vcl
