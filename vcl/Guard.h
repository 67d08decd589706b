// Guard: borrowed pointers that read empty once their target is gone
// (TGuard), and a cheap check of whether an object was destroyed during a
// callback it made (TBailOutChecker). TGuarded is the base they watch.
#pragma once

#include <cstddef>
#include <memory>

namespace vcl {

// ---------------------------------------------------------------- guards ---

// Base of every object a TGuard can watch. The control cell is made on the
// first guard only, so objects nobody watches pay one null pointer.
class TGuarded {
public:
    TGuarded() = default;
    TGuarded(const TGuarded&) = delete;
    TGuarded& operator=(const TGuarded&) = delete;
    virtual ~TGuarded() { ClearGuards(); }

protected:
    // Makes every guard on this object read empty and tells every bail-out
    // check on the stack. Called at the start of destruction so that nothing
    // reaches the object while it is torn down.
    void ClearGuards() noexcept {
        if (FCell) *FCell = nullptr;
        for (TBailOutFrame* f = FFrames; f; f = f->Prev) f->Gone = true;
        FFrames = nullptr;
    }

private:
    template <class>
    friend class TGuard;
    friend class TBailOutChecker;
    struct TBailOutFrame {
        bool Gone = false;
        TBailOutFrame* Prev = nullptr;
    };
    TBailOutFrame* FFrames = nullptr;  // checks on the stack, innermost first
    std::shared_ptr<TGuarded*> Cell() {
        if (!FCell) FCell = std::make_shared<TGuarded*>(this);
        return FCell;
    }
    std::shared_ptr<TGuarded*> FCell;
};

// A cheap check, for one scope on the stack, of whether an object was
// destroyed meanwhile (by a callback it made): no allocation, no atomics.
// Checks nest strictly, as scopes do.
class TBailOutChecker {
public:
    explicit TBailOutChecker(TGuarded* obj) : FObject(obj) {
        FFrame.Prev = obj->FFrames;
        obj->FFrames = &FFrame;
    }
    ~TBailOutChecker() {
        if (!FFrame.Gone) FObject->FFrames = FFrame.Prev;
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
    TGuard& operator=(T* p) {
        reset(p);
        return *this;
    }
    void reset(T* p = nullptr) {
        FPtr = p;
        if (p) FCell = static_cast<TGuarded*>(p)->Cell();
        else FCell.reset();
    }
    T* get() const { return (FCell && *FCell) ? FPtr : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* p) const { return get() == p; }

private:
    std::shared_ptr<TGuarded*> FCell;
    T* FPtr = nullptr;
};

}  // namespace vcl
