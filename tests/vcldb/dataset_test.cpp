// Navigation, fields, editing and the memory table's Data block.
#include "fixtures.h"

#include <functional>

using namespace vcl;
using namespace dbtest;

namespace {

// The value of N equals the record number, so later tests can check a position and the record
// found there with the same figure. With n = 0 the loop does not run and the table has its column
// but no records. The table is returned closed: records can be appended before Open.
TOwned<TMemTable> Numbers(int n) {
    TOwned<TMemTable> t(new TMemTable(nullptr));
    t->SetName("Numbers");
    t->AddFieldDef("N", TFieldType::ftInteger);
    for (int i = 1; i <= n; ++i) t->AppendRecord({std::int64_t(i)});
    return t;
}

}  // namespace

// The steps form one script on one table: a step starts where the one before it left the cursor,
// so a row added in the middle changes what the later rows must expect.
TEST(Navigation, CursorAndFlagsFollowEachMove) {
    auto t = Numbers(3);
    t->Open();
    struct Step {
        const char* op;
        int recNo;
        bool bof, eof;
        int moved;
    };
    // Reaching the last record does not set Eof; the move that fails to go past it does. From
    // record 2, "next" gives 3 with Eof false, and the following "next" moves 0 and sets Eof. The
    // same holds for BOF at the other end, whereas Last and First set their flag at once. A long
    // move is cut at the end and reports the distance made: from 1, "by+5" stops at 3 and returns
    // 2. Setting the record number clears both flags.
    const Step steps[] = {
        {"open", 1, true, false, 0},    {"next", 2, false, false, 1}, {"next", 3, false, false, 1},
        {"next", 3, false, true, 0},    {"next", 3, false, true, 0},  {"prior", 2, false, false, -1},
        {"prior", 1, false, false, -1}, {"prior", 1, true, false, 0}, {"last", 3, false, true, 0},
        {"first", 1, true, false, 0},   {"by+5", 3, false, true, 2},  {"by-9", 1, true, false, -2},
        {"recno2", 2, false, false, 0},
    };
    for (const Step& s : steps) {
        // "open" matches no branch, so that step checks the state Open itself left. Last, First
        // and SetRecNo give no distance here, hence the 0 expected in their rows.
        std::string op = s.op;
        int moved = 0;
        if (op == "next") moved = t->MoveBy(1);
        else if (op == "prior") moved = t->MoveBy(-1);
        else if (op == "last") t->Last();
        else if (op == "first") t->First();
        else if (op == "by+5") moved = t->MoveBy(5);
        else if (op == "by-9") moved = t->MoveBy(-9);
        else if (op == "recno2") t->SetRecNo(2);
        EXPECT_EQ(t->RecNo(), s.recNo) << op;
        EXPECT_EQ(t->BOF(), s.bof) << op;
        EXPECT_EQ(t->Eof(), s.eof) << op;
        EXPECT_EQ(moved, s.moved) << op;
        // Compares the record's content with its number, so a cursor that counts correctly but
        // reads another row is noticed.
        EXPECT_EQ(t->FieldByName("N")->AsInteger(), s.recNo) << op;
    }
}

