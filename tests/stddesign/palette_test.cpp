// The standard palette: pages, classes and icons in order, withdrawn as a
// module; TTable and TQuery placed on a form become their connection's
// classes and are written back under names that read back.
#include "ComCtrls.h"
#include "DB.h"
#include "DesignIntf.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "Resources.h"
#include "SQLiteDB.h"
#include "StdReg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

using namespace vcl;

namespace {

// Keeps the palette's order, so a comparison with a list checks the order of the classes as well
// as which ones are there.
std::vector<std::string> Names(const std::vector<const TClassInfo*>& classes) {
    std::vector<std::string> out;
    for (const TClassInfo* c : classes) out.push_back(c->Name);
    return out;
}

// Ties the registration to a scope. A failed ASSERT returns from the test early, and the
// destructor still withdraws the module, so later tests do not see its entries.
struct TRegistered {
    TRegistered() { RegisterStandardDesign(); }
    ~TRegistered() { UnRegisterStandardDesign(); }
};

// Reads one pixel of a 24x24 bitmap with 4 bits per pixel. Bytes 10 and 11 hold the low half of
// the pixel data's offset, low byte first. A row is 24 / 2 = 12 bytes, a multiple of 4, so it has
// no padding. For x = 5, y = 0 the row is 23, the byte lies at offset + 276 + 2, and the odd x
// takes its low half.
int Nibble(const std::string& bmp, int x, int y) {
    const auto offset = static_cast<unsigned char>(bmp[10]) | static_cast<unsigned char>(bmp[11]) << 8;
    const int row = 23 - y;  // bottom-up
    const auto byte = static_cast<unsigned char>(bmp.at(static_cast<std::size_t>(offset + row * 12 + x / 2)));
    return x % 2 == 0 ? byte >> 4 : byte & 15;
}

// The form must be named: the error expected for a TTable without a connection quotes "Form1". The
// design state is set before anything is placed, so components made later with this owner get it
// too.
TOwned<TForm> DesignedForm() {
    TOwned<TForm> form(new TForm(nullptr));
    form->SetName("Form1");
    form->SetDesigning(true);
    return form;
}

}  // namespace

