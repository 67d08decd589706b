/*
 * Writes components of the designed root as form text and reads such text back, either beside what
 * is there or in place of it. Paste and ReplaceText keep the earlier text, read the new one, and
 * only then call Record and Done, so text that fails to read adds no step. ReplaceText goes
 * through Restore, as Undo and Redo do.
 */
#include "FormEditor.h"

#include "detail/FormEditorDetail.h"

#include "Controls.h"
#include "Filer.h"
#include "Forms.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vcl {

using namespace formeditor;

// -------------------------------------------------- clipboard, text ---

std::string TFormEditor::CopyText(const std::vector<TComponent*>& components) const {
    std::vector<const TComponent*> chosen;
    for (TComponent* c : components) {
        if (!c) throw EComponentError("Cannot copy nil");
        if (c == &FRoot) throw EComponentError("Cannot copy " + FRoot.DisplayName() + ": it is the designed root");
        Check(*c, "copy");
        chosen.push_back(c);
    }
    return WriteComponentsToText(FRoot, chosen);
}

std::vector<TComponent*> TFormEditor::Paste(const std::string& text, TComponent* parent) {
    if (parent) {
        Check(*parent, "paste on");
        if (!dynamic_cast<TWinControl*>(parent))
            throw EComponentError("Cannot paste on " + parent->DisplayName() + ": a " + parent->ClassName() +
                                  " holds no controls");
    }
    std::string before = WriteComponentToText(FRoot);
    TReadOptions options;
    options.FileName = FFileName;
    // Pasted components are read in the same design state as the root.
    options.Designing = FRoot.HasState(csDesigning);
    // New components follow the old ones in the list: with 4 before and 3 pasted, the loop below
    // checks indexes 4 to 6.
    const std::size_t count = FRoot.ComponentCount();
    std::vector<TComponent*> pasted;
    try {
        pasted = ReadComponentsIntoRoot(FRoot, text, parent, options);
    } catch (const EReadError& e) {
        throw WithPackageHint(e);
    }
    // What cannot be placed cannot be pasted either.
    const bool holdsControls = dynamic_cast<TWinControl*>(&FRoot) != nullptr;
    for (std::size_t i = count; i < FRoot.Components().size(); ++i) {
        TComponent* c = FRoot.Components()[i];
        std::string problem;
        if (!holdsControls && IsControl(*c)) problem = "a " + FRoot.ClassName() + " holds no controls";
        if (dynamic_cast<TCustomForm*>(c) || dynamic_cast<TDataModule*>(c))
            problem = "forms and data modules are roots of their own";
        if (!problem.empty()) {
            // The name is copied first because `c` is among the components freed next. Everything
            // pasted goes, not just the one refused.
            const std::string name = c->Name().empty() ? c->ClassName() : c->Name();
            while (FRoot.Components().size() > count) FRoot.Components().back()->Free();
            throw EComponentError("Cannot paste " + name + " on " + FRoot.DisplayName() + ": " + problem);
        }
    }
    Record(std::move(before));
    Done();
    return pasted;
}

std::string TFormEditor::RootText() const { return WriteComponentToText(FRoot); }

void TFormEditor::ReplaceText(const std::string& text) {
    std::string before = WriteComponentToText(FRoot);
    const TTexts others = ReferringRoots();
    // With `history` false, references to missing components of other roots stay in the text
    // instead of being dropped.
    const TRenames renames = Restore(text, {}, false);
    Propagate(renames);
    Record(std::move(before));
    Done();
    MarkChanged(others);
}

}  // namespace vcl