// An empty dataset stands at both ends at once and has record number 0. With a single record the
// flags are still told apart: Next cannot leave record 1, yet it clears BOF and sets Eof.
TEST(Navigation, EmptyAndSingleRecordDatasets) {
    auto empty = Numbers(0);
    empty->Open();
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->BOF());
    EXPECT_TRUE(empty->Eof());
    EXPECT_EQ(empty->RecNo(), 0);
    // Moves on an empty dataset raise nothing and leave both flags set.
    empty->Next();
    empty->Last();
    EXPECT_TRUE(empty->BOF() && empty->Eof());
    // The field exists although there is no record to read; it answers as null, with an empty
    // text.
    EXPECT_TRUE(empty->FieldByName("N")->IsNull());
    EXPECT_EQ(empty->FieldByName("N")->AsString(), "");

    auto one = Numbers(1);
    one->Open();
    EXPECT_TRUE(one->BOF());
    EXPECT_FALSE(one->Eof());
    one->Next();
    EXPECT_FALSE(one->BOF());
    EXPECT_TRUE(one->Eof());
    EXPECT_EQ(one->RecNo(), 1);
    // A walk to the end visits every record once.
    auto five = Numbers(5);
    five->Open();
    EXPECT_EQ(Column(*five, "N"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// Uses of a closed dataset must raise EDatabaseError with both the dataset's name and the word
// "closed" in the message, so the text tells which of several datasets was meant. Bookmarks are
// the exception checked at the end.
TEST(Navigation, ClosedDatasetRaisesClearErrors) {
    auto t = Numbers(2);
    using Op = std::function<void()>;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"First", [&] { t->First(); }},
        {"Next", [&] { t->Next(); }},
        {"Last", [&] { t->Last(); }},
        {"MoveBy", [&] { t->MoveBy(1); }},
        {"RecordCount", [&] { (void)t->RecordCount(); }},
        {"Edit", [&] { t->Edit(); }},
        {"Append", [&] { t->Append(); }},
        {"Delete", [&] { t->Delete(); }},
        {"Post", [&] { t->Post(); }},
        {"Refresh", [&] { t->Refresh(); }},
    };
    for (const auto& [name, op] : ops) {
        std::string msg = ErrorOf<EDatabaseError>(op);
        EXPECT_NE(msg.find("Numbers"), std::string::npos) << name << ": " << msg;
        EXPECT_NE(msg.find("closed"), std::string::npos) << name << ": " << msg;
    }
    // Taking a bookmark from a closed dataset gives null instead of raising, and going to null is
    // accepted too, so code that saves and restores a position needs no check for the closed case.
    EXPECT_EQ(t->GetBookmark(), nullptr);
    t->GotoBookmark(nullptr);  // an empty bookmark is no error, open or closed
}

// Default fields are made by Open and destroyed by Close, so a pointer to one must not be kept
// across Close.
TEST(Fields, DefaultFieldsLiveWhileOpen) {
    auto t = Numbers(2);
    EXPECT_EQ(t->FieldCount(), 0);
    t->Open();
    ASSERT_EQ(t->FieldCount(), 1);
    TField* f = t->GetField(0);
    // The guard turns null when the field is destroyed. After Close the test asks the guard, since
    // `f` then points to nothing usable.
    TGuard<TField> g(f);
    EXPECT_TRUE(f->IsDefault());
    EXPECT_EQ(f->ClassName(), "TIntegerField");
    EXPECT_EQ(f->DataSet(), t.get());
    EXPECT_EQ(f->Owner(), nullptr);
    // Names are found whatever their case: "n" finds N. For an unknown name FindField returns
    // null, while FieldByName raises with the field's and the dataset's name.
    EXPECT_EQ(t->FindField("n"), f);
    EXPECT_EQ(t->FindField("missing"), nullptr);
    std::string msg = ErrorOf<EDatabaseError>([&] { t->FieldByName("Missing"); });
    EXPECT_NE(msg.find("Missing"), std::string::npos);
    EXPECT_NE(msg.find("Numbers"), std::string::npos);
    // Indexes start at 0, so with one field 1 is already out of range.
    EXPECT_THROW(t->GetField(1), EListError);
    t->Close();
    EXPECT_EQ(t->FieldCount(), 0);
    EXPECT_EQ(g.get(), nullptr);
}