TEST(StandardPalette, PagesClassesAndIconsInOrderWithdrawnAsAModule) {
    // This connection class is optional, so it is looked up by name and the expected lists below
    // grow by one entry when it is there.
    const bool pg = GetClass("TPgConnection") != nullptr;
    // Made outside the inner block because the same table is asked for its editor twice: while the
    // module is registered and after it is withdrawn.
    TOwned<TMemTable> table(new TMemTable(nullptr));
    {
        TRegistered registered;
        RegisterStandardDesign();  // a second call changes nothing
        const std::vector<std::string> pages = PalettePages();
        // Must stop the test on failure, since begin() + 3 on the next line would run past the end
        // of a shorter list.
        ASSERT_GE(pages.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.begin() + 3),
                  (std::vector<std::string>{"Standard", "Common Controls", "Data Access"}));
        EXPECT_EQ(Names(PaletteClasses("Standard")), (std::vector<std::string>{"TLabel", "TButton", "TCheckBox"}));
        EXPECT_EQ(Names(PaletteClasses("Common Controls")), std::vector<std::string>{"TTreeView"});
        std::vector<std::string> data = {"TDataSource", "TTable", "TQuery", "TMemTable", "TSQLiteConnection"};
        if (pg) data.push_back("TPgConnection");
        EXPECT_EQ(Names(PaletteClasses("Data Access")), data);
        // Field classes come from the fields editor, not from the palette.
        for (const TPaletteEntry& e : PaletteEntries()) EXPECT_FALSE(e.Class->InheritsFrom(TField::StaticClass()));
        // TTable and TQuery stay class choices for the form reader.
        EXPECT_EQ(GetClass("TTable"), nullptr);
        EXPECT_NE(GetClassChoice("TTable"), nullptr);

        // Each class its own 24x24 16-colour icon on the olive-bordered tile.
        std::set<std::string> seen;
        for (const TPaletteEntry& e : PaletteEntries()) {
            // The icon rules below are checked for this module's entries alone; entries of other
            // modules are passed over.
            if (e.Module != kStandardDesignModule) continue;
            SCOPED_TRACE(e.Class->Name);
            const TResource* icon = PaletteIcon(*e.Class);
            ASSERT_NE(icon, nullptr);
            const std::string& d = icon->Data;
            // The pixels start after a 14-byte file header, a 40-byte info header and 16 colours
            // of 4 bytes: 14 + 40 + 64 = 118. With 24 rows of 12 bytes the least size is 406,
            // which keeps the fixed indexes below in range.
            ASSERT_GE(d.size(), 118u + 24 * 12);
            EXPECT_EQ(d.substr(0, 2), "BM");
            // Bytes 18, 22 and 28 are the low bytes of the width, the height and the bits per
            // pixel in the bitmap header.
            EXPECT_EQ(static_cast<unsigned char>(d[18]), 24);
            EXPECT_EQ(static_cast<unsigned char>(d[22]), 24);
            EXPECT_EQ(static_cast<unsigned char>(d[28]), 4);
            // One counter walks three edges at once: the top row, the left column and the bottom
            // row must have colour index 3.
            for (int i = 0; i < 24; ++i) {
                EXPECT_EQ(Nibble(d, i, 0), 3);
                EXPECT_EQ(Nibble(d, 0, i), 3);
                EXPECT_EQ(Nibble(d, i, 23), 3);
            }
            EXPECT_TRUE(seen.insert(d).second) << "shares its icon with another class";
        }
        // Adds the three Standard classes and the one Common Controls class to the data classes: 5
        // + 4 = 9, or 10 with TPgConnection. A class missing from the module or a repeated icon
        // would make the set smaller.
        EXPECT_EQ(seen.size(), data.size() + 4);
        EXPECT_NE(GetComponentEditor(table.get(), nullptr), nullptr);
        // A table made under TTable shows the TTable icon.
        ASSERT_NE(PaletteIcon(TSQLiteTable::StaticClass()), nullptr);
        EXPECT_EQ(PaletteIcon(TSQLiteTable::StaticClass())->Data, PaletteIcon(TableChoiceClass())->Data);
    }
    // The registration ended with the block above, so from here on the pages, entries and
    // component editor must be gone.
    for (const TPaletteEntry& e : PaletteEntries()) EXPECT_NE(e.Module, kStandardDesignModule);
    EXPECT_TRUE(PaletteClasses("Data Access").empty());
    EXPECT_EQ(GetComponentEditor(table.get(), nullptr), nullptr);
}

