// Controls: controls as models. A control keeps every state a window would
// show (position, size, texts, font, visibility); a widget set, when one is
// installed, gives it a real window through a peer that mirrors the model.
// Without a widget set everything runs on the models alone.
#pragma once

#include "Classes.h"
#include "Graphics.h"

#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TControl;
class TWinControl;
class TPopupMenu;

// What changed in a control, for its peer.
enum class TControlChange { Bounds, Text, Font, Visible, Enabled, Parent, Other };

// The window of one control, made by the widget set. Owned by its control.
class TControlPeer {
public:
    virtual ~TControlPeer() = default;
    virtual void Changed(TControlChange what) = 0;
};

// A front end (Qt) that gives controls real windows.
class TWidgetSet {
public:
    virtual ~TWidgetSet() = default;
    // Returns the peer of a control, or nullptr when the set has none for it.
    virtual std::unique_ptr<TControlPeer> CreatePeer(TControl& control) = 0;
};
// The installed widget set, or nullptr (models only). Not owned.
TWidgetSet* WidgetSet();
void SetWidgetSet(TWidgetSet* ws);

using TCursor = int;
constexpr TCursor crDefault = 0;

// Keys a dialog answers as a whole: Enter presses the default button, Escape
// the cancel button.
enum class TDialogKey { Enter, Escape };

class TControl : public TComponent {
    VCL_DECLARE_CLASS(TControl)
    friend class TWinControl;

public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    // A control put on a parent that has a peer gets its own peer at once.
    virtual void SetParent(TWinControl* parent);

    int Left() const { return FLeft; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    int Top() const { return FTop; }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    int Width() const { return FWidth; }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    int Height() const { return FHeight; }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int left, int top, int width, int height);

    // Caption and Text are one string, as in the framework's controls.
    const std::string& Caption() const { return FText; }
    void SetCaption(const std::string& v) { SetText(v); }
    const std::string& Text() const { return FText; }
    virtual void SetText(const std::string& v);

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v) { FHint = v; }
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v) { FCursor = v; }
    int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int v) { FHelpContext = v; }

    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }

    TPopupMenu* PopupMenu() const { return FPopupMenu.get(); }
    void SetPopupMenu(TPopupMenu* menu);

    // The control's double-click processing: raises OnDblClick.
    virtual void DblClick();
    virtual void Click();
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // Offers a dialog key to the control; returns true when it took it. The
    // default takes nothing; a window control offers the key to its enabled,
    // visible children in turn.
    virtual bool DialogKey(TDialogKey key);

    // The peer, when a widget set made one; nullptr otherwise.
    TControlPeer* Peer() const { return FPeer.get(); }
    // Makes the peer now if a widget set is installed and it has none.
    void HandleNeeded();
    void DestroyHandle();

    void Notification(TComponent* component, TOperation operation) override;

protected:
    void PeerChanged(TControlChange what) {
        if (FPeer) FPeer->Changed(what);
    }

private:
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    std::string FText;
    bool FVisible = true;
    bool FEnabled = true;
    std::string FHint;
    TCursor FCursor = crDefault;
    int FHelpContext = 0;
    TFont FFont;
    TGuard<TPopupMenu> FPopupMenu;
    std::unique_ptr<TControlPeer> FPeer;
};

class TWinControl : public TControl {
    VCL_DECLARE_CLASS(TWinControl)
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* GetControl(int index) const;  // raises EListError
    const std::vector<TControl*>& Controls() const { return FControls; }
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);

    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int v) { FTabOrder = v; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v) { FTabStop = v; }

    bool DialogKey(TDialogKey key) override;

    // Scrolls the content; the scroll position is readable for tests.
    virtual void ScrollBy(int dx, int dy);
    int ScrollX() const { return FScrollX; }
    int ScrollY() const { return FScrollY; }

private:
    std::vector<TControl*> FControls;  // not owned: ownership is the owner's
    int FTabOrder = -1;
    bool FTabStop = false;
    int FScrollX = 0, FScrollY = 0;
};

}  // namespace vcl