// A persistent field belongs to the form, not to the dataset: it joins the field list before Open,
// survives Close, and even outlives the dataset. It finds its column by the field name when the
// dataset opens.
TEST(Fields, PersistentFieldsBindByFieldName) {
    TOwned<TComponent> form(new TComponent(nullptr));
    form->SetName("Form1");
    TMemTable* t = MakeTable(form.get(), "People", {"ID: Integer, Name: String", "1, \"Ann\"", "2, \"Bob\""});
    auto* name = new TStringField(form.get());
    name->SetName("PeopleName");
    name->SetFieldName("Name");
    // The form file sets the reference through the published property.
    TField::StaticClass().FindProp("DataSet")->Set(*name, TComponentRef{t});
    ASSERT_EQ(t->FieldCount(), 1);
    t->Open();
    EXPECT_EQ(t->FieldCount(), 1);  // no default fields beside persistent ones
    EXPECT_EQ(name->AsString(), "Ann");
    // FieldNo is the column's place in the table, counted from 1, not the place in the field list:
    // Name is the second column though this is the sole field.
    EXPECT_EQ(name->FieldNo(), 2);
    // The name is what binds the field to its column, so it cannot change while the dataset is
    // open.
    EXPECT_THROW(name->SetFieldName("ID"), EDatabaseError);
    t->Close();
    // Closing keeps the field but takes away its value, so reading it raises instead of giving an
    // old text.
    EXPECT_EQ(t->FieldCount(), 1);
    EXPECT_THROW((void)name->AsString(), EDatabaseError);

    // A persistent field whose column is missing: the error names both, and
    // the dataset stays closed.
    auto* bad = new TIntegerField(form.get());
    bad->SetName("PeopleAge");
    bad->SetFieldName("Age");
    bad->SetDataSet(t);
    std::string msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_NE(msg.find("Age"), std::string::npos) << msg;
    EXPECT_NE(msg.find("PeopleAge"), std::string::npos) << msg;
    EXPECT_NE(msg.find("People"), std::string::npos) << msg;
    EXPECT_FALSE(t->Active());
    bad->Free();  // leaves the dataset's fields
    t->Open();
    EXPECT_EQ(t->FieldCount(), 1);
    // The dataset goes first: the field stays, without a dataset.
    TGuard<TField> g(name);
    // The table is freed while open. The form still owns the field, which must drop its reference
    // to the table or it would point to a destroyed object.
    t->Free();
    ASSERT_TRUE(g);
    EXPECT_EQ(name->DataSet(), nullptr);
    EXPECT_THROW((void)name->AsString(), EDatabaseError);
}

TEST(Fields, ConversionsOfValues) {
    TOwned<TMemTable> t(new TMemTable(nullptr));
    t->SetName("T");
    t->LoadFromLines({"S: String, I: Integer, F: Float, B: Boolean", "\" 12 \", 7, 2.5, True",
                      "\"abc\", null, null, null", "\"1.5\", -3, 4, False"});
    t->Open();
    TField* s = t->FieldByName("S");
    TField* i = t->FieldByName("I");
    TField* f = t->FieldByName("F");
    TField* b = t->FieldByName("B");
    // Blanks around a number are ignored when text is converted: " 12 " reads as 12.
    EXPECT_EQ(s->AsInteger(), 12);
    EXPECT_EQ(i->AsString(), "7");
    EXPECT_DOUBLE_EQ(i->AsFloat(), 7.0);
    EXPECT_EQ(f->AsString(), "2.5");
    EXPECT_THROW((void)f->AsInteger(), EConvertError);  // 2.5 is not whole
    EXPECT_EQ(b->AsString(), "True");
    EXPECT_EQ(b->AsInteger(), 1);
    t->Next();
    EXPECT_THROW((void)s->AsInteger(), EConvertError);
    EXPECT_THROW((void)s->AsFloat(), EConvertError);
    EXPECT_THROW((void)s->AsBoolean(), EConvertError);
    try {
        (void)s->AsInteger();
    } catch (const EConvertError& e) {
        // The message must hold the text that failed and the field's name in quotes.
        EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("'S'"), std::string::npos);
    }
    // Null reads as empty, zero, false.
    EXPECT_TRUE(i->IsNull());
    EXPECT_EQ(i->AsString(), "");
    EXPECT_EQ(i->AsInteger(), 0);
    EXPECT_EQ(f->AsFloat(), 0.0);
    EXPECT_FALSE(b->AsBoolean());
    t->Next();
    EXPECT_DOUBLE_EQ(s->AsFloat(), 1.5);
    // A float converts to an integer when it is whole: 4 passes here, where 2.5 in the first
    // record raised.
    EXPECT_EQ(f->AsInteger(), 4);
    EXPECT_EQ(i->AsInteger(), -3);
    // Assignments convert to the field's type first.
    t->Edit();
    // A refused assignment does not end the edit: the assignments after it and the Post still
    // work.
    EXPECT_THROW(i->SetAsString("x1"), EConvertError);
    i->SetAsString(" 42 ");
    b->SetAsString("yes");
    // Stored as a float, 9 reads back as "9", without a decimal part.
    f->SetAsInteger(9);
    s->SetAsFloat(0.25);
    t->Post();
    EXPECT_EQ(i->AsInteger(), 42);
    EXPECT_TRUE(b->AsBoolean());
    EXPECT_EQ(f->AsString(), "9");
    EXPECT_EQ(s->AsString(), "0.25");
    // 64-bit integers survive.
    t->Edit();
    // The lowest 64-bit value has no positive counterpart, so a conversion that handles the digits
    // first and the sign afterwards would overflow on it.
    i->SetAsInteger(INT64_MIN);
    t->Post();
    EXPECT_EQ(i->AsInteger(), INT64_MIN);
}

