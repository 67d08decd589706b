// ObjectInspector: the rows of the object inspector of one component.
//
// One row per published property in declaration order (base class first);
// a nested persistent object (Font) is a row of its own followed by its
// properties as deeper rows ("Font.Size"); a component's custom data blocks
// (a tree view's Items) come last. Values are as the form file writes them.
// Setting a row's value is TFormEditor::SetProperty with the row's Name.
#pragma once

#include "Classes.h"

#include <string>
#include <vector>

namespace vcl {

struct TInspectorRow {
    std::string Name;       // property name; nested rows "Font.Size"
    int Depth = 0;          // 0 top level, 1 inside Font, ...
    std::string TypeName;   // Integer, Float, String, Boolean, the enumeration's or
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

// The rows of a component; raises nothing for a component without
// properties (returns the rows it has).
std::vector<TInspectorRow> InspectorRows(TComponent& component);

// The row named `name` ("Font.Size"), letters compared without regard to
// case; nullptr when there is none.
const TInspectorRow* FindRow(const std::vector<TInspectorRow>& rows, std::string_view name);

} // namespace vcl
