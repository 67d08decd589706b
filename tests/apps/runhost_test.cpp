/*
 * Tests the run host from its argument list to its results. Most tests write a small form file
 * into a folder of their own, parse arguments into TRunOptions, run a TRunHost on string streams
 * and compare the output, the exception text or the files left on disk. Loaded forms are counted
 * by the global Screen(), so several tests check that the count is back to 0 once the host is
 * gone, also after an error. Later tests go through RunHostOn, which folds output and error into
 * one string. A few call helpers such as DumpText directly.
 */
#include "RunHost.h"

#include "ComCtrls.h"
#include "DB.h"
#include "Dialogs.h"
#include "Forms.h"
#include "STEditor.h"

#include "SQLiteDB.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace vcl;
using namespace vesker;

namespace {

// A tree view that shows a message when it is double-clicked.
class TTalkingTree : public TTreeView {
    VCL_DECLARE_CLASS(TTalkingTree)
public:
    explicit TTalkingTree(TComponent* owner) : TTreeView(owner) {}
    // The base class handles the double-click first, then the message names the selected node or
    // says "nothing". The tab in the text is deliberate: a dump shows it escaped, while a message
    // recorder receives it raw.
    void DblClick() override {
        TTreeView::DblClick();
        ShowMessage("clicked\t" + (GetSelection() ? std::string(GetSelection()->Text()) : std::string("nothing")));
    }
};

const TClassInfo& TTalkingTree::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTalkingTree, TTreeView>("TTalkingTree");
    return info;
}

// Registers the class during static initialisation, before a test loads a form text that names
// TTalkingTree.
TClassRegistrar gRegistrar({&TTalkingTree::StaticClass()});