// The text view gives exactly AsString's text, for every type, null, and
// in edit state (where the values come from the edit buffer).
TEST(Fields, AsStringViewGivesAsStringsText) {
    TOwned<TMemTable> t(new TMemTable(nullptr));
    t->SetName("T");
    t->LoadFromLines({"S: String, I: Integer, F: Float, B: Boolean",
                      "\"a longer text than fifteen\", -9223372036854775807, 2.5, True", "\"\", null, null, null",
                      "\"x\", 0, -0.125, False"});
    t->Open();
    // One buffer serves all the calls, so `check` copies a view into a string of its own before
    // the next call gets the same buffer.
    std::string scratch;
    auto check = [&] {
        for (TField* f : {t->FieldByName("S"), t->FieldByName("I"), t->FieldByName("F"), t->FieldByName("B")})
            EXPECT_EQ(std::string(f->AsStringView(scratch)), f->AsString()) << f->FieldName() << " at " << t->RecNo();
    };
    for (t->First(); !t->Eof(); t->Next()) check();
    t->First();
    t->Edit();
    t->FieldByName("I")->SetAsInteger(77);
    t->FieldByName("S")->SetAsString("edited");
    check();
    EXPECT_EQ(t->FieldByName("I")->AsStringView(scratch), "77");
    t->Cancel();
    t->Close();
    // Close destroyed the default fields, so even looking one up raises.
    EXPECT_THROW((void)t->FieldByName("S"), EDatabaseError);
}

