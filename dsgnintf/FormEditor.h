// FormEditor: the editing operations of one designed root (form or data
// module), each one an undoable step.
//
// A TFormEditor works beside the root's form designer: every accepted change
// goes to the component through its published setter (so a component built
// in design state reacts as it does when loaded), calls the designer's
// Modified and raises OnChanged. A refused change raises an exception that
// names the component, the property and the problem, and leaves the root as
// it was.
//
// Undo and Redo restore the root's whole state from its form text. They, and
// Paste and ReplaceText, may therefore replace the root's components by new
// objects of the same names: windows look their components up again by name
// when OnChanged arrives. The root object itself always stays. References
// that components of other roots hold to the root's components are kept
// across these steps (by name), and those a Delete cleared come back with its
// Undo.
//
// Ownership: the editor borrows the root and the designer; it must not
// outlive either (a host keeps it beside them). It owns its undo history.
#pragma once

#include "../vcl/Classes.h"
#include "DesignIntf.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vcl {

class TFormEditor {
public:
    TFormEditor(TComponent& root, IFormDesigner& designer);
    ~TFormEditor();
    TFormEditor(const TFormEditor&) = delete;
    TFormEditor& operator=(const TFormEditor&) = delete;

    TComponent& Root() const { return FRoot; }
    IFormDesigner& Designer() const { return FDesigner; }

    // The file that relative file names inside the form (a database file)
    // are relative to when the editor reads the root's text back (Undo, Redo,
    // ReplaceText, Paste); "" for the current folder. A host sets it on
    // opening and saving.
    void SetFileName(std::string fileName) { FFileName = std::move(fileName); }
    const std::string& FileName() const { return FFileName; }

    // The class name without its leading T plus the smallest number from 1
    // that no component of the root (nor the root) bears: Table1.
    std::string DefaultName(const TClassInfo& cls) const;
    // A name for `base` free in the root: base itself when free, else base
    // without its trailing digits plus the smallest free number.
    std::string UniqueName(const std::string& base) const;

    // Places a new component of `cls`, owned by the root. parent: a window
    // control of the root (or the root) that becomes a control's Parent;
    // nullptr = the root when it is a window control. A control gets Left and
    // Top (and 75x25 when its class gives it no size), a component that is
    // not a control its design position. name "" =
    // DefaultName. Raises EComponentError for a class that cannot be created,
    // a bad or taken name, a parent outside the root or one that is not a
    // window control, or a non-control given a parent.
    TComponent& Add(const TClassInfo& cls, const std::string& name = {}, TComponent* parent = nullptr, int left = 0,
                    int top = 0);
    // Destroys a component of the root (and the controls it parents); the
    // references others hold to it clear through the removal notices. Refuses
    // the root and components of other roots.
    void Delete(TComponent& component);
    // The same for several at once, as one step (a selection's Delete or
    // Cut); each is checked before any goes.
    void Delete(const std::vector<TComponent*>& components);
    // Moves a control (and optionally resizes it), or moves a non-visual
    // component's design position (width and height refused for those).
    void Move(TComponent& component, int left, int top, std::optional<int> width = {}, std::optional<int> height = {});

    // Sets a published property from its form-file text: 'abc', 12, 2.5,
    // True, alNone, [a,b], Other or Root.Other (nil or "" for none), a
    // published method's name for events ("" or nil for none), "Font.Size"
    // for nested ones, and "Items" (custom data blocks, such as a tree
    // view's nodes) as the block's lines joined by '\n', in the block's own
    // format (the inspector's multi-line text). Name is checked (an
    // identifier, unique in the root; also taken without quotes). Raises
    // EPropertyError "COMPONENT.PROPERTY: problem"; the old value is kept.
    void SetProperty(TComponent& component, const std::string& property, const std::string& text);
    // The same with every value in the form file's syntax, custom data
    // blocks as a list of strings: ('a' #9+'b').
    void SetPropertyFromForm(TComponent& component, const std::string& property, const std::string& text);

    // Runs a change made elsewhere (a component editor's verb, which may run
    // a dialog) as one undoable step: recorded when the root's form text
    // differs afterwards. Returns whether it did.
    bool Perform(const std::function<void()>& change);
    // Runs verb `index` of the component's editor under Perform. Raises
    // EComponentError when the component has no editor or no such verb.
    void ExecuteVerb(TComponent& component, int index);

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    // Each marks modified and raises OnChanged; raise EComponentError when
    // there is nothing to undo or redo.
    void Undo();
    void Redo();
    // Steps kept for Undo; the oldest go first.
    static constexpr std::size_t UndoLimit = 100;

    // Clipboard: the components as form text (the controls each one parents
    // with it), in the root's order.
    std::string CopyText(const std::vector<TComponent*>& components) const;
    // Reads clipboard text (one or more objects) into the root under
    // `parent` (nullptr = the root): clashing names get fresh unique ones,
    // references among the pasted components follow them, references to
    // others are kept when the root has a component of that name (or the
    // named root has it), else left empty. Returns the pasted top-level
    // components. A text that does not read raises EReadError with its line
    // and pastes nothing. Undoable.
    std::vector<TComponent*> Paste(const std::string& text, TComponent* parent = nullptr);

    // View as Text / View as Form: the root's whole form text, and reading an
    // edited text back in place (the root keeps its object; the text must be
    // of the root's class or a base of it; a new name in it renames the
    // root). An EReadError with its line leaves the root as it was. Undoable.
    std::string RootText() const;
    void ReplaceText(const std::string& text);

    // Raised after every change (do, undo, redo, paste, replace), with the
    // root as sender, so windows refresh.
    TNotifyEvent OnChanged;

private:
    // A reference held by another root to a component of this one: set
    // again by name once an undo or redo has read this root back.
    struct TExternalRef {
        TGuard<TComponent> HolderRoot;
        std::string Holder;  // a component of HolderRoot, "" for the root itself
        std::string Property;
        std::string Target;  // a component of this editor's root

        TComponent* HolderObject() const;
        static TExternalRef Of(TComponent& holder, const TPropInfo& p, const std::string& target);
        // Sets it again when the holder and the target are there.
        void SetIn(TComponent& root) const;
    };
    struct TStep;
    // The names a change gave anew: the root's (From and To alike when it
    // kept its name) and its components' (old, new).
    struct TRenames {
        std::string RootFrom, RootTo;
        std::vector<std::pair<std::string, std::string>> Components;
        std::string Component(const std::string& name) const;
    };
    static TRenames RenamesBetween(const std::string& before, const std::string& after);
    using TTexts = std::vector<std::pair<TGuard<TComponent>, std::string>>;
    TTexts ReferringRoots(const std::vector<TExternalRef>& extra = {}) const;
    void MarkChanged(const TTexts& before) const;
    void Propagate(const TRenames& renames);
    TComponent& Check(TComponent& component, const char* what) const;
    void Assign(TComponent& component, const std::string& property, const std::string& formText);
    TRenames Restore(const std::string& text, const std::vector<TExternalRef>& extra, bool history);
    // The references that components of the other open roots hold to components `to` accepts.
    std::vector<TExternalRef> ReferencesFromOtherRoots(const std::function<bool(const TComponent&)>& to) const;
    void Record(std::string before);
    void Record(std::string before, std::vector<TExternalRef> extra);
    void Done();

    TComponent& FRoot;
    IFormDesigner& FDesigner;
    TGuard<TComponent> FRootGuard;
    std::string FFileName;
    std::vector<std::unique_ptr<TStep>> FUndo, FRedo;
};

}  // namespace vcl
