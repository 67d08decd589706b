// ObjectInspector: the rows of the object inspector of one component.
//
// One row per published property in declaration order (base class first);
// a nested persistent object (Font) is a row of its own followed by its
// properties as deeper rows ("Font.Size"); a component's custom data blocks
// (a tree view's Items) come last. Values are as the form file writes them.
// Setting a row's value is TFormEditor::SetProperty with the row's Name.
#pragma once

#include "../vcl/Classes.h"

#include <string>
#include <vector>

namespace vcl {

struct TInspectorRow {
    std::string Name;      // property name; nested rows "Font.Size"
    int Depth = 0;         // 0 top level, 1 inside Font, ...
    std::string TypeName;  // Integer, Float, String, Boolean, the enumeration's or
                           // set's type, the referenced class, TStrings (string
                           // lists), a custom data block's type (TTreeNodes), the
                           // event type, or the nested object's class
    TTypeKind Kind = TTypeKind::Integer;
    bool IsEvent = false;
    bool MultiLine = false;  // string lists and custom data blocks: Value holds lines
    bool ReadOnly = false;   // no setter (a nested object's own row)
    // As the form file writes it; "" for an empty reference or event and for
    // a nested object's own row. Multi-line rows: the lines joined by '\n'.
    std::string Value;
    // Enumeration and set members; for references the compatible components
    // ("" first, then "Name" in the same root, "Root.Name" across the open
    // forms and data modules); for events the root's published methods of
    // the event's type ("" first).
    std::vector<std::string> Choices;
};

// The rows of a component. Reference rows' choices list every compatible
// component of every open root, which costs a walk over them all: an
// inspector that fills its drop-down lists when they open asks for
// withReferenceChoices false and calls ReferenceChoices then.
std::vector<TInspectorRow> InspectorRows(TComponent& component, bool withReferenceChoices = true);
// The choices of a reference property of a component (its row's Choices):
// "" first, then the compatible components of the component's root by name
// (the root itself included), then those of the other open forms and data
// modules as Root.Name. Components being destroyed are left out.
std::vector<std::string> ReferenceChoices(const TComponent& component, const TPropInfo& property);

// The row named `name` ("Font.Size"), letters compared without regard to
// case; nullptr when there is none.
const TInspectorRow* FindRow(const std::vector<TInspectorRow>& rows, std::string_view name);

}  // namespace vcl