TEST(MemTable, DataBlockRoundTripAndErrors) {
    TOwned<TMemTable> t(new TMemTable(nullptr));
    t->SetName("T");
    const std::vector<std::string> lines = {
        "ID: Integer, Caption: String, Price: Float, Paid: Boolean",
        "1, \"O'Neil\", 2.5, True",
        "2, \"one\"#10\"two\", null, False",
        "3, \"\", -0.125, null",
    };
    t->LoadFromLines(lines);
    // Saving must give back the very text loaded, including the `#10` form of the line break and
    // the quotes around an empty string, which keep it apart from null.
    EXPECT_EQ(t->SaveToLines(), lines);
    t->Open();
    t->Next();
    EXPECT_EQ(t->FieldByName("Caption")->AsString(), "one\ntwo");
    t->Close();

    struct Bad {
        std::vector<std::string> lines;
        int line;
        const char* says;
    };
    // Covers faults in the records and in the header. "A" and "a" count as the same column, as
    // names are compared without case.
    const Bad bad[] = {
        {{"ID: Integer", "1, 2"}, 2, "2 values for 1 columns"},
        {{"ID: Integer", "\"1\""}, 2, "unquoted"},
        {{"ID: Integer", "x"}, 2, "integer"},
        {{"S: String", "\"abc"}, 2, "unterminated"},
        {{"S: String", "abc"}, 2, "quoted"},
        {{"ID: Number"}, 1, "Number"},
        {{"ID"}, 1, "Name: Type"},
        {{"A: Integer, a: String"}, 1, "twice"},
        {{"S: String", "#300"}, 2, "character code"},
    };
    for (const Bad& b : bad) {
        try {
            t->LoadFromLines(b.lines);
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << b.says;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Line(), b.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
    // A failed load leaves the table as it was.
    EXPECT_EQ(t->SaveToLines(), lines);
    t->Open();
    // The lines are valid, so the error can come from nothing but the table being open.
    EXPECT_THROW(t->LoadFromLines(lines), EDatabaseError);
}

TEST(Editing, AppendInsertEditCancelDelete) {
    auto t = Numbers(3);
    std::vector<std::string> events;
    // The handler keeps its own copy of `name`, because the parameter is gone by the time the
    // event fires; `events` is shared by reference, so all handlers write to one list in the order
    // they run.
    auto hook = [&](TDataSetNotifyEvent& ev, const char* name) {
        ev = TDataSetNotifyEvent(nullptr, [&events, name](TDataSet*) { events.push_back(name); });
    };
    hook(t->BeforePost, "BeforePost");
    hook(t->AfterPost, "AfterPost");
    hook(t->BeforeDelete, "BeforeDelete");
    hook(t->AfterDelete, "AfterDelete");
    hook(t->BeforeInsert, "BeforeInsert");
    hook(t->AfterInsert, "AfterInsert");
    t->Open();
    TField* n = t->FieldByName("N");
    EXPECT_THROW(n->SetAsInteger(5), EDatabaseError);  // browse state

    t->Append();
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
    EXPECT_TRUE(n->IsNull());
    n->SetAsInteger(4);
    t->Post();
    EXPECT_EQ(t->RecNo(), 4);
    EXPECT_EQ(Column(*t, "N"), (std::vector<std::string>{"1", "2", "3", "4"}));

    t->SetRecNo(2);
    // Insert puts the new record before the current one, so 15 takes number 2 and the old record 2
    // moves to 3. Append above put its record at the end.
    t->Insert();
    n->SetAsInteger(15);
    t->Post();
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_EQ(Column(*t, "N"), (std::vector<std::string>{"1", "15", "2", "3", "4"}));

    t->First();
    t->Edit();
    n->SetAsInteger(100);
    EXPECT_EQ(n->AsInteger(), 100);
    t->Cancel();
    EXPECT_EQ(n->AsInteger(), 1);
    t->Edit();
    n->SetAsInteger(100);
    t->Next();  // a move posts the modified record
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
    t->First();
    EXPECT_EQ(n->AsInteger(), 100);

    t->Last();
    // After the last record is deleted the cursor falls back to the new last one: five records
    // become four, and N reads 3.
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 4);
    EXPECT_EQ(t->RecNo(), 4);
    EXPECT_EQ(n->AsInteger(), 3);
    // In browse state there is nothing to post. The call raises before BeforePost, so it adds
    // nothing to the list compared next.
    EXPECT_THROW(t->Post(), EDatabaseError);
    // Three posts appear: the append, the insert, and the one made by Next on the modified record.
    // The cancelled edit leaves no trace.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeInsert", "AfterInsert", "BeforePost", "AfterPost",
                                                "BeforeInsert", "AfterInsert", "BeforePost", "AfterPost", "BeforePost",
                                                "AfterPost", "BeforeDelete", "AfterDelete"}));
    // The records stay while the table is closed.
    t->Close();
    t->Open();
    EXPECT_EQ(Column(*t, "N"), (std::vector<std::string>{"100", "15", "2", "3"}));
    // A handler that raises stops the operation.
    t->BeforeDelete = TDataSetNotifyEvent(nullptr, [](TDataSet*) { throw EDatabaseError("no"); });
    EXPECT_THROW(t->Delete(), EDatabaseError);
    EXPECT_EQ(t->RecordCount(), 4);
}

