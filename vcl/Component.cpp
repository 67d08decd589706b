/*
 * Keeps the tree of components: an owner holds its components in an ordered list and, when they
 * have names, in an index that ignores letter case. InsertComponent, RemoveComponent and SetName
 * change list, index and FOwner together, and each must leave them in agreement. Free and the
 * destructor both end in TearDown, which sends the notices, destroys what is owned and then leaves
 * the owner, in that order. Links made by FreeNotification are held at both ends, so whichever
 * component goes first can cut them.
 */
#include "Component.h"

#include "PropertyTables.h"

#include <cxxabi.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vcl {

// ----------------------------------------------------------- TComponent ---

const TClassInfo& TComponent::StaticClass() {
    // Built on the first call and kept, so a registrar in another source file can ask for it
    // during static initialization and still get a finished object.
    static const TClassInfo info = MakeClassInfo<TComponent, TPersistent>(
        "TComponent", {
                          Published<TComponent>::String("Name", &TComponent::Name, &TComponent::SetName, std::nullopt)
                              .Doc("The component's name: an identifier unique among the components of its owner "
                                   "(letter case ignored), by which form files and FindComponent refer to it; a form "
                                   "file gives it in the object's first line."),
                          Published<TComponent>::Integer("Tag", &TComponent::Tag, &TComponent::SetTag, 0)
                              .Doc("A number for the application's own use; the framework never reads it."),
                      });
    return info;
}

void TFreeDeleter::operator()(TComponent* c) const noexcept { TComponent::Free(c); }

// The owner's insert notice goes out from here, when only the TComponent part of the new object
// exists; a handler must not use it as its final class yet.
TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

// After Free this second TearDown finds FNotified set, no owned components and no owner, so it
// does nothing. On a direct delete it does all the work, but overrides in derived classes are
// already out of reach.
TComponent::~TComponent() { TearDown(); }

void TComponent::Free() noexcept {
    // Notices and the destruction of owned components run first, while every
    // override of this object can still be reached.
    FComponentState |= csDestroying;
    // Free is noexcept, so an exception leaving this block would end the program.
    try {
        BeforeDestruction();
    } catch (...) {
        // A destruction goes on whatever the hook raised.
    }
    TearDown();
    delete this;
}

void TComponent::TearDown() noexcept {
    Destroying();
    DestroyComponents();
    if (FOwner) {
        try {
            FOwner->RemoveComponent(this);
        } catch (...) {}
    }
}

void TComponent::Destroying() noexcept {
    // FNotified is the guard, not csDestroying, because Free sets that flag before it gets here;
    // testing the flag would skip every notice.
    if (FNotified) return;
    FNotified = true;
    FComponentState |= csDestroying;
    NamesChanged();
    ClearGuards();
    // Each component that asked is told; it may unlink itself while we go.
    while (!FFreeNotifies.empty()) {
        // Both ends of the link are cut before the call, so a handler that destroys the other
        // component finds no way back to this one. The last entry is read afresh on each pass
        // because handlers may shorten the list.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        try {
            other->Notification(this, TOperation::opRemove);
        } catch (...) {
            // A removal notice must not stop a destruction.
        }
    }
}

// Goes from the last component to the first. The loop ends only because Free, through TearDown and
// RemoveComponent, takes the component off FComponents.
void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // The component leaves this owner's list in its own destruction.
        c->Free();
    }
}

std::string TComponent::DisplayName() const {
    // An unnamed TPopupMenu owned by Form1 gives "Form1.<TPopupMenu>". Only the direct owner is
    // put in front, not the owner's owner.
    std::string n = FName.empty() ? "<" + ClassName() + ">" : FName;
    if (FOwner && !FOwner->FName.empty()) return FOwner->FName + "." + n;
    return n;
}

// Must agree with TNameEqual: names that compare equal have to hash alike, or lookups miss them.
// Edit1 and EDIT1 are both hashed as edit1.
std::size_t TComponent::TNameHash::operator()(std::string_view s) const noexcept {
    // FNV-1a over the ASCII-folded bytes.
    std::size_t h = 1469598103934665603ull;
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Without the cast a byte above 127 could be negative where char is signed, and would then
        // change the high bits of the hash too.
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return h;
}