// A form file in a fresh folder, removed with the object.
struct TTempForm {
    // The process id keeps test processes running side by side apart, and the object's address
    // does the same for two forms alive in one test. The unnamed ofstream is closed at the end of
    // its statement, so the text is on disk when the constructor returns.
    explicit TTempForm(const std::string& text, const std::string& name = "talk.form") {
        Dir = std::filesystem::temp_directory_path() / ("runhost_test_" + std::to_string(::getpid()) + "_" +
                                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(Dir);
        Path = (Dir / name).string();
        std::ofstream(Path) << text;
    }
    // Removes the whole folder, including what a run or a test has added to it, such as saved
    // forms or a database.
    ~TTempForm() { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    std::string Path;
};

}  // namespace

TEST(RunHost, PrintsMessagesWhenTheyAreShown) {
    TTempForm form("object Talk: TForm\n object T: TTalkingTree\n Items = ('a' 'b')\n end\nend\n");
    TRunOptions o;
    // Covers both spellings of the option, "--do X" and "--do=X", and both ways to name a
    // component: T alone and Talk.T with its form.
    ASSERT_TRUE(
        ParseArguments({"--dump", "--do", "dblclick:T", "--do=select:T:1", "--do", "dblclick:Talk.T", form.Path}, o));
    std::ostringstream out;
    {
        // The inner block ends the host's life before the next count: one form exists while the
        // host does, and none after it.
        TRunHost host(o, out);
        host.Run();
        EXPECT_EQ(Screen().GetFormCount(), 1);
    }
    EXPECT_EQ(Screen().GetFormCount(), 0);
    // A state block comes before the first action and after each one. A message is printed when it
    // is shown, so it stands ahead of the block of the action that caused it. The first
    // double-click finds nothing selected; after select:T:1 the second one finds 'b'.
    EXPECT_EQ(out.str(),
              "state\ntree T count=2 selected=none\n  a\n  b\n"
              "message clicked\\tnothing\n"
              "state dblclick:T\ntree T count=2 selected=none\n  a\n  b\n"
              "state select:T:1\ntree T count=2 selected=1\n  a\n  b\n"
              "message clicked\\tb\n"
              "state dblclick:Talk.T\ntree T count=2 selected=1\n  a\n  b\n");
    // Without --dump the message service is left alone.
    TMessageRecorder recorder;
    // The same double-click without --dump: the stream stays empty and the recorder gets the text
    // with its raw tab.
    TRunOptions quiet;
    ASSERT_TRUE(ParseArguments({"--do", "dblclick:T", form.Path}, quiet));
    std::ostringstream none;
    TRunHost(quiet, none).Run();
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(recorder.Messages(), std::vector<std::string>{"clicked\tnothing"});
}

// The findings go to the error stream once every form is loaded; --check
// stops there, and the dump and the actions come after them otherwise.
TEST(RunHost, PrintsTheFindingsAfterLoading) {
    // The template names Plaecs, which is no component of this form, so loading yields exactly one
    // finding.
    TTempForm form(
        "object Talk: TForm\n object T: TTalkingTree\n Items = ('a')\n end\n"
        " object Nav: TVeskerNavigator\n StructureTree = S\n static = True\n Active = True\n end\n"
        " object S: TStructureTree\n Items = ('Places:Plaecs')\n end\nend\n");
    const std::string warning =
        "warning: Talk.Nav: template 0 'Places:Plaecs': no form or data module owns a "
        "component named 'Plaecs', so the template shows as plain text\n";
    for (bool check : {true, false}) {
        SCOPED_TRACE(check ? "--check" : "--dump");
        TRunOptions o;
        ASSERT_TRUE(ParseArguments({check ? "--check" : "--dump", form.Path}, o));
        EXPECT_FALSE(ShowsWindows(o));
        std::ostringstream out, err;
        TRunHost host(o, out, err);
        host.Run();
        EXPECT_EQ(err.str(), warning);
        EXPECT_EQ(host.Findings().size(), 1u);
        // The two sides are compared as booleans: output must be empty with --check and must not
        // be empty with --dump.
        EXPECT_EQ(out.str().empty(), check) << out.str();
    }
}

TEST(RunHost, ActionErrorsNameTheAction) {
    TTempForm form("object Talk: TForm\n object T: TTalkingTree\n end\nend\n");
    struct TCase {
        std::string Action, Message;
    };
    // These actions all pass ParseArguments, since their syntax is right; the errors arise when
    // the host looks up the component, property or node. Each message is the action as given, a
    // colon and the problem. T has no items here, so even path 0 leads to no node.
    const std::vector<TCase> cases = {
        {"select:Nope:0", "select:Nope:0: No component named Nope"},
        {"select:Talk:0", "select:Talk:0: Talk is a TForm, not a tree view"},
        {"goto:T:1", "goto:T:1: T is a TTalkingTree, not a dataset"},
        {"set:T.Widht=3", "set:T.Widht=3: Unknown property Widht of T (TTalkingTree)"},
        {"set:T.Width='x'", "set:T.Width='x': T: Property Width needs an integer, not a string"},
        {"set:Nobody.Width=3", "set:Nobody.Width=3: No component for Nobody.Width"},
        {"refresh:T", "refresh:T: T is a TTalkingTree, not a TNavigatorLink"},
        {"exec:T:SELECT 1", "exec:T:SELECT 1: T is a TTalkingTree, not a connection"},
        {"edit:T:0=x", "edit:T:0=x: T has no node at path 0"},
        {"expanded:Talk", "expanded:Talk: Talk is a TForm, not a tree view"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        TRunOptions o;
        ASSERT_TRUE(ParseArguments({"--do", c.Action, form.Path}, o));
        std::ostringstream out;
        try {
            TRunHost(o, out).Run();
            // Reached when Run returns normally, which would otherwise let the case pass without
            // comparing a message.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        // The host was a temporary, so unwinding has destroyed it, and its forms must be gone
        // although the run ended in an exception.
        EXPECT_EQ(Screen().GetFormCount(), 0);
    }
}

// exec runs exactly one statement through the connection; a text of several
// is refused before anything runs. A tree without a link refuses edits and
// drops with a message.
TEST(RunHost, ExecRunsOneStatementAndPlainTreesRefuseEditsAndDrops) {
    // CreateIfMissing lets the first run create the database; the second run opens the same file,
    // because the folder lives as long as this test.
    TTempForm form(
        "object Data: TForm\n object C: TSQLiteConnection\n  DatabaseName = 'x.db'\n"
        "  CreateIfMissing = True\n  Connected = True\n end\n object T: TTreeView\n"
        "  ReadOnly = True\n  Items = ('a' 'b')\n end\nend\n");
    // Each call is a separate run with a new host. It returns the output together with the error
    // text, so what was printed before an exception is still there to look at.
    auto run = [&](std::vector<std::string> actions) {
        TRunOptions o;
        std::vector<std::string> args = {"--dump"};
        for (const std::string& a : actions) args.insert(args.end(), {"--do", a});
        args.push_back(form.Path);
        EXPECT_TRUE(ParseArguments(args, o));
        std::ostringstream out;
        std::string error;
        try {
            TRunHost(o, out).Run();
        } catch (const Exception& e) {
            error = e.what();
        }
        return std::make_pair(out.str(), error);
    };
    // The first two actions hold one statement each: the semicolons inside the quoted string and
    // in the trailing comment do not separate anything. The third holds two real statements and is
    // refused as a whole.
    auto [out, error] = run({"exec:C:CREATE TABLE t (a)", "exec:C:INSERT INTO t VALUES ('x;y') -- a; comment",
                             "exec:C:INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"});
    EXPECT_EQ(error,
              "exec:C:INSERT INTO t VALUES (1); INSERT INTO t VALUES (2): C: exec runs one statement; the text holds "
              "several");
    // A closing semicolon still leaves one statement. The refused edit and drop are reported as
    // messages in the output, not as exceptions, so the error stays empty and the run goes on to
    // its end.
    std::tie(out, error) = run({"exec:C:INSERT INTO t VALUES (3);", "edit:T:0=z", "drop:T:1:0"});
    EXPECT_EQ(error, "");
    EXPECT_NE(out.find("message T: node 'a' cannot be edited"), std::string::npos) << out;
    EXPECT_NE(out.find("message T: 'b' cannot be dropped on 'a'"), std::string::npos) << out;
    // The rows: nothing of the refused text ran.
    TOwned<TSQLiteConnection> c(new TSQLiteConnection(nullptr));
    // The form gives the bare name 'x.db'; finding the rows here shows that it was taken relative
    // to the form file's folder.
    c->SetDatabaseName((form.Dir / "x.db").string());
    c->SetConnected(true);
    // Declared after the connection, so the query is destroyed before the connection it uses.
    TOwned<TSQLiteQuery> q(new TSQLiteQuery(nullptr));
    q->SetConnection(c.get());
    q->SetSQL("SELECT group_concat(a, ',') FROM t");
    q->Open();
    // 'x;y' comes from the first run and 3 from the second. A 1 or a 2 would mean that part of the
    // refused text had run.
    EXPECT_EQ(q->Fields()[0]->AsString(), "x;y,3");
}

TEST(RunHost, WrongArgumentsAreUsageErrors) {
    // Some entries are wrong by themselves, such as goto:D:0, where record numbers start at 1.
    // Others are wrong by company: verb needs --design, a dialog action needs a verb before it
    // (select:T:0 does not do), two --save need two forms, --check excludes the other outputs and
    // actions, and --classes takes neither a file nor these options.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--dump"},
        {"--do"},
        {"--do", "select:T", "f.form"},
        {"--do", "select:T:-1", "f.form"},
        {"--do", "select::0", "f.form"},
        {"--do", "goto:D:0", "f.form"},
        {"--do", "goto:D:x", "f.form"},
        {"--do", "set:T=1", "f.form"},
        {"--do", "dblclick:", "f.form"},
        {"--do", "fly:T", "f.form"},
        {"--do", "edit:T:0", "f.form"},
        {"--do", "edit:T=x", "f.form"},
        {"--do", "drop:T:0", "f.form"},
        {"--do", "drop:T:0:none", "f.form"},
        {"--do", "exec:C", "f.form"},
        {"--do", "exec::SELECT 1", "f.form"},
        {"--do", "expanded:", "f.form"},
        {"--do", "refresh:", "f.form"},
        {"--design=yes", "f.form"},
        {"--do", "verb:Structure:0", "f.form"},
        {"--design", "--do", "verb:Structure", "f.form"},
        {"--design", "--do", "verb:Structure:x", "f.form"},
        {"--design", "--do", "dialog:close", "f.form"},
        {"--design", "--do", "select:T:0", "--do", "dialog:close", "f.form"},
        {"--design", "--do", "verb:S:0", "--do", "dialog:fly", "f.form"},
        {"--design", "--do", "verb:S:0", "--do", "dialog:close:now", "f.form"},
        {"--design", "--do", "verb:S:0", "--do", "dialog:click", "f.form"},
        {"--design", "--do", "verb:S:0", "--do", "dialog:key:space", "f.form"},
        {"--save"},
        {"--save=", "f.form"},
        {"--save", "a.form", "--save", "b.form", "f.form"},
        {"--check", "--dump", "f.form"},
        {"--check", "--do", "select:T:0", "f.form"},
        {"--check", "--save", "a.form", "f.form"},
        {"--check", "--screenshot", "shot", "f.form"},
        {"--classes", "f.form"},
        {"--design", "--classes"},
        {"--classes", "--dump"},
    };
    for (const auto& args : bad) {
        // New options for each case, so that nothing parsed before a throw reaches the next one.
        TRunOptions o;
        EXPECT_THROW(ParseArguments(args, o), TUsageError) << (args.empty() ? "" : args[0]);
    }
    TRunOptions o;
    // Help is neither an error nor a run: ParseArguments returns false instead of throwing, and
    // callers must stop there.
    EXPECT_FALSE(ParseArguments({"--help"}, o));
    // After "--" an argument is a file name even if it starts with dashes.
    ASSERT_TRUE(ParseArguments({"--design", "a.form", "--", "--b.form"}, o));
    EXPECT_TRUE(o.Designing);
    EXPECT_EQ(o.Files, (std::vector<std::string>{"a.form", "--b.form"}));
    TRunOptions d;
    // --design comes after the verb that needs it, so that rule has to be checked on the complete
    // argument list, not while reading each option.
    ASSERT_TRUE(ParseArguments({"--do", "verb:Shop.Structure:0", "--do", "dialog:click:BtnSpy", "--do", "dialog:close",
                                "--save=out.form", "--design", "f.form"},
                               d));
    EXPECT_EQ(d.Actions.size(), 3u);
    EXPECT_EQ(d.Saves, std::vector<std::string>{"out.form"});
    TRunOptions c;
    ASSERT_TRUE(ParseArguments({"--classes"}, c));
    EXPECT_TRUE(c.Classes);
}

namespace {

// Shared by the design, save and dialog tests, whose expected texts depend on its names and order.
// Customers holds one record, so a dump shows recno=1 count=1 and Caption=Ann. Plain is a tree
// without a component editor. Structure has two verbs: 0 opens the DSTreeEditor dialog, 1 expands
// the tree without a dialog.
const char* const kShopForm = R"(object Shop: TForm
  object Customers: TMemTable
    Data = (
      'ID: Integer, Caption: String'
      '1, "Ann"')
    Active = True
  end
  object CustName: TStringField
    FieldName = 'Caption'
    DataSet = Customers
  end
  object Plain: TTreeView
  end
  object Structure: TStructureTree
    Items = (
      'Customers:CustName')
  end
end
)";

// Runs the host on the arguments; returns its output, or the error message
// prefixed by "error: ".
std::string RunHostOn(const std::vector<std::string>& args) {
    TRunOptions o;
    // Parsing stands outside the try block, so a usage error reaches the test as an exception
    // instead of becoming an "error: " string.
    if (!ParseArguments(args, o)) return "help";
    std::ostringstream out;
    try {
        // The temporary host is destroyed at the end of this statement, so its forms are gone by
        // the time the caller looks at the screen or the files.
        TRunHost(o, out).Run();
    } catch (const Exception& e) {
        // What the run had printed before the exception is dropped; a test that needs both has to
        // run the host itself.
        return "error: " + std::string(e.what());
    }
    return out.str();
}

// Reads bytes unchanged, embedded zeros included, which the database comparison needs. A file that
// cannot be opened reads as "", so comparing with a text that is not empty also proves that the
// file exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks for ".tmp" anywhere in a name, directly in the folder and not below it. The save tests use
// it to show that neither a finished nor a failed save leaves its working files behind.
bool HasTemporaryFiles(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(RunHost, DesignActionErrorsNameTheActionAndReleaseTheDialog) {
    TTempForm form(kShopForm);
    struct TCase {
        std::vector<std::string> Actions;
        std::string Message;
    };
    // Dialog actions belong to the verb before them and are used up while its dialog is open, so
    // their errors carry the verb as prefix. Verb 1 opens no dialog and leaves one action unused.
    // In the next case Button2 closes the dialog, which leaves two of three. Path 0.4 asks for a
    // fifth child of the first node, which has none.
    const std::vector<TCase> cases = {
        {{"verb:Nope:0"}, "verb:Nope:0: No component named Nope"},
        {{"verb:Plain:0"}, "verb:Plain:0: Plain (TTreeView) has no component editor"},
        {{"verb:Shop.Structure:2"}, "verb:Shop.Structure:2: Shop.Structure has no verb 2 (it has 2)"},
        {{"verb:Structure:1", "dialog:click:BtnSpy"},
         "verb:Structure:1: 1 dialog action(s) left unused, from 'dialog:click:BtnSpy': no dialog was opened"},
        {{"verb:Structure:0", "dialog:click:Button2", "dialog:close", "dialog:dump"},
         "verb:Structure:0: 2 dialog action(s) left unused, from 'dialog:close': the dialog had closed"},
        {{"verb:Structure:0", "dialog:click:Label1"},
         "verb:Structure:0: dialog:click:Label1: DSTreeEditor.Label1 is a TLabel, not a button"},
        {{"verb:Structure:0", "dialog:select-structure:0.4"},
         "verb:Structure:0: dialog:select-structure:0.4: StructureTV has no node at path 0.4"},
        {{"verb:Structure:0", "dialog:edit-structure:X"},
         "verb:Structure:0: dialog:edit-structure:X: dialog:edit-structure: no node of StructureTV is selected"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Actions[0] + " " + c.Message);
        std::vector<std::string> args = {"--design"};
        for (const std::string& a : c.Actions) args.insert(args.end(), {"--do", a});
        args.push_back(form.Path);
        EXPECT_EQ(RunHostOn(args), "error: " + c.Message);
        EXPECT_EQ(Screen().GetFormCount(), 0);
        // The global pointer must be null again even when an action inside the open dialog failed;
        // otherwise the next case would start with a stale dialog.
        EXPECT_EQ(DSTreeEditor, nullptr);
    }
}

TEST(RunHost, DesignStateSaysWhetherTheFormIsModified) {
    TTempForm form(kShopForm);
    // Full Expand changes nothing that is stored.
    std::string out = RunHostOn({"--design", "--dump", "--do", "verb:Structure:1", form.Path});
    // The comparison covers the end of the output: the last state block with its closing form
    // line, which design runs add.
    EXPECT_TRUE(
        out.ends_with("state verb:Structure:1\ntree Plain count=0 selected=none\n"
                      "tree Structure count=1 selected=none\n  Customers:CustName\n"
                      "dataset Customers recno=1 count=1\n  Caption=Ann\nform Shop unmodified\n"))
        << out;
    // Edit closed by the window's close command: the tree is as it was, the
    // form is marked modified all the same.
    out = RunHostOn({"--design", "--dump", "--do", "verb:Structure:0", "--do", "dialog:click:BtnClear", form.Path});
    // A click inside the dialog reports a state block of its own.
    EXPECT_NE(out.find("state dialog:click:BtnClear\n"), std::string::npos) << out;
    EXPECT_TRUE(
        out.ends_with("tree Structure count=1 selected=none\n  Customers:CustName\n"
                      "dataset Customers recno=1 count=1\n  Caption=Ann\nform Shop modified\n"))
        << out;
    // Run state prints no form lines.
    out = RunHostOn({"--dump", form.Path});
    EXPECT_EQ(out.find("form Shop"), std::string::npos) << out;
}

TEST(RunHost, SaveWritesAllOrNothing) {
    namespace fs = std::filesystem;
    TTempForm form(kShopForm, "shop.form");
    const std::string otherText = "object Other: TForm\n  Width = 10\n  Height = 20\n  Caption = 'Second'\nend\n";
    TTempForm other(otherText, "other.form");
    const std::string kept = (form.Dir / "kept.form").string();
    const std::string oldText = "object Old: TForm\nend\n";
    // The old target is a valid form with unusual permissions, 0640, so that both its text and its
    // mode can be recognised afterwards.
    std::ofstream(kept) << oldText;
    ::chmod(kept.c_str(), 0640);
    struct TCase {
        std::string Second;  // the second form's target
        std::string Message;
    };
    // The first target, kept, could be written in both cases; it is the second that fails, once
    // for want of a folder and once because it is a folder itself. This shows whether the first
    // file is touched before the second is known to work.
    const std::vector<TCase> failing = {
        {(form.Dir / "missing" / "o.form").string(),
         "Cannot create file " + (form.Dir / "missing" / "o.form").string() + ": No such file or directory"},
        {form.Dir.string(), "Cannot write " + form.Dir.string() + ": Is a directory"},
    };
    for (const TCase& c : failing) {
        SCOPED_TRACE(c.Second);
        const std::string got = RunHostOn(
            {"--design", "--do", "verb:Structure:1", "--save", kept, "--save", c.Second, form.Path, other.Path});
        // rfind with position 0 matches at the start and nowhere else, so this is a prefix test
        // that allows more text after the message.
        EXPECT_EQ(got.rfind("error: " + c.Message, 0), 0u) << got;
        EXPECT_EQ(ReadAll(kept), oldText);
        EXPECT_FALSE(HasTemporaryFiles(form.Dir));
    }
    // Both written; the existing target keeps its permissions, and what is
    // written reads back as the same form.
    const std::string second = (other.Dir / "second.form").string();
    // Targets pair up with forms in order: kept receives Shop and second receives Other. No
    // --design is needed to save.
    EXPECT_EQ(RunHostOn({"--save", kept, "--save", second, form.Path, other.Path}), "");
    EXPECT_FALSE(HasTemporaryFiles(form.Dir));
    EXPECT_FALSE(HasTemporaryFiles(other.Dir));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string text = ReadAll(kept);
    EXPECT_EQ(text.rfind("object Shop: TForm\n", 0), 0u) << text;
    EXPECT_NE(text.find("'Customers:CustName'"), std::string::npos) << text;
    // Holds byte for byte because otherText is already laid out as the host writes it; a change to
    // its indentation or property order would break the comparison.
    EXPECT_EQ(ReadAll(second), otherText);
    // Loads kept and saves it over itself. The text must not change, so writing a form that was
    // written before is stable.
    EXPECT_EQ(RunHostOn({"--save", kept, kept}), "");
    EXPECT_EQ(ReadAll(kept), text);
}

// Saves never destroy what stands at a target: each case prepares the
// target folder, runs the host with --save, and checks the error (or none)
// and what the folder holds afterwards.
TEST(RunHost, SavesRefuseWhatTheyMustNotReplace) {
    namespace fs = std::filesystem;
    // Written in the host's own layout, so that a saved file can be compared with it exactly.
    const std::string formText = "object Other: TForm\n  Width = 10\n  Height = 20\n  Caption = 'New'\nend\n";
    const std::string oldForm = "object Old: TForm\nend\n";
    // The length is given because the text contains zero bytes; without it the string would end
    // after the 15 characters of "SQLite format 3". The 19 bytes are those 15, the three escapes
    // and the literal's own terminator.
    const std::string database = std::string("SQLite format 3\0\x10\x00", 19);
    struct TCase {
        const char* Name;
        std::function<void(const fs::path& dir)> Setup;
        std::vector<std::string> Args;  // "@" stands for the folder
        std::string Error;              // "" when the save succeeds
        std::function<void(const fs::path& dir)> Check;
    };
    // The setups and checks below hold this helper and the texts above by reference, so they must
    // run while this test's scope is alive, as the loop at the end does.
    auto file = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
    const std::vector<TCase> cases = {
        {"through a link the file it points to is replaced and the link stays",
         [&](const fs::path& d) {
             // The link's target is relative, so it resolves inside the case's own folder. Mode
             // 0604 is read and write for the owner and read for others, the three permissions
             // compared below; a newly created file would hardly have them by chance.
             file(d / "real.form", oldForm);
             ::chmod((d / "real.form").c_str(), 0604);
             fs::create_symlink("real.form", d / "link.form");
         },
         {"--save", "@/link.form"},
         "",
         [&](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "link.form"));
             EXPECT_EQ(ReadAll((d / "real.form").string()), formText);
             EXPECT_EQ(fs::status(d / "real.form").permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         }},
        {"a FIFO is refused",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0); },
         {"--save", "@/pipe"},
         "@/pipe: it is a FIFO, not a regular file",
         [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "pipe")); }},
        {"a device behind a link is refused",
         [](const fs::path& d) { fs::create_symlink("/dev/null", d / "null.form"); },
         {"--save", "@/null.form"},
         "@/null.form: it is a character device, not a regular file",
         [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "null.form")); }},
        {"a read-only file is refused",
         [&](const fs::path& d) {
             file(d / "ro.form", oldForm);
             ::chmod((d / "ro.form").c_str(), 0444);
         },
         {"--save", "@/ro.form"},
         "@/ro.form: it is read-only",
         [&](const fs::path& d) { EXPECT_EQ(ReadAll((d / "ro.form").string()), oldForm); }},
        {"a file that is not a form file is refused",
         [&](const fs::path& d) { file(d / "shop.db", database); },
         {"--save", "@/shop.db"},
         "@/shop.db: it exists and is not a form file (--force replaces it)",
         [&](const fs::path& d) { EXPECT_EQ(ReadAll((d / "shop.db").string()), database); }},
        {"--force replaces it",
         [&](const fs::path& d) { file(d / "shop.db", database); },
         {"--force", "--save", "@/shop.db"},
         "",
         [&](const fs::path& d) { EXPECT_EQ(ReadAll((d / "shop.db").string()), formText); }},
        {"an empty file and a form text after a mark and blanks are replaced",
         [&](const fs::path& d) {
             file(d / "empty.form", "");
             // A byte order mark, blanks and a keyword in capitals before the old form's name: the
             // header must still count as form text, or the save would be refused without --force.
             file(d / "marked.form", "\xEF\xBB\xBF \r\n\tINHERITED Old: TForm\nend\n");
         },
         {"--save", "@/empty.form", "--save", "@/marked.form"},
         "",
         [&](const fs::path& d) {
             EXPECT_EQ(ReadAll((d / "empty.form").string()), formText);
             // The same file is loaded once for each --save, so two forms named Other meet in one
             // run. The first keeps its name and the second becomes Other_1, which is what the
             // second target holds.
             EXPECT_EQ(ReadAll((d / "marked.form").string()).rfind("object Other_1: TForm\n", 0), 0u);
         }},
        {"the same target twice is refused",
         nullptr,
         {"--save", "@/a.form", "--save", "@/a.form"},
         "@/a.form: it is named twice",
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "a.form")); }},
        {"another spelling of a new target is refused",
         nullptr,
         {"--save", "@/a.form", "--save", "@/./sub/../a.form"},
         "@/./sub/../a.form: it is the same file as @/a.form",
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "a.form")); }},
        {"a link to the other target is refused",
         [&](const fs::path& d) {
             file(d / "real.form", oldForm);
             fs::create_symlink(d / "real.form", d / "link.form");
         },
         {"--save", "@/real.form", "--save", "@/link.form"},
         "@/link.form: it is the same file as @/real.form",
         [&](const fs::path& d) { EXPECT_EQ(ReadAll((d / "real.form").string()), oldForm); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempForm form(formText, "other.form");
        // Needed by the path "@/./sub/../a.form", which passes through sub; the folder has to
        // exist for that spelling to lead to the same file.
        fs::create_directories(form.Dir / "sub");
        if (c.Setup) c.Setup(form.Dir);
        auto expand = [&](std::string s) {
            // Replaces one "@" at a time and searches again from the front until none is left, so
            // the folder's own path must not contain one. The expected errors go through here too,
            // as some name two paths.
            for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, form.Dir.string());
            return s;
        };
        std::vector<std::string> args;
        for (const std::string& a : c.Args) args.push_back(expand(a));
        // One loaded form per --save.
        for (const std::string& a : c.Args)
            if (a == "--save") args.push_back(form.Path);
        const std::string got = RunHostOn(args);
        if (c.Error.empty()) EXPECT_EQ(got, "");
        else EXPECT_EQ(got, "error: Cannot write " + expand(c.Error));
        EXPECT_FALSE(HasTemporaryFiles(form.Dir));
        // Runs after successful and refused saves alike, so each case also states what must be
        // left in the folder.
        c.Check(form.Dir);
    }
}