// A bookmark remembers where its record stood; once rows before it come or
// go, that place holds another record and the bookmark still finds its own.
TEST(Bookmarks, FindTheirRecordWhenTheRowsBeforeItMove) {
    auto t = Numbers(10);
    t->Open();
    TField* n = t->FieldByName("N");
    t->SetRecNo(5);
    TBookmark five = t->GetBookmark();
    t->SetRecNo(8);
    TBookmark eight = t->GetBookmark();
    // The changes add up, as all cases work on the same table and the same two bookmarks; their
    // order matters for the numbers expected.
    struct TCase {
        const char* Change;
        std::function<void()> Apply;
        int RecNoOfFive;
    };
    // Record 5 starts at place 5, moves to 6 when 100 is inserted at place 2, and to 4 when the
    // first two records go. Delete leaves the cursor on the record that follows, so calling it
    // twice after First removes two neighbours.
    const std::vector<TCase> cases = {
        {"nothing", [] {}, 5},
        {"a record inserted before it",
         [&] {
             t->SetRecNo(2);
             t->Insert();
             n->SetAsInteger(100);
             t->Post();
         },
         6},
        {"two records deleted before it",
         [&] {
             t->First();
             t->Delete();
             t->Delete();
         },
         4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Change);
        c.Apply();
        // Moves the cursor away first, so that GotoBookmark has to find the record and cannot pass
        // by standing still.
        t->Last();
        t->GotoBookmark(five);
        EXPECT_EQ(n->AsInteger(), 5);
        EXPECT_EQ(t->RecNo(), c.RecNoOfFive);
        // The comparison follows the order of the records: -1 when the first bookmark's record
        // comes earlier, 1 when it comes later.
        EXPECT_EQ(t->CompareBookmarks(five, eight), -1);
        EXPECT_EQ(t->CompareBookmarks(eight, five), 1);
        EXPECT_TRUE(t->BookmarkValid(eight));
    }
    // Its own record deleted: no other record at its place answers for it.
    t->GotoBookmark(five);
    t->Delete();
    EXPECT_FALSE(t->BookmarkValid(five));
    EXPECT_THROW(t->GotoBookmark(five), EDatabaseError);
    // A bookmark whose record is deleted is no longer valid but is still held, and has to be freed
    // like the other.
    t->FreeBookmark(five);
    t->FreeBookmark(eight);
}

TEST(Loading, ActiveSetWhileLoadingOpensInLoaded) {
    auto t = Numbers(2);
    // While the table is loading, SetActive(true) is remembered and not carried out; Loaded then
    // opens the table.
    t->SetLoadingState(true, true);
    t->SetActive(true);
    EXPECT_FALSE(t->Active());
    t->Loaded();
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->RecordCount(), 2);
}

// Bookmarks freed in the order taken, with one kept from each stretch of a
// thousand: the kept ones still find their records, the freed ones stay
// refused, and those taken after it all work alike.
TEST(Bookmarks, OnesKeptAmongManyFreedInOrder) {
    auto t = Numbers(3000);
    t->Open();
    TField* n = t->FieldByName("N");
    std::vector<TBookmark> all;
    for (t->First(); !t->Eof(); t->Next()) all.push_back(t->GetBookmark());
    std::vector<std::pair<TBookmark, std::int64_t>> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Keeps indexes 999, 1999 and 2999, which are records 1000, 2000 and 3000. The value is
        // read through the bookmark at that moment, while later bookmarks are still out, and
        // compared again once the others are freed.
        if (i % 1000 == 999) {
            t->GotoBookmark(all[i]);
            kept.emplace_back(all[i], n->AsInteger());
        } else {
            t->FreeBookmark(all[i]);
        }
    }
    EXPECT_EQ(t->BookmarkCount(), 3);
    EXPECT_THROW(t->GotoBookmark(all[0]), EDatabaseError);
    // Index 2998 was freed in the loop, so freeing it a second time must raise.
    EXPECT_THROW(t->FreeBookmark(all[2998]), EDatabaseError);
    t->First();
    // Taken after thousands were freed, so it may not disturb the three still kept, nor be
    // disturbed when they go.
    TBookmark later = t->GetBookmark();
    for (const auto& [b, value] : kept) {
        t->GotoBookmark(b);
        EXPECT_EQ(n->AsInteger(), value);
        t->FreeBookmark(b);
    }
    t->GotoBookmark(later);
    EXPECT_EQ(t->RecNo(), 1);
    t->FreeBookmark(later);
    EXPECT_EQ(t->BookmarkCount(), 0);
}

