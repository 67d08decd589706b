// Guard: borrowed pointers that read empty once their target is gone
// (TGuard), and a cheap check of whether an object was destroyed during a
// callback it made (TBailOutChecker). TGuarded is the base they watch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vcl {

// ---------------------------------------------------------------- guards ---

// Base of every object a TGuard can watch. It costs one word besides the
// virtual table: the innermost bail-out check on the stack, or, once the
// first guard is made, the control cell that the guards share (which then
// holds the checks). Objects made by the million (tree nodes, their marks)
// so stay small.
class TGuarded {
public:
    TGuarded() = default;
    TGuarded(const TGuarded&) = delete;
    TGuarded& operator=(const TGuarded&) = delete;
    virtual ~TGuarded() {
        ClearGuards();
        if (TCell* c = CellOrNull()) {
            FLink = 0;
            Unref(c);
        }
    }

protected:
    // Makes every guard on this object read empty and tells every bail-out
    // check on the stack. Called at the start of destruction so that nothing
    // reaches the object while it is torn down.
    void ClearGuards() noexcept {
        if (TCell* c = CellOrNull()) c->Target = nullptr;
        for (TBailOutFrame* f = Frames(); f; f = f->Prev) f->Gone = true;
        SetFrames(nullptr);
    }

private:
    template <class>
    friend class TGuard;
    friend class TBailOutChecker;
    struct TBailOutFrame {
        bool Gone = false;
        TBailOutFrame* Prev = nullptr;
    };
    // Shared by the guards of one object and the object itself, which holds
    // one reference until it is destroyed.
    struct TCell {
        std::atomic<long> Refs{1};
        TGuarded* Target = nullptr;       // empty once destruction has begun
        TBailOutFrame* Frames = nullptr;  // checks on the stack, innermost first
    };
    static void Ref(TCell* c) noexcept { c->Refs.fetch_add(1, std::memory_order_relaxed); }
    static void Unref(TCell* c) noexcept {
        if (c->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
    }

    // Low bit set: FLink is a TCell*; clear: the innermost TBailOutFrame*.
    TCell* CellOrNull() const noexcept {
        return (FLink & 1) ? reinterpret_cast<TCell*>(FLink & ~std::uintptr_t(1)) : nullptr;
    }
    TBailOutFrame* Frames() const noexcept {
        const TCell* c = CellOrNull();
        return c ? c->Frames : reinterpret_cast<TBailOutFrame*>(FLink);
    }
    void SetFrames(TBailOutFrame* f) noexcept {
        if (TCell* c = CellOrNull()) c->Frames = f;
        else FLink = reinterpret_cast<std::uintptr_t>(f);
    }
    // The cell, made on the first call; the caller's reference added.
    TCell* Cell() {
        TCell* c = CellOrNull();
        if (!c) {
            c = new TCell;
            c->Target = this;
            c->Frames = reinterpret_cast<TBailOutFrame*>(FLink);
            FLink = reinterpret_cast<std::uintptr_t>(c) | 1;
        }
        Ref(c);
        return c;
    }
    std::uintptr_t FLink = 0;
};

// A cheap check, for one scope on the stack, of whether an object was
// destroyed meanwhile (by a callback it made): no allocation, no atomics.
// Checks nest strictly, as scopes do.
class TBailOutChecker {
public:
    explicit TBailOutChecker(TGuarded* obj) : FObject(obj) {
        FFrame.Prev = obj->Frames();
        obj->SetFrames(&FFrame);
    }
    ~TBailOutChecker() {
        if (!FFrame.Gone) FObject->SetFrames(FFrame.Prev);
    }
    TBailOutChecker(const TBailOutChecker&) = delete;
    TBailOutChecker& operator=(const TBailOutChecker&) = delete;
    // True once the object has begun to be destroyed.
    bool ShouldBailOut() const { return FFrame.Gone; }

private:
    TGuarded* FObject;
    TGuarded::TBailOutFrame FFrame;
};

// A borrowed pointer that can never dangle: it reads nullptr once its target
// has begun to be destroyed. Copyable; costs one shared cell per target.
template <class T>
class TGuard {
public:
    TGuard() = default;
    TGuard(std::nullptr_t) {}
    TGuard(T* p) { reset(p); }
    TGuard(const TGuard& other) noexcept : FCell(other.FCell), FPtr(other.FPtr) {
        if (FCell) TGuarded::Ref(FCell);
    }
    TGuard(TGuard&& other) noexcept : FCell(other.FCell), FPtr(other.FPtr) {
        other.FCell = nullptr;
        other.FPtr = nullptr;
    }
    TGuard& operator=(const TGuard& other) noexcept {
        if (other.FCell) TGuarded::Ref(other.FCell);
        Drop();
        FCell = other.FCell;
        FPtr = other.FPtr;
        return *this;
    }
    TGuard& operator=(TGuard&& other) noexcept {
        if (this != &other) {
            Drop();
            FCell = other.FCell;
            FPtr = other.FPtr;
            other.FCell = nullptr;
            other.FPtr = nullptr;
        }
        return *this;
    }
    TGuard& operator=(T* p) {
        reset(p);
        return *this;
    }
    ~TGuard() { Drop(); }
    void reset(T* p = nullptr) {
        TGuarded::TCell* cell = p ? static_cast<TGuarded*>(p)->Cell() : nullptr;
        Drop();
        FCell = cell;
        FPtr = p;
    }
    T* get() const { return (FCell && FCell->Target) ? FPtr : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* p) const { return get() == p; }

private:
    void Drop() noexcept {
        if (FCell) TGuarded::Unref(FCell);
        FCell = nullptr;
        FPtr = nullptr;
    }
    TGuarded::TCell* FCell = nullptr;
    T* FPtr = nullptr;
};

}  // namespace vcl