// The checks come before any change, so a refused name leaves the old one in force. An empty name
// is allowed and takes the component out of the index.
void TComponent::SetName(const std::string& name) {
    if (name == FName) return;
    if (!name.empty() && !IsValidIdent(name)) throw EComponentError("'" + name + "' is not a valid component name");
    if (FOwner) {
        if (!name.empty()) {
            TComponent* other = FOwner->FindComponent(name);
            // Finding itself is no clash: renaming edit1 to Edit1 differs in case only and must
            // pass.
            if (other && other != this)
                throw EComponentError("A component named " + name + " already exists in " + FOwner->DisplayName());
        }
        // The old key goes first. In a change of case only, assigning through the index would find
        // the old entry and keep its old spelling.
        if (!FName.empty()) {
            auto it = FOwner->FNameIndex.find(std::string_view(FName));
            if (it != FOwner->FNameIndex.end()) FOwner->FNameIndex.erase(it);
        }
        if (!name.empty()) FOwner->FNameIndex[name] = this;
    }
    FName = name;
    NamesChanged();
}

TComponent* TComponent::GetComponent(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in components of " + DisplayName());
    return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    auto& v = FOwner->FComponents;
    auto it = std::find(v.begin(), v.end(), this);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TComponent::SetComponentIndex(int index) {
    if (!FOwner) return;
    auto& v = FOwner->FComponents;
    const auto from = std::find(v.begin(), v.end(), this);
    if (from == v.end()) return;
    const auto last = static_cast<int>(v.size()) - 1;
    // With A B C D, moving A to 2 rotates the first three and gives B C A D; moving D to 0 gives D
    // A B C. An index of 99 counts as 3, and -5 as 0.
    const auto to = v.begin() + std::clamp(index, 0, last);
    if (to < from) std::rotate(to, from, from + 1);
    else if (to > from) std::rotate(from, from + 1, to + 1);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    if (name.empty()) return nullptr;
    auto it = FNameIndex.find(name);
    return it == FNameIndex.end() ? nullptr : it->second;
}

// A component already owned here is taken out and put back at the end of the list, with both
// notices.
void TComponent::InsertComponent(TComponent* c) {
    if (!c) return;
    if (c->FOwner) c->FOwner->RemoveComponent(c);
    if (!c->FName.empty()) {
        if (FindComponent(c->FName))
            throw EComponentError("A component named " + c->FName + " already exists in " + DisplayName());
        FNameIndex[c->FName] = c;
    }
    FComponents.push_back(c);
    c->FOwner = this;
    NamesChanged();
    // Set before the insert notice, so handlers already see the design state. An owner that is not
    // designing leaves the component's flag as it is.
    if (HasState(csDesigning)) c->SetDesigning(true);
    Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
    if (!c || c->FOwner != this) return;
    // The notice comes first, while the component still has its owner, name and place in the list.
    try {
        Notification(c, TOperation::opRemove);
    } catch (...) {
        // The component leaves whatever a handler says.
    }
    // Searched from the back because DestroyComponents frees the last one first, which is then
    // found at once. A reverse iterator's base() lies one past its element, hence std::next.
    auto it = std::find(FComponents.rbegin(), FComponents.rend(), c);
    if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
    if (!c->FName.empty()) {
        auto n = FNameIndex.find(std::string_view(c->FName));
        if (n != FNameIndex.end() && n->second == c) FNameIndex.erase(n);
    }
    c->FOwner = nullptr;
    NamesChanged();
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    if (value) FComponentState |= csDesigning;
    else FComponentState &= ~static_cast<unsigned>(csDesigning);
    if (setChildren)
        for (TComponent* c : FComponents) c->SetDesigning(value, true);
}

void TComponent::SetLoadingState(bool loading, bool reading) {
    if (loading) FComponentState |= csLoading;
    else FComponentState &= ~static_cast<unsigned>(csLoading);
    if (reading) FComponentState |= csReading;
    else FComponentState &= ~static_cast<unsigned>(csReading);
}

// Clears csLoading only; csReading stays until SetLoadingState is called.
void TComponent::Loaded() { FComponentState &= ~static_cast<unsigned>(csLoading); }

// Cuts one end of a link only; RemoveFreeNotification calls it on both components.
void TComponent::RemoveNotification(TComponent* c) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), c), FFreeNotifies.end());
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
    if (operation == TOperation::opInsert && HasState(csReading)) return;
    // Index loop: a handler may destroy or add components of this owner.
    for (std::size_t i = 0; i < FComponents.size(); ++i) {
        TComponent* c = FComponents[i];
        // The component itself is not told of its own coming or going. Each call is virtual and
        // forwards in turn, so the notice reaches the whole tree below.
        if (c != component) c->Notification(component, operation);
    }
}

// Asking again adds nothing, as each list holds a component once. Links are therefore not counted:
// one RemoveFreeNotification from either side ends them.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    RemoveNotification(component);
    component->RemoveNotification(this);
}

}  // namespace vcl
