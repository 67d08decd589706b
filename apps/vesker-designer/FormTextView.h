// FormTextView: View as Text. A window with a designed root's whole form
// text for editing; "View as Form" reads the edited text back into the root
// (one undoable step; none when the text was not edited). A text that does
// not read leaves the root as it was: the window stays, shows the reader's
// error and puts the cursor on its line. While the text is not edited it
// follows the root's changes; an edited text read back over changes made
// in the form since it was shown asks first.
//
// Ownership: a window of its own (deleted on close); it borrows the root
// through a guard and finds its editor through the callback at each use.
#pragma once

#include "Classes.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vcl {
class TFormEditor;
}  // namespace vcl

namespace vesker {

class TFormTextView : public QWidget {
public:
    using TEditorOf = std::function<vcl::TFormEditor*(vcl::TComponent& root)>;
    TFormTextView(vcl::TComponent& root, TEditorOf editorOf);

    vcl::TComponent* Root() const { return FRoot.get(); }
    QPlainTextEdit* Text() const { return FText; }
    QLabel* Problem() const { return FProblem; }
    // Reads the text back into the root; on success the window closes.
    // Returns whether the text was taken.
    bool ViewAsForm();
    // Shows the root's text again.
    void Reload();
    // The root changed: the text follows unless it has been edited.
    void RootChanged();

private:
    std::string FLoaded;  // the root's text as last shown
    vcl::TGuard<vcl::TComponent> FRoot;
    TEditorOf FEditorOf;
    QPlainTextEdit* FText = nullptr;
    QLabel* FProblem = nullptr;
};

}  // namespace vesker