// A reference to another form's component is set whichever file comes
// first; one to a form that no file of the run holds is an error.
TEST(RunHost, ReferencesToFormsThatWereNeverLoadedAreErrors) {
    // StructureTree stands on the third line of this text, which is the ":3:" in the expected
    // errors; adding a line above it changes them.
    TTempForm refers(
        "object Refers: TForm\n  object Navigator: TVeskerNavigator\n    StructureTree = Other.Structure\n"
        "  end\nend\n",
        "refers.form");
    TTempForm other("object Other: TForm\n  object Structure: TStructureTree\n  end\nend\n", "other.form");
    // Both file orders must succeed, so a reference to another form can be judged unresolved only
    // after the last file is loaded. Design runs report the same error.
    const struct {
        std::vector<std::string> Files;
        std::string Error;
    } cases[] = {
        {{refers.Path},
         "error: " + refers.Path +
             ":3: Navigator.StructureTree = Other.Structure: no form or data module named Other was loaded"},
        {{refers.Path, other.Path}, ""},
        {{other.Path, refers.Path}, ""},
        {{"--design", refers.Path},
         "error: " + refers.Path +
             ":3: Navigator.StructureTree = Other.Structure: no form or data module named Other was loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Files.back());
        std::vector<std::string> args = {"--dump"};
        args.insert(args.end(), c.Files.begin(), c.Files.end());
        const std::string got = RunHostOn(args);
        // Output that begins with a state block shows that loading got through and the dump was
        // made.
        if (c.Error.empty()) EXPECT_EQ(got.rfind("state\n", 0), 0u) << got;
        else EXPECT_EQ(got, c.Error);
    }
}

TEST(RunHost, FormTextIsRecognisedByItsHeader) {
    // The keyword may follow a byte order mark and blanks, but a blank or tab must follow it:
    // "objects = 1" and a bare "object" do not count. Other text before the header, such as a
    // notes line, is not skipped.
    const struct {
        std::string_view Head;
        bool Form;
    } cases[] = {
        {"object Shop: TForm\n", true},
        {"\xEF\xBB\xBF\n  Object X: T", true},
        {"inherited Shop: TShopForm", true},
        {"inline\tFrame1: TFrame", true},
        {"objects = 1\n", false},
        {"object", false},
        {"SQLite format 3", false},
        {"# notes\nobject X: T", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(StartsAsFormText(c.Head), c.Form) << c.Head;
}

TEST(RunHost, DumpTextEscapes) {
    // Backslash, newline and tab get short escapes, and the other control characters here become
    // \x with two capital hex digits. The byte 7F and the two bytes of the accented letter pass
    // through unchanged.
    EXPECT_EQ(DumpText("a\\b\nc\td\x01\x1f\x7f\xc3\xa9"), "a\\\\b\\nc\\td\\x01\\x1F\x7f\xc3\xa9");
    // The length 1 keeps the zero byte; built from the bare literal, the string would be empty.
    EXPECT_EQ(DumpText(std::string("\0", 1)), "\\x00");
}

TEST(RunHost, ExpandOpensTheNodesOnThePathAndSelectsNothing) {
    // #9 is a tab, and the tabs before a caption give its level: b lies under a, c under b, and d
    // is a second root. Path 0.0 is therefore b, and expanding it must open a and b but not c or
    // d.
    TTempForm form("object Talk: TForm\n object T: TTalkingTree\n Items = ('a' #9'b' #9#9'c' 'd')\n end\nend\n");
    TRunOptions o;
    ASSERT_TRUE(ParseArguments({"--do", "expand:T:0.0", form.Path}, o));
    std::ostringstream out;
    TRunHost host(o, out);
    host.Run();
    auto* tree = dynamic_cast<TCustomTreeView*>(host.FindComponentByPath("T"));
    ASSERT_NE(tree, nullptr);
    TTreeNode* a = tree->Items().GetFirstNode();
    EXPECT_TRUE(a->Expanded());
    EXPECT_TRUE(a->GetFirstChild()->Expanded());
    EXPECT_FALSE(a->GetFirstChild()->GetFirstChild()->Expanded());
    EXPECT_FALSE(a->GetNextSibling()->Expanded());
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_EQ(out.str(), "");
    for (const char* bad : {"expand:T", "expand:T:none", "expand:T:0.x", "expand::0"}) {
        TRunOptions b;
        EXPECT_THROW(ParseArguments({"--do", bad, form.Path}, b), TUsageError) << bad;
    }
    TRunOptions missing;
    // Path 1.0 is well formed, so parsing accepts it; the run fails because 1 is d, which has no
    // children.
    ASSERT_TRUE(ParseArguments({"--do", "expand:T:1.0", form.Path}, missing));
    std::ostringstream none;
    try {
        TRunHost(missing, none).Run();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "expand:T:1.0: T has no node at path 1.0");
    }
}

TEST(RunHost, BatchOptionsDecideBetweenWindowsAndAnExit) {
    struct TCase {
        std::vector<std::string> Args;
        bool Windows, Renders;
    };
    // --dump, --save and --screenshot each turn a run into a batch run without windows, while --do
    // alone does not. Rendering is a separate question: a dialog:screenshot action asks for it
    // even without the --screenshot option.
    const std::vector<TCase> cases = {
        {{"f.form"}, true, false},
        {{"--do", "select:T:0", "f.form"}, true, false},
        {{"--dump", "f.form"}, false, false},
        {{"--save", "out.form", "f.form"}, false, false},
        {{"--screenshot", "shots/run", "f.form"}, false, true},
        {{"--screenshot=shots/run", "--dump", "f.form"}, false, true},
        {{"--design", "--dump", "--do", "verb:S:0", "--do", "dialog:screenshot:d.png", "f.form"}, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        TRunOptions o;
        ASSERT_TRUE(ParseArguments(c.Args, o));
        EXPECT_EQ(ShowsWindows(o), c.Windows);
        EXPECT_EQ(RendersScreenshots(o), c.Renders);
    }
    TRunOptions o;
    ASSERT_TRUE(ParseArguments({"--screenshot", "shots/run", "f.form"}, o));
    EXPECT_EQ(o.Screenshot, "shots/run");
    // The option's value is a prefix, to which a dash, the form's name and ".png" are added, so
    // several forms can share one value.
    EXPECT_EQ(ScreenshotPath(o.Screenshot, "Browser"), "shots/run-Browser.png");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--screenshot"},
             {"--screenshot=", "f.form"},
             {"--design", "--do", "verb:S:0", "--do", "dialog:screenshot:", "f.form"},
             {"--design", "--do", "verb:S:0", "--do", "dialog:screenshot", "f.form"}}) {
        TRunOptions b;
        EXPECT_THROW(ParseArguments(bad, b), TUsageError) << bad.back();
    }
}

TEST(RunHost, DialogScreenshotsNeedAWriter) {
    TTempForm form(kShopForm, "shop.form");
    // Without windows the action says so; with a writer it hands it the
    // open dialog and the file name.
    EXPECT_EQ(RunHostOn({"--design", "--do", "verb:Structure:0", "--do", "dialog:screenshot:d.png", form.Path}),
              "error: verb:Structure:0: dialog:screenshot:d.png: this run has no windows to render the dialog with");
    std::vector<std::string> shots;
    // The writer is a global setting and this one refers to the local shots, so the previous
    // writer is kept and must be put back before the test ends.
    TScreenshotWriter previous = SetScreenshotWriter(
        [&](TCustomForm& dialog, const std::string& file) { shots.push_back(dialog.Name() + " " + file); });
    // The rest of the action after "dialog:screenshot:" is the file name, with its slash and blank
    // intact.
    EXPECT_EQ(RunHostOn({"--design", "--do", "verb:Structure:0", "--do", "dialog:screenshot:shots/a b.png", form.Path}),
              "");
    SetScreenshotWriter(std::move(previous));
    EXPECT_EQ(shots, std::vector<std::string>{"DSTreeEditor shots/a b.png"});
}

// select: on the node already selected clicks it again: a parent-link
// navigator whose cursor went to a record without a node brings it back.
TEST(RunHost, SelectingTheSelectedNodeClicksItAgain) {
    // Boss links to ID: Ann is the root at path 0, Ben is her child at 0.0 and record 2, and
    // Orphan, record 3, names a boss 9 that does not exist and so has no node.
    TTempForm form(
        "object Org: TForm\n"
        " object People: TMemTable\n  Active = True\n"
        "  Data = ('ID: String, Name: String, Boss: String' '\"1\", \"Ann\", \"\"' '\"2\", \"Ben\", \"1\"'"
        " '\"3\", \"Orphan\", \"9\"')\n end\n"
        " object PeopleSource: TDataSource\n  DataSet = People\n end\n"
        " object Chart: TBrennikNavigator\n  Active = True\n  FieldID = 'ID'\n  FieldShow = 'Name'\n"
        "  FieldParent = 'Boss'\n  DataSource = PeopleSource\n end\n"
        "end\n");
    struct Case {
        std::vector<std::string> actions;
        int recNo;  // People afterwards
    };
    // In the first case the cursor goes to 2, then to 3, and the repeated select brings it back to
    // 2. The second leaves out that last step and stays at 3, which shows that the repeated click
    // did the work. The third repeats the click with the cursor already at 2.
    const std::vector<Case> cases = {
        {{"select:Chart:0.0", "goto:People:3", "select:Chart:0.0"}, 2},
        {{"select:Chart:0.0", "goto:People:3"}, 3},
        {{"select:Chart:0.0", "select:Chart:0.0"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.actions) args.insert(args.end(), {"--do", a});
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back(form.Path);
        TRunOptions o;
        ASSERT_TRUE(ParseArguments(args, o));
        std::ostringstream out;
        // A named host this time: the dataset is looked up in its forms after the run, so the host
        // has to outlive the check.
        TRunHost host(o, out);
        host.Run();
        auto* people = dynamic_cast<TDataSet*>(host.FindComponentByPath("People"));
        ASSERT_NE(people, nullptr);
        EXPECT_EQ(people->RecNo(), c.recNo);
    }
}