// Thousands of bookmarks out at once, freed in a scattered order while others
// are taken: each one left goes to its own record, each one freed is refused,
// and the table shrinks and grows through it all.
TEST(Bookmarks, ManyOutAtOnceFreedInAnyOrder) {
    auto t = Numbers(3000);
    t->Open();
    TField* n = t->FieldByName("N");
    std::vector<std::pair<TBookmark, std::int64_t>> out;  // bookmark, its record's N
    // A fixed seed makes the picks the same in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // Steps the seed, wrapping at 32 bits, and returns it without its low 8 bits, which repeat
    // after few steps in a generator of this kind and would make poor picks with `%`.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (int round = 0; round < 3; ++round) {
        // The 200 left from one round stay out during the next, so rounds two and three start with
        // 3200, some records having more than one bookmark.
        for (t->First(); !t->Eof(); t->Next()) out.emplace_back(t->GetBookmark(), n->AsInteger());
        // Free all but a few hundred, picked at random.
        while (out.size() > 200) {
            const std::size_t k = next() % out.size();
            t->FreeBookmark(out[k].first);
            EXPECT_THROW(t->GotoBookmark(out[k].first), EDatabaseError);
            // Fills the gap with the last entry, so removal costs the same wherever k falls. The
            // freed bookmark must be tried before this line, which overwrites it.
            out[k] = out.back();
            out.pop_back();
        }
        ASSERT_EQ(t->BookmarkCount(), static_cast<int>(out.size()));
        for (const auto& [b, value] : out) {
            t->GotoBookmark(b);
            ASSERT_EQ(n->AsInteger(), value);
        }
    }
    for (const auto& entry : out) t->FreeBookmark(entry.first);
    EXPECT_EQ(t->BookmarkCount(), 0);
}

// Past its first few pages the table takes them from a pool: tens of
// thousands out at once, freed in a scattered order but for a few, keep
// those few finding their records, and once all have gone the table issues
// again from the start of its room.
TEST(Bookmarks, TensOfThousandsFreedScatteredKeepTheFewLeft) {
    auto t = Numbers(20000);
    t->Open();
    TField* n = t->FieldByName("N");
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<TBookmark, std::int64_t>> out;
        for (t->First(); !t->Eof(); t->Next()) out.emplace_back(t->GetBookmark(), n->AsInteger());
        // Each round gets another seed, so the two rounds free in different orders.
        std::uint32_t seed = 777u + static_cast<std::uint32_t>(round);
        // Shuffles the whole list: entry i is swapped with one picked from 0 to i, itself
        // included. Freeing from the back afterwards is then a scattered order, and the five left
        // at the front are scattered records too.
        for (std::size_t i = out.size() - 1; i > 0; --i) {
            seed = seed * 1103515245u + 12345u;
            std::swap(out[i], out[(seed >> 8) % (i + 1)]);
        }
        while (out.size() > 5) {
            t->FreeBookmark(out.back().first);
            out.pop_back();
        }
        ASSERT_EQ(t->BookmarkCount(), 5);
        for (const auto& [b, value] : out) {
            t->GotoBookmark(b);
            EXPECT_EQ(n->AsInteger(), value);
            t->FreeBookmark(b);
        }
        // The second round therefore starts with no bookmark out and goes through the whole growth
        // again on a table that has already been used.
        EXPECT_EQ(t->BookmarkCount(), 0);
    }
}
