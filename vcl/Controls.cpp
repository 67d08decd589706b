/*
 * Holds the state of controls and passes changes on to their peers. SetBounds, SetText, SetVisible
 * and SetEnabled follow one pattern: return if nothing differs, store the value, then call
 * PeerChanged, which does nothing without a peer. The tree of parents is separate from ownership:
 * a parent lists its children but does not free them, and InsertControl and RemoveControl keep
 * that list and FParent in step. SetParent is the way in that also deals with peers. The class
 * data of two components that are not controls is here too, and all five classes are registered at
 * the end.
 */
#include "Controls.h"

#include "ImgList.h"
#include "Menus.h"

#include <algorithm>

namespace vcl {

namespace {
TWidgetSet* gWidgetSet = nullptr;
}  // namespace

TWidgetSet* WidgetSet() { return gWidgetSet; }
// Affects only peers made from now on: existing ones stay, and a control without one asks the new
// set at its next HandleNeeded.
void SetWidgetSet(TWidgetSet* ws) { gWidgetSet = ws; }

// The nine properties every control publishes: TControl's eight, then
// TWinControl's TabOrder.
const TClassInfo& TControl::StaticClass() {
    using P = Published<TControl>;
    // The setters of Left, Top, Width and Height each go through SetBounds, so setting all four
    // one by one can send the peer four Bounds notices.
    static const TClassInfo info = MakeClassInfo<TControl, TComponent>(
        "TControl", {
                        P::Integer("Left", &TControl::Left, &TControl::SetLeft, 0)
                            .Doc("The distance of the control's left edge from the left of its parent's client area (a "
                                 "form: from the screen's), in pixels."),
                        P::Integer("Top", &TControl::Top, &TControl::SetTop, 0)
                            .Doc("The distance of the control's top edge from the top of its parent's client area (a "
                                 "form: from the screen's), in pixels."),
                        P::Integer("Width", &TControl::Width, &TControl::SetWidth, std::nullopt)
                            .Doc("The control's width, in pixels."),
                        P::Integer("Height", &TControl::Height, &TControl::SetHeight, std::nullopt)
                            .Doc("The control's height, in pixels."),
                        P::Integer("Cursor", &TControl::Cursor, &TControl::SetCursor, crDefault)
                            .Doc("The number of the mouse cursor's shape over the control (0: the default cursor), "
                                 "kept with the form for the application."),
                        P::String("Hint", &TControl::Hint, &TControl::SetHint, std::string())
                            .Doc("The text shown as a tooltip while the mouse rests on the control (empty: none)."),
                        P::Integer("HelpContext", &TControl::HelpContext, &TControl::SetHelpContext, 0)
                            .Doc("The number of the control's topic in the application's help (0: none), kept with the "
                                 "form for the application."),
                        P::Boolean("Visible", &TControl::Visible, &TControl::SetVisible, true)
                            .Doc("Whether the control is shown; a hidden control hides the controls it holds. A "
                                 "designed form shows it all the same."),
                    });
    return info;
}

TControl::TControl(TComponent* owner) : TComponent(owner) {
    // Callers edit the font in place through Font(), with no setter on the control to notice it,
    // so the font itself has to report changes.
    FFont.OnChange = TNotifyEvent(this, [this](TObject*) { PeerChanged(TControlChange::Font); });
}

TControl::~TControl() {
    // The peer goes first, while the control's fields still exist for it to read; later changes
    // then reach no window.
    FPeer.reset();
    // Without this the parent would keep a pointer to a dead control. If the parent died first,
    // its destructor has already set FParent to null.
    if (FParent) FParent->RemoveControl(this);
}

// FParent is updated before the peer is made or told, so the peer sees the new parent. A control
// taken off its parent keeps its peer, which only gets the Parent notice.
void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    if (FParent) FParent->RemoveControl(this);
    if (parent) parent->InsertControl(this);
    // Put on a parent that has a window, the control gets its own window.
    if (!FPeer && parent && parent->Peer()) HandleNeeded();
    else PeerChanged(TControlChange::Parent);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    // Fields are stored before the notice, so a peer that answers by setting the same numbers
    // stops at this test instead of looping. SetLeft(10) on a control at 0, 0 sized 80 by 20
    // arrives as 10, 0, 80, 20 and sends one notice.
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    PeerChanged(TControlChange::Bounds);
}

void TControl::SetText(const std::string& v) {
    if (v == FText) return;
    FText = v;
    PeerChanged(TControlChange::Text);
}

void TControl::SetVisible(bool v) {
    if (v == FVisible) return;
    // Only this control's own flag changes; children keep theirs, and show again as they were when
    // the parent does.
    FVisible = v;
    PeerChanged(TControlChange::Visible);
}

void TControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    PeerChanged(TControlChange::Enabled);
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
    FPopupMenu = menu;
    // The menu may belong to another owner, whose notices would not reach this control, so a
    // direct link is needed. A link to an earlier menu stays, and its removal then fails the
    // comparison in Notification.
    if (menu) menu->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // The notice also comes when the menu merely leaves an owner it shares with this control, so
    // the menu may still be alive after being dropped here.
    if (operation == TOperation::opRemove && component && component == FPopupMenu.get()) FPopupMenu = nullptr;
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

bool TControl::DialogKey(TDialogKey) { return false; }

void TControl::HandleNeeded() {
    // The set may return null for this control; FPeer then stays empty and the next call asks
    // again. While CreatePeer runs, Peer() is still null, so changes made meanwhile send no
    // notice.
    if (!FPeer && gWidgetSet) FPeer = gWidgetSet->CreatePeer(*this);
}

// The model keeps its values, so a later HandleNeeded can make a new peer from them.
void TControl::DestroyHandle() { FPeer.reset(); }

const TClassInfo& TWinControl::StaticClass() {
    using P = Published<TWinControl>;
    static const TClassInfo info = MakeClassInfo<TWinControl, TControl>(
        "TWinControl", {P::Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder, -1)
                            .Doc("The control's place, from 0, in the order in which the Tab key moves the focus "
                                 "through its parent's controls; -1 puts it after the numbered ones.")});
    return info;
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

// Each SetParent(nullptr) takes the child off FControls, which is what ends the loop, so an
// override of SetParent must call the inherited one. After Free, owned children are already gone
// and only those with another owner are left; on a direct delete all of them are still here.
TWinControl::~TWinControl() {
    // Children stay owned by their owner; they only lose their parent.
    while (!FControls.empty()) FControls.back()->SetParent(nullptr);
}

TControl* TWinControl::GetControl(int index) const {
    if (index < 0 || index >= ControlCount())
        throw EListError("Control index out of bounds (" + std::to_string(index) + ") in " + DisplayName());
    return FControls[static_cast<std::size_t>(index)];
}

// Leaves the old parent first, so a control is in one list at a time. No peer is made or told
// here; a direct caller has to see to that, while SetParent does it itself.
void TWinControl::InsertControl(TControl* c) {
    if (!c || std::find(FControls.begin(), FControls.end(), c) != FControls.end()) return;
    if (c->FParent && c->FParent != this) c->FParent->RemoveControl(c);
    FControls.push_back(c);
    c->FParent = this;
}

// A control that is not a child here is ignored, which keeps its link to its real parent intact.
void TWinControl::RemoveControl(TControl* c) {
    auto it = std::find(FControls.begin(), FControls.end(), c);
    if (it == FControls.end()) return;
    FControls.erase(it);
    c->FParent = nullptr;
}

// Children are asked in list order, and a window control among them asks its own in turn. With A
// hidden, B declining and C taking the key, A is skipped, B and C are asked, and nothing after C
// is.
bool TWinControl::DialogKey(TDialogKey key) {
    // Index loop: a handler run by the key may change the child list.
    for (std::size_t i = 0; i < FControls.size(); ++i) {
        TControl* c = FControls[i];
        // Hiding or disabling a container shuts out all it holds, since its children are reached
        // only through it. Once a child takes the key it is not touched again, as its handler may
        // have destroyed it.
        if (c->Visible() && c->Enabled() && c->DialogKey(key)) return true;
    }
    return false;
}

void TWinControl::ScrollBy(int dx, int dy) {
    // The amounts add up without limits: ScrollBy(0, 30) and then ScrollBy(0, -10) leave FScrollY
    // at 20. The children's Left and Top do not change.
    FScrollX += dx;
    FScrollY += dy;
    PeerChanged(TControlChange::Other);
}

const TClassInfo& TPopupMenu::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TPopupMenu, TComponent>("TPopupMenu");
    return info;
}

const TClassInfo& TImageList::StaticClass() {
    using P = Published<TImageList>;
    static const TClassInfo info = MakeClassInfo<TImageList, TComponent>(
        "TImageList", {P::Integer("Height", &TImageList::Height, &TImageList::SetHeight, 16)
                           .Doc("The height of each image of the list, in pixels."),
                       P::Integer("Width", &TImageList::Width, &TImageList::SetWidth, 16)
                           .Doc("The width of each image of the list, in pixels.")});
    return info;
}

namespace {
// Runs during static initialization, before main. The order among source files does not matter,
// since each StaticClass builds its data when first called. A new class of this file has to be
// added to the list.
TClassRegistrar gRegistrar({&TComponent::StaticClass(), &TControl::StaticClass(), &TWinControl::StaticClass(),
                            &TPopupMenu::StaticClass(), &TImageList::StaticClass()});
}  // namespace

}  // namespace vcl