TEST(StandardPalette, ATablePlacedIsItsConnectionsTableAndReadsBackAsATable) {
    TRegistered registered;
    TOwned<TForm> form = DesignedForm();
    try {
        TableChoiceClass().Create(form.get());
        FAIL() << "a TTable without a connection was made";
    } catch (const EComponentError& e) {
        EXPECT_STREQ(e.what(),
                     "A TTable is made of the table class of its database connection: place a connection "
                     "(TSQLiteConnection) on Form1 first");
    }
    // The refused creation must not leave a half-made component on the form.
    EXPECT_EQ(form->ComponentCount(), 0);

    // Owned by the form, like the table and the query below; the raw pointers are valid until
    // form.reset().
    auto* db = new TSQLiteConnection(form.get());
    db->SetName("Database");
    db->SetDatabaseName(":memory:");
    TComponent* table = TableChoiceClass().Create(form.get());
    table->SetName("Table1");
    TComponent* query = QueryChoiceClass().Create(form.get());
    query->SetName("Query1");
    // Stops the test on another class, because the reference cast below would throw.
    ASSERT_EQ(table->ClassName(), "TSQLiteTable");
    EXPECT_EQ(query->ClassName(), "TSQLiteQuery");
    EXPECT_EQ(dynamic_cast<TSQLiteTable&>(*table).Connection(), db);
    EXPECT_EQ(GetComponentEditor(table, nullptr)->GetVerb(0), "Fields Editor...");

    const std::string text = WriteComponentToText(*form);
    // The writer uses the choice name TTable, not the class TSQLiteTable, and the connection's
    // name lets the reader choose the same class again.
    EXPECT_NE(text.find("object Table1: TTable\n    Connection = Database\n"), std::string::npos) << text;
    EXPECT_NE(text.find("object Query1: TQuery\n"), std::string::npos) << text;
    TReadOptions options;
    options.Designing = true;
    TOwned<TComponent> back(ReadComponentFromText(text, nullptr, options));
    TComponent* t = back->FindComponent("Table1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ClassName(), "TSQLiteTable");
    // The same text but for the root's name, which the reader made unique.
    const std::string again = WriteComponentToText(*back);
    // Compares from the first line break on, which leaves out the "object Form1: ..." line where
    // the two root names differ.
    EXPECT_EQ(again.substr(again.find('\n')), text.substr(text.find('\n')));
    back.reset();

    // Without the connection it would not read back as a TTable: it is
    // written under its own class then.
    dynamic_cast<TSQLiteTable&>(*table).SetConnection(nullptr);
    EXPECT_NE(WriteComponentToText(*form).find("object Table1: TSQLiteTable\n"), std::string::npos);
    dynamic_cast<TSQLiteTable&>(*table).SetConnection(db);
    // With three components on the form this is index 2, the last place. The reader needs the
    // connection before an object of a class choice, so the table has to be written as
    // TSQLiteTable.
    db->SetComponentIndex(form->ComponentCount() - 1);  // the connection after the table
    const std::string moved = WriteComponentToText(*form);
    EXPECT_NE(moved.find("object Table1: TSQLiteTable\n"), std::string::npos) << moved;
    back.reset(ReadComponentFromText(moved, nullptr, options));
    EXPECT_EQ(back->FindComponent("Table1")->ClassName(), "TSQLiteTable");

    // A connection on a data module serves a form that has none; the table
    // names it across roots and is written under its own class.
    {
        TOwned<TDataModule> module(new TDataModule(nullptr));
        module->SetName("Data");
        auto* shared = new TSQLiteConnection(module.get());
        shared->SetName("Shared");
        TOwned<TForm> other = DesignedForm();
        other->SetName("Other");
        // Removes the form with its own connection, so that the shared one is left to be found.
        // db, table and query must not be used after this.
        form.reset();
        TComponent* remote = TableChoiceClass().Create(other.get());
        remote->SetName("Remote");
        EXPECT_EQ(dynamic_cast<TSQLiteTable&>(*remote).Connection(), shared);
        const std::string t = WriteComponentToText(*other);
        EXPECT_NE(t.find("object Remote: TSQLiteTable\n    Connection = Data.Shared\n"), std::string::npos) << t;
    }

    if (const TClassInfo* pgConnection = GetClass("TPgConnection")) {
        TOwned<TForm> pgForm = DesignedForm();
        pgConnection->Create(pgForm.get())->SetName("Server");
        TComponent* pgTable = TableChoiceClass().Create(pgForm.get());
        EXPECT_EQ(pgTable->ClassName(), "TPgTable");
        pgTable->SetName("Orders");
        EXPECT_NE(WriteComponentToText(*pgForm).find("object Orders: TTable\n    Connection = Server\n"),
                  std::string::npos);
    }
}

TEST(ComponentOrder, SetComponentIndexMovesOneAndKeepsTheOthersOrder) {
    TOwned<TComponent> root(new TComponent(nullptr));
    std::vector<TComponent*> c;
    for (const char* n : {"A", "B", "C", "D"}) {
        c.push_back(new TComponent(root.get()));
        c.back()->SetName(n);
    }
    auto order = [&] {
        std::string s;
        for (TComponent* k : root->Components()) s += k->Name();
        return s;
    };
    // To is the place in the finished order and is clamped to the list. Moving A to 2 takes it
    // out, leaving BCD, and puts it back after C: BCAD. 99 counts as 3 and -5 as 0; moving B to
    // its own place 1 changes nothing.
    const struct {
        int Who, To;
        const char* Order;
    } cases[] = {{0, 2, "BCAD"}, {3, 0, "DABC"}, {1, 99, "ACDB"}, {2, -5, "CABD"}, {1, 1, "ABCD"}};
    // The cases share one list, so each restores it first. Setting indexes from 0 upwards works
    // from any order, because each step leaves the places before it settled.
    for (const auto& k : cases) {
        // Back to A B C D first.
        for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)]->SetComponentIndex(i);
        c[static_cast<std::size_t>(k.Who)]->SetComponentIndex(k.To);
        EXPECT_EQ(order(), k.Order) << k.Who << " to " << k.To;
    }
    // Looking up by name must still work after all the moves.
    EXPECT_EQ(root->FindComponent("C"), c[2]);
}
