#include "RunHost.h"

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vcl;
using namespace vesker;

namespace {

// A tree view that shows a message when it is double-clicked.
class TTalkingTree : public TTreeView {
    VCL_DECLARE_CLASS(TTalkingTree)
public:
    explicit TTalkingTree(TComponent* owner) : TTreeView(owner) {}
    void DblClick() override {
        TTreeView::DblClick();
        ShowMessage("clicked\t" + (GetSelection() ? GetSelection()->Text() : std::string("nothing")));
    }
};

const TClassInfo& TTalkingTree::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTalkingTree, TTreeView>("TTalkingTree");
    return info;
}

TClassRegistrar gRegistrar({&TTalkingTree::StaticClass()});

// A form file in a fresh folder, removed with the object.
struct TTempForm {
    explicit TTempForm(const std::string& text) {
        Dir = std::filesystem::temp_directory_path() /
              ("runhost_test_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(Dir);
        Path = (Dir / "talk.form").string();
        std::ofstream(Path) << text;
    }
    ~TTempForm() { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    std::string Path;
};

} // namespace

TEST(RunHost, PrintsMessagesWhenTheyAreShown) {
    TTempForm form("object Talk: TForm\n object T: TTalkingTree\n Items = ('a' 'b')\n end\nend\n");
    TRunOptions o;
    ASSERT_TRUE(ParseArguments({"--dump", "--do", "dblclick:T", "--do=select:T:1", "--do", "dblclick:Talk.T",
                                form.Path},
                               o));
    std::ostringstream out;
    {
        TRunHost host(o, out);
        host.Run();
        EXPECT_EQ(Screen().GetFormCount(), 1);
    }
    EXPECT_EQ(Screen().GetFormCount(), 0);
    EXPECT_EQ(out.str(), "state\ntree T count=2 selected=none\n  a\n  b\n"
                         "message clicked\\tnothing\n"
                         "state dblclick:T\ntree T count=2 selected=none\n  a\n  b\n"
                         "state select:T:1\ntree T count=2 selected=1\n  a\n  b\n"
                         "message clicked\\tb\n"
                         "state dblclick:Talk.T\ntree T count=2 selected=1\n  a\n  b\n");
    // Without --dump the message service is left alone.
    TMessageRecorder recorder;
    TRunOptions quiet;
    ASSERT_TRUE(ParseArguments({"--do", "dblclick:T", form.Path}, quiet));
    std::ostringstream none;
    TRunHost(quiet, none).Run();
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(recorder.Messages(), std::vector<std::string>{"clicked\tnothing"});
}

TEST(RunHost, ActionErrorsNameTheAction) {
    TTempForm form("object Talk: TForm\n object T: TTalkingTree\n end\nend\n");
    struct TCase {
        std::string Action, Message;
    };
    const std::vector<TCase> cases = {
        {"select:Nope:0", "select:Nope:0: No component named Nope"},
        {"select:Talk:0", "select:Talk:0: Talk is a TForm, not a tree view"},
        {"goto:T:1", "goto:T:1: T is a TTalkingTree, not a dataset"},
        {"set:T.Widht=3", "set:T.Widht=3: Unknown property Widht of T (TTalkingTree)"},
        {"set:T.Width='x'", "set:T.Width='x': T: Property Width needs an integer, not a string"},
        {"set:Nobody.Width=3", "set:Nobody.Width=3: No component for Nobody.Width"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        TRunOptions o;
        ASSERT_TRUE(ParseArguments({"--do", c.Action, form.Path}, o));
        std::ostringstream out;
        try {
            TRunHost(o, out).Run();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        EXPECT_EQ(Screen().GetFormCount(), 0);
    }
}

TEST(RunHost, WrongArgumentsAreUsageErrors) {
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
        {"--design=yes", "f.form"},
    };
    for (const auto& args : bad) {
        TRunOptions o;
        EXPECT_THROW(ParseArguments(args, o), TUsageError) << (args.empty() ? "" : args[0]);
    }
    TRunOptions o;
    EXPECT_FALSE(ParseArguments({"--help"}, o));
    ASSERT_TRUE(ParseArguments({"--design", "a.form", "--", "--b.form"}, o));
    EXPECT_TRUE(o.Designing);
    EXPECT_EQ(o.Files, (std::vector<std::string>{"a.form", "--b.form"}));
}

TEST(RunHost, DumpTextEscapes) {
    EXPECT_EQ(DumpText("a\\b\nc\td\x01\x1f\x7f\xc3\xa9"), "a\\\\b\\nc\\td\\x01\\x1F\x7f\xc3\xa9");
    EXPECT_EQ(DumpText(std::string("\0", 1)), "\\x00");
}
