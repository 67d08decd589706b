// The class reference read from the registry: what it says of a few classes
// whose properties, events and verbs are known, its order, and that every
// published property and event of the framework and the package has its
// description and its parameters' names.
#include "ClassReference.h"

#include "ComCtrls.h"
#include "PropertyTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;

namespace {

const TReferenceClass* Find(const std::vector<TReferenceClass>& classes, const std::string& name) {
    for (const TReferenceClass& r : classes)
        if (r.Info->Name == name) return &r;
    return nullptr;
}

// The text of one class's section, from its heading to the next heading.
std::string Section(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n### " + name + "\n");
    if (at == std::string::npos) return {};
    const std::size_t end = text.find("\n#", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Whether `parts` stand in `text` in this order; a failure names the first
// one missing.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t from = 0;
    for (const std::string& p : parts) {
        const std::size_t at = text.find(p, from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "'" << p << "' missing after offset " << from << " in:\n" << text;
            return false;
        }
        from = at + p.size();
    }
    return true;
}

}  // namespace

TEST(ClassReference, EveryPropertyAndEventIsDescribed) {
    const std::vector<std::string> gaps = ClassReferenceGaps();
    std::string all;
    for (const std::string& g : gaps) all += g + "\n";
    EXPECT_TRUE(gaps.empty()) << all;
}

TEST(ClassReference, GapsNameTheMissingDescriptionsAndParameterNames) {
    TClassInfo info;
    info.Name = "TSample";
    info.Parent = &TComponent::StaticClass();
    TPropInfo described;
    described.Name = "Size";
    described.Description = "The size, in pixels.";
    TPropInfo bare;
    bare.Name = "Colour";
    using P = Published<TCustomTreeView>;
    info.Props = {described, bare,
                  P::Event("OnChange", &TCustomTreeView::OnChange).Params({"Sender"}).Doc("Raised on a change."),
                  P::Event("OnEditing", &TCustomTreeView::OnEditing)
                      .Params({"Sender", "Node", "AllowEdit", "More"})
                      .Doc("Raised before an edit.")};
    TReferenceClass sample;
    sample.Info = &info;
    EXPECT_EQ(DescriptionGaps({sample}),
              (std::vector<std::string>{"TSample.Colour: no description",
                                        "TSample.OnChange: parameter 1 (TTreeNode*) has no name",
                                        "TSample.OnEditing: 4 parameter names for 3 parameters"}));
}

TEST(ClassReference, ClassesComeByLibraryFrameworkFirstWithPaletteAndVerbs) {
    const std::vector<TReferenceClass> classes = ReferenceClasses();
    auto rank = [&](const std::string& name) {
        auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& r) { return r.Info->Name == name; });
        return it - classes.begin();
    };
    // Base library, data access, PostgreSQL, design-time code, then the package.
    EXPECT_LT(rank("TTreeView"), rank("TDataSet"));
    EXPECT_LT(rank("TSQLiteTable"), rank("TPgTable"));
    EXPECT_LT(rank("TPgTable"), rank("TTable"));
    EXPECT_LT(rank("TTable"), rank("TBrennikNavigator"));

    const TReferenceClass* tree = Find(classes, "TStructureTree");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Library, "vesker_components");
    EXPECT_EQ(tree->PalettePage, "Vesker");
    EXPECT_EQ(tree->Verbs, (std::vector<std::string>{"Edit", "Full Expand"}));
    // An editor bound to a base class serves its descendants.
    for (const char* name : {"TMemTable", "TSQLiteTable", "TSQLiteQuery", "TPgTable"}) {
        const TReferenceClass* ds = Find(classes, name);
        ASSERT_TRUE(ds) << name;
        EXPECT_EQ(ds->Verbs, std::vector<std::string>{"Fields Editor..."}) << name;
    }
    const TReferenceClass* label = Find(classes, "TLabel");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->Verbs.empty());
    EXPECT_EQ(label->PalettePage, "Standard");
    // Reached only through Font; TTable only as a form text's name.
    const TReferenceClass* font = Find(classes, "TFont");
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->Nested);
    EXPECT_FALSE(font->Registered);
    const TReferenceClass* table = Find(classes, "TTable");
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->Choice);
    EXPECT_EQ(table->PalettePage, "Data Access");
}

TEST(ClassReference, SectionsListPropertiesInDeclarationOrderWithTypesAndDefaults) {
    const std::string text = ClassReferenceText();
    EXPECT_EQ(text.rfind("# Class reference\n", 0), 0u);
    EXPECT_NE(text.find("`vesker-run --classes > docs/reference.md`"), std::string::npos);

    const std::string brennik = Section(text, "TBrennikNavigator");
    InOrder(brennik,
            {"Base class [TCustomTreeView](#tcustomtreeview), library `vesker_components`, palette page \"Vesker\".",
             "Inherited: from [TComponent](#tcomponent) `Name`, `Tag`; from [TControl](#tcontrol) `Left`, `Top`",
             "| `ParentNull` | String | `none` | The parent text of a top-level record",
             "| `Active` | Boolean | `False` |", "| `FieldID` | String | `none` |", "| `FieldShow` |",
             "| `FieldParent` |", "| `DataSource` | reference to [TDataSource](#tdatasource) | `nil` |"});
    EXPECT_EQ(brennik.find("| event |"), std::string::npos);

    // A re-declared property keeps its base's place among the inherited ones
    // and is listed as the class's own, with its own default.
    const std::string form = Section(text, "TForm");
    EXPECT_NE(form.find("| `Visible` | Boolean | `False` |"), std::string::npos) << form;
    EXPECT_EQ(form.find("`HelpContext`, `Visible`"), std::string::npos) << form;

    InOrder(Section(text, "TTreeView"),
            {"| `Indent` | Integer | `19` |", "| `OnChange` | `(TObject* Sender, TTreeNode* Node)` |",
             "| `OnEditing` | `(TObject* Sender, TTreeNode* Node, bool& AllowEdit)` |"});
    InOrder(Section(text, "TVeskerNavigator"),
            {"| `StructureTree` | reference to [TStructureTree](#tstructuretree) | `nil` |",
             "| `static` | Boolean | `none` |", "| `OnRejust` | `(TObject* Sender, TTreeNode* ObjectNode)` |"});
    InOrder(Section(text, "TFont"),
            {"| `Color` | TColor | `clWindowText` |", "| `Name` | String | `'MS Sans Serif'` |",
             "| `Style` | TFontStyles, set of fsBold, fsItalic, fsUnderline, fsStrikeOut | `[]` |"});
    InOrder(Section(text, "TLabel"), {"| `Font` | object [TFont](#tfont) |  |"});
    InOrder(
        Section(text, "TPgConnection"),
        {"| `TransIsolation` | TPgIsolation: tiReadCommitted, tiRepeatableRead, tiSerializable | `tiReadCommitted` |"});
    InOrder(Section(text, "TStructureTree"), {"Component editor verbs: 0 \"Edit\", 1 \"Full Expand\"."});
    // Table cells stay one cell each.
    EXPECT_EQ(text.find(" | | "), std::string::npos);
}
