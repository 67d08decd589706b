#include "Filer.h"

#include "Controls.h"
#include "Forms.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <unordered_map>

namespace vcl {

namespace {

// Deeper nesting of objects or collections is refused: real forms stay far
// below it, and it bounds the reader's recursion.
constexpr int kMaxDepth = 64;
// Sort keys of custom data blocks start here, after every published property.
constexpr int kCustomBase = INT_MAX / 2;

// ------------------------------------------------------------ the text ---

struct TPropText;

struct TItemText {
    int Line = 0;
    std::vector<TPropText> Props;
};

struct TValueText {
    enum TKind { vkInteger, vkFloat, vkString, vkIdent, vkSet, vkList, vkCollection };
    TKind Kind = vkInteger;
    int Line = 0;
    std::int64_t Int = 0;
    double Flt = 0;
    std::string Str;                   // a string's bytes, or an identifier (dotted)
    std::vector<std::string> Members;  // a set
    std::vector<TValueText> Items;     // a list
    std::vector<TItemText> Coll;       // a collection
};

struct TPropText {
    std::string Name;
    int Line = 0;
    TValueText Value;
};

struct TObjectText {
    std::string Name, ClassName;
    int Line = 0;
    std::vector<TPropText> Props;
    std::vector<TObjectText> Children;
};

const char* KindText(TValueText::TKind k) {
    switch (k) {
        case TValueText::vkInteger: return "an integer";
        case TValueText::vkFloat: return "a float";
        case TValueText::vkString: return "a string";
        case TValueText::vkIdent: return "an identifier";
        case TValueText::vkSet: return "a set";
        case TValueText::vkList: return "a list";
        case TValueText::vkCollection: return "a collection";
    }
    return "a value";
}

// -------------------------------------------------------------- lexer ---

enum class TTok { End, Ident, Integer, Float, String, Symbol };

struct TToken {
    TTok Kind = TTok::End;
    std::string Text;  // identifier, string bytes, or the number as written
    std::int64_t Int = 0;
    double Flt = 0;
    char Sym = 0;
    int Line = 1;
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class TParser {
public:
    TParser(std::string_view text, const std::string& file) : S(text), File(file) {
        if (S.substr(0, 3) == "\xEF\xBB\xBF") P = 3;  // a UTF-8 byte-order mark
    }

    TObjectText ParseFile() {
        TToken t = Next();
        if (t.Kind == TTok::End) Fail("The text is empty: expected object", t.Line);
        if (!IsWord(t, "object")) Fail("Expected object, found " + Describe(t), t.Line);
        TObjectText root = ParseObject(t.Line, 1);
        TToken after = Next();
        if (after.Kind != TTok::End) Fail("Text after the end of the root object: " + Describe(after), after.Line);
        return root;
    }

    // One or more objects, one after the other (clipboard text).
    std::vector<TObjectText> ParseObjects() {
        std::vector<TObjectText> out;
        for (;;) {
            TToken t = Next();
            if (t.Kind == TTok::End) {
                if (out.empty()) Fail("The text is empty: expected object", t.Line);
                return out;
            }
            if (!IsWord(t, "object")) Fail("Expected object, found " + Describe(t), t.Line);
            out.push_back(ParseObject(t.Line, 1));
        }
    }

    TValueText ParseSingleValue() {
        TValueText v = ParseValue(1, true);
        TToken after = Next();
        if (after.Kind != TTok::End) Fail("Text after the value: " + Describe(after), after.Line);
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& message, int line) const { throw EReadError(message, File, line); }

    static bool IsWord(const TToken& t, std::string_view w) { return t.Kind == TTok::Ident && SameText(t.Text, w); }
    static bool IsSym(const TToken& t, char c) { return t.Kind == TTok::Symbol && t.Sym == c; }

    static std::string Describe(const TToken& t) {
        switch (t.Kind) {
            case TTok::End: return "the end of the text";
            case TTok::Ident: return "'" + (t.Text.size() > 40 ? t.Text.substr(0, 40) + "..." : t.Text) + "'";
            case TTok::Integer:
            case TTok::Float: return "the number " + t.Text;
            case TTok::String: return "a string";
            case TTok::Symbol: return std::string("'") + t.Sym + "'";
        }
        return "?";
    }

    const TToken& Peek() {
        if (!FHave) {
            FCur = Lex();
            FHave = true;
        }
        return FCur;
    }
    TToken Next() {
        Peek();
        FHave = false;
        return std::move(FCur);
    }

    // Spaces, tabs and line ends separate tokens; any other byte outside a
    // string that no token starts with is an error.
    void SkipBlanks() {
        while (P < S.size()) {
            char c = S[P];
            if (c == '\n') ++Line;
            else if (c != ' ' && c != '\t' && c != '\r') return;
            ++P;
        }
    }

    [[noreturn]] void BadByte(unsigned char c) const {
        if (c >= 33 && c < 127) Fail(std::string("Unexpected character '") + static_cast<char>(c) + "'", Line);
        Fail("Unexpected byte #" + std::to_string(c) + ": the text is not a form", Line);
    }

    TToken Lex() {
        SkipBlanks();
        TToken t;
        t.Line = Line;
        if (P >= S.size()) return t;
        char c = S[P];
        if (IsAlpha(c)) {
            std::size_t b = P;
            while (P < S.size() && (IsAlpha(S[P]) || IsDigit(S[P]))) ++P;
            t.Kind = TTok::Ident;
            t.Text = std::string(S.substr(b, P - b));
            return t;
        }
        if (IsDigit(c) || ((c == '-' || c == '+') && P + 1 < S.size() && (IsDigit(S[P + 1]) || S[P + 1] == '$')))
            return LexNumber(t);
        if (c == '$') return LexNumber(t);
        if (c == '\'' || c == '#') return LexString(t);
        switch (c) {
            case '=': case ':': case '.': case ',': case '[': case ']': case '(': case ')': case '<': case '>':
                ++P;
                t.Kind = TTok::Symbol;
                t.Sym = c;
                return t;
            default: BadByte(static_cast<unsigned char>(c));
        }
    }

    TToken LexNumber(TToken& t) {
        std::size_t b = P;
        bool negative = false;
        if (S[P] == '-' || S[P] == '+') negative = S[P++] == '-';
        if (P < S.size() && S[P] == '$') {
            ++P;
            std::size_t d = P;
            while (P < S.size() && IsHex(S[P])) ++P;
            t.Text = std::string(S.substr(b, P - b));
            if (d == P) Fail("Expected hexadecimal digits after $", Line);
            if (P < S.size() && (IsAlpha(S[P]) || IsDigit(S[P]))) Fail("Bad number " + t.Text + S[P], Line);
            std::uint64_t u = 0;
            auto r = std::from_chars(S.data() + d, S.data() + P, u, 16);
            if (r.ec != std::errc() || u > static_cast<std::uint64_t>(INT64_MAX))
                Fail("Number " + t.Text + " is out of range", Line);
            t.Kind = TTok::Integer;
            t.Int = negative ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u);
            return t;
        }
        std::size_t digits = P;
        while (P < S.size() && IsDigit(S[P])) ++P;
        bool isFloat = false;
        if (P + 1 < S.size() && S[P] == '.' && IsDigit(S[P + 1])) {
            isFloat = true;
            ++P;
            while (P < S.size() && IsDigit(S[P])) ++P;
        }
        if (P < S.size() && (S[P] == 'e' || S[P] == 'E')) {
            std::size_t e = P + 1;
            if (e < S.size() && (S[e] == '+' || S[e] == '-')) ++e;
            if (e < S.size() && IsDigit(S[e])) {
                isFloat = true;
                P = e;
                while (P < S.size() && IsDigit(S[P])) ++P;
            }
        }
        t.Text = std::string(S.substr(b, P - b));
        if (P < S.size() && (IsAlpha(S[P]) || IsDigit(S[P]))) Fail("Bad number " + t.Text + S[P], Line);
        // from_chars takes no leading '+'.
        const char* first = S.data() + (S[b] == '+' ? b + 1 : b);
        const char* last = S.data() + P;
        if (isFloat) {
            double d = 0;
            auto r = std::from_chars(first, last, d);
            if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d))
                Fail("Number " + t.Text + " is out of range", Line);
            t.Kind = TTok::Float;
            t.Flt = d;
        } else {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec != std::errc() || r.ptr != last || digits == P) Fail("Number " + t.Text + " is out of range", Line);
            t.Kind = TTok::Integer;
            t.Int = i;
        }
        return t;
    }

    // A string is one or more pieces: a quoted run ('It''s') or a byte code
    // (#10, #$0A). Pieces written next to each other, or joined by '+' (across
    // line ends too), make one string.
    TToken LexString(TToken& t) {
        t.Kind = TTok::String;
        for (;;) {
            if (S[P] == '\'') {
                int startLine = Line;
                ++P;
                for (;;) {
                    if (P >= S.size() || S[P] == '\n' || S[P] == '\r')
                        Fail("Unterminated string: a string must end on the line it starts", startLine);
                    char c = S[P++];
                    if (c == '\'') {
                        if (P < S.size() && S[P] == '\'') {
                            t.Text += '\'';
                            ++P;
                            continue;
                        }
                        break;
                    }
                    auto u = static_cast<unsigned char>(c);
                    if ((u < 32 && c != '\t') || u == 127)
                        Fail("Byte #" + std::to_string(u) + " inside a string: write it as #" + std::to_string(u),
                             Line);
                    t.Text += c;
                }
            } else {  // '#'
                ++P;
                std::size_t b = P;
                int base = 10;
                if (P < S.size() && S[P] == '$') {
                    base = 16;
                    b = ++P;
                    while (P < S.size() && IsHex(S[P])) ++P;
                } else {
                    while (P < S.size() && IsDigit(S[P])) ++P;
                }
                if (b == P) Fail("Expected a byte code after #", Line);
                unsigned v = 0;
                auto r = std::from_chars(S.data() + b, S.data() + P, v, base);
                if (r.ec != std::errc() || v > 255)
                    Fail("Byte code #" + std::string(S.substr(b, P - b)) + " is out of range (0 to 255)", Line);
                t.Text += static_cast<char>(v);
            }
            if (P < S.size() && (S[P] == '\'' || S[P] == '#')) continue;
            // A '+' joins the next piece, possibly on a later line.
            std::size_t savedP = P;
            int savedLine = Line;
            SkipBlanks();
            if (P < S.size() && S[P] == '+') {
                ++P;
                SkipBlanks();
                if (P < S.size() && (S[P] == '\'' || S[P] == '#')) continue;
                Fail("Expected a string after +", Line);
            }
            P = savedP;
            Line = savedLine;
            return t;
        }
    }

    TToken ExpectIdent(const char* what) {
        TToken t = Next();
        if (t.Kind != TTok::Ident) Fail(std::string("Expected ") + what + ", found " + Describe(t), t.Line);
        return t;
    }

    // An identifier that is not one of the words of the format.
    TToken ExpectName(const char* what) {
        TToken t = Next();
        if (t.Kind != TTok::Ident || IsWord(t, "object") || IsWord(t, "end"))
            Fail(std::string("Expected ") + what + ", found " + Describe(t), t.Line);
        return t;
    }

    void ExpectSym(char c) {
        TToken t = Next();
        if (!IsSym(t, c)) Fail(std::string("Expected '") + c + "', found " + Describe(t), t.Line);
    }

    void CheckDepth(int depth, int line) const {
        if (depth > kMaxDepth)
            Fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels", line);
    }

    // After 'object': [Name ':'] Class, then properties and objects up to 'end'.
    TObjectText ParseObject(int line, int depth) {
        CheckDepth(depth, line);
        TObjectText obj;
        obj.Line = line;
        TToken first = ExpectName("a component name or class");
        if (IsSym(Peek(), ':')) {
            Next();
            obj.Name = first.Text;
            obj.ClassName = ExpectName("a class name").Text;
        } else {
            obj.ClassName = first.Text;
        }
        for (;;) {
            const TToken& t = Peek();
            if (t.Kind == TTok::End)
                Fail("Unexpected end of the text: object " + (obj.Name.empty() ? obj.ClassName : obj.Name) +
                         " (line " + std::to_string(line) + ") is not closed by end",
                     t.Line);
            if (IsWord(t, "end")) {
                Next();
                return obj;
            }
            if (IsWord(t, "object")) {
                int l = Next().Line;
                obj.Children.push_back(ParseObject(l, depth + 1));
                continue;
            }
            if (t.Kind != TTok::Ident) Fail("Expected a property, object or end, found " + Describe(t), t.Line);
            obj.Props.push_back(ParseProp(depth));
        }
    }

    TPropText ParseProp(int depth) {
        TPropText p;
        TToken name = Next();
        p.Line = name.Line;
        p.Name = name.Text;
        while (IsSym(Peek(), '.')) {
            Next();
            p.Name += '.' + ExpectIdent("a property name after '.'").Text;
        }
        ExpectSym('=');
        p.Value = ParseValue(depth, true);
        return p;
    }

    TValueText ParseValue(int depth, bool compound) {
        TToken t = Next();
        TValueText v;
        v.Line = t.Line;
        switch (t.Kind) {
            case TTok::Integer:
                v.Kind = TValueText::vkInteger;
                v.Int = t.Int;
                return v;
            case TTok::Float:
                v.Kind = TValueText::vkFloat;
                v.Flt = t.Flt;
                return v;
            case TTok::String:
                v.Kind = TValueText::vkString;
                v.Str = std::move(t.Text);
                return v;
            case TTok::Ident:
                v.Kind = TValueText::vkIdent;
                v.Str = std::move(t.Text);
                while (IsSym(Peek(), '.')) {
                    Next();
                    v.Str += '.' + ExpectIdent("a name after '.'").Text;
                }
                return v;
            case TTok::End: Fail("Unexpected end of the text: expected a value", t.Line);
            case TTok::Symbol: break;
        }
        if (t.Sym == '[') {
            v.Kind = TValueText::vkSet;
            if (IsSym(Peek(), ']')) {
                Next();
                return v;
            }
            for (;;) {
                v.Members.push_back(ExpectIdent("a set member").Text);
                TToken s = Next();
                if (IsSym(s, ']')) return v;
                if (!IsSym(s, ',')) Fail("Expected ',' or ']' in a set, found " + Describe(s), s.Line);
            }
        }
        if (t.Sym == '(' && compound) {
            v.Kind = TValueText::vkList;
            for (;;) {
                const TToken& n = Peek();
                if (IsSym(n, ')')) {
                    Next();
                    return v;
                }
                if (n.Kind == TTok::End)
                    Fail("Unexpected end of the text: the list of line " + std::to_string(v.Line) +
                             " is not closed by ')'",
                         n.Line);
                v.Items.push_back(ParseValue(depth + 1, false));
            }
        }
        if (t.Sym == '<' && compound) {
            v.Kind = TValueText::vkCollection;
            CheckDepth(depth + 1, t.Line);
            for (;;) {
                TToken n = Next();
                if (IsSym(n, '>')) return v;
                if (n.Kind == TTok::End)
                    Fail("Unexpected end of the text: the collection of line " + std::to_string(v.Line) +
                             " is not closed by '>'",
                         n.Line);
                if (!IsWord(n, "item")) Fail("Expected item or '>' in a collection, found " + Describe(n), n.Line);
                TItemText item;
                item.Line = n.Line;
                for (;;) {
                    const TToken& p = Peek();
                    if (IsWord(p, "end")) {
                        Next();
                        break;
                    }
                    if (p.Kind == TTok::End)
                        Fail("Unexpected end of the text: the item of line " + std::to_string(item.Line) +
                                 " is not closed by end",
                             p.Line);
                    if (p.Kind != TTok::Ident) Fail("Expected a property or end, found " + Describe(p), p.Line);
                    item.Props.push_back(ParseProp(depth + 1));
                }
                v.Coll.push_back(std::move(item));
            }
        }
        if (!compound && (t.Sym == '(' || t.Sym == '<'))
            Fail("A list holds only plain values, not lists or collections", t.Line);
        Fail("Expected a value, found " + Describe(t), t.Line);
    }

    std::string_view S;
    std::size_t P = 0;
    int Line = 1;
    const std::string& File;
    TToken FCur;
    bool FHave = false;
};

// ----------------------------------------------------- shared helpers ---

const TPropInfo* NameProp() {
    static const TPropInfo* p = TComponent::StaticClass().FindProp("Name");
    return p;
}

// Custom data blocks of a class, base class first, each in declaration order.
std::vector<const TCustomDataInfo*> AllCustomData(const TClassInfo& cls) {
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = &cls; c; c = c->Parent) chain.push_back(c);
    std::vector<const TCustomDataInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const TCustomDataInfo& d : (*it)->CustomData) out.push_back(&d);
    return out;
}

// The forms and data modules that exist, found by name (letter case ignored).
TComponent* FindRoot(std::string_view name, const TComponent* except) {
    if (name.empty()) return nullptr;
    for (TCustomForm* f : Screen().Forms())
        if (f != except && SameText(f->Name(), name)) return f;
    for (TDataModule* d : Screen().DataModules())
        if (d != except && SameText(d->Name(), name)) return d;
    return nullptr;
}

// A component that is not a control keeps a design position, stored as the
// lines Left and Top unless its class publishes properties of those names.
// 1 = Left, 2 = Top, 0 = not a design position line.
int DesignPositionLine(const TObject& obj, std::string_view name) {
    if (!dynamic_cast<const TComponent*>(&obj) || dynamic_cast<const TControl*>(&obj)) return 0;
    if (obj.ClassType().FindProp(name)) return 0;
    if (SameText(name, "Left")) return 1;
    if (SameText(name, "Top")) return 2;
    return 0;
}

std::string Describe(const TObject& obj) {
    if (auto* c = dynamic_cast<const TComponent*>(&obj)) {
        if (!c->Name().empty()) return c->Name();
    }
    return obj.ClassName();
}

std::vector<std::string> SplitDots(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t b = 0;
    for (;;) {
        std::size_t d = s.find('.', b);
        parts.emplace_back(s.substr(b, d == std::string_view::npos ? std::string_view::npos : d - b));
        if (d == std::string_view::npos) return parts;
        b = d + 1;
    }
}

// An error raised by a component while a text is read: one that names its own
// file (a form resource the component read) passes on as it stands; any other
// is placed at a line of the text being read, with its reason.
bool HasOwnFile(const std::exception& e) {
    auto* r = dynamic_cast<const EReadError*>(&e);
    return r && !r->File().empty();
}

std::string ReasonOf(const std::exception& e) {
    if (auto* r = dynamic_cast<const EReadError*>(&e)) return r->Reason();
    return e.what();
}

// A reference to another root's component that waits for that root.
struct TGlobalFixup {
    TGuard<TObject> Target;
    const TPropInfo* Prop = nullptr;
    std::string RootName, CompName;
    std::string File;
    int Line = 0;
};

std::vector<TGlobalFixup>& GlobalFixups() {
    static std::vector<TGlobalFixup> list;
    return list;
}

void PruneGlobalFixups() {
    auto& g = GlobalFixups();
    g.erase(std::remove_if(g.begin(), g.end(), [](const TGlobalFixup& f) { return !f.Target; }), g.end());
}

std::vector<std::string>& FolderStack() {
    static std::vector<std::string> stack;
    return stack;
}

class TFolderScope {
public:
    explicit TFolderScope(std::string folder) { FolderStack().push_back(std::move(folder)); }
    ~TFolderScope() { FolderStack().pop_back(); }
    TFolderScope(const TFolderScope&) = delete;
    TFolderScope& operator=(const TFolderScope&) = delete;
};

std::string FolderOf(const TReadOptions& o) {
    if (!o.BaseDir.empty()) return o.BaseDir;
    if (o.FileName.empty()) return {};
    return std::filesystem::path(o.FileName).parent_path().string();
}

// ------------------------------------------------------------- reader ---

class TFormReader {
public:
    TFormReader(TComponent& root, const TReadOptions& options) : Root(root), Opts(options) {}

    // Immediate mode: every reference must resolve at once (no pending ones).
    bool Immediate = false;

    // Reads objects into the root beside its components (a paste): names the
    // root bears get fresh ones, references among the objects follow them,
    // others are set when the root (or the named root) has the component and
    // left empty when not. Top-level controls get `parent`. Returns the
    // top-level components made; Loaded runs for what was read, not the root.
    std::vector<TComponent*> ReadInto(std::vector<TObjectText>& objects, TComponent& parent) {
        Pasting = true;
        Created.push_back({TGuard<TComponent>(&Root), 0});
        std::vector<std::string> used;
        for (TObjectText& o : objects) RenameClashes(o, used);
        std::vector<TGuard<TComponent>> top;
        for (const TObjectText& o : objects) {
            const std::size_t before = Created.size();
            ReadComponent(o, parent);
            top.emplace_back(Created[before].Comp);
        }
        ResolveLocal();
        for (std::size_t i = 1; i < Created.size(); ++i) {
            TComponent* c = Created[i].Comp.get();
            if (!c) continue;
            try {
                c->Loaded();
            } catch (const std::exception& e) {
                if (HasOwnFile(e)) throw;
                Fail(ReasonOf(e), Created[i].Line);
            }
        }
        for (std::size_t i = 1; i < Created.size(); ++i)
            if (TComponent* c = Created[i].Comp.get()) c->SetLoadingState(false, false);
        std::vector<TComponent*> out;
        for (auto& g : top)
            if (g) out.push_back(g.get());
        return out;
    }

    // Reads the root's properties and components, sets the references, runs
    // Loaded and clears the states. Leaves the clean-up on error to the caller.
    void Read(const TObjectText& text) {
        TextRootName = text.Name;
        Created.push_back({TGuard<TComponent>(&Root), text.Line});
        Root.SetLoadingState(true, true);
        if (Opts.Designing) Root.SetDesigning(true);
        if (!text.Name.empty()) {
            try {
                Root.SetName(UniqueRootName(text.Name));
            } catch (const std::exception& e) {
                Fail(e.what(), text.Line);
            }
        }
        AssignLines(Root, text.Props);
        ReadChildren(text, Root);
        ResolveLocal();
        ResolveGlobalToRoot();
        for (std::size_t i = 0; i < Created.size(); ++i) {
            TComponent* c = Created[i].Comp.get();
            if (!c) continue;
            try {
                c->Loaded();
            } catch (const std::exception& e) {
                if (HasOwnFile(e)) throw;
                Fail(ReasonOf(e), Created[i].Line);
            }
        }
        for (auto& c : Created)
            if (c.Comp) c.Comp->SetLoadingState(false, false);
    }

    // After a successful read: the references to roots that do not exist yet
    // wait in the global list.
    void Commit() {
        PruneGlobalFixups();
        for (auto& f : PendingGlobal)
            if (f.Target) GlobalFixups().push_back(std::move(f));
        PendingGlobal.clear();
    }

    // After a failed read into an existing root: destroys what the reading
    // made, newest first, and empties the fields it set.
    void Undo() noexcept {
        for (std::size_t i = Created.size(); i-- > 1;)
            if (TComponent* c = Created[i].Comp.get()) c->Free();
        for (const TFieldInfo* f : FieldsSet) {
            try {
                f->Set(Root, nullptr);
            } catch (...) {
            }
        }
        Root.SetLoadingState(false, false);
    }

    // Assigns property lines to an object: all of them resolved first (in the
    // text's order, so the first bad name is the one reported), then assigned
    // in declaration order.
    void AssignLines(TObject& obj, const std::vector<TPropText>& lines) {
        std::vector<TResolved> resolved;
        resolved.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) resolved.push_back(Resolve(obj, lines[i], static_cast<int>(i)));
        std::stable_sort(resolved.begin(), resolved.end(),
                         [](const TResolved& a, const TResolved& b) { return a.Key < b.Key; });
        for (const TResolved& r : resolved) AssignOne(r);
    }

private:
    struct TCreated {
        TGuard<TComponent> Comp;
        int Line = 0;
    };
    struct TLocalFixup {
        TGuard<TObject> Target;
        const TPropInfo* Prop = nullptr;
        std::string Ref;
        std::string Holder;
        int Line = 0;
    };
    struct TResolved {
        TObject* Target = nullptr;
        const TPropInfo* Prop = nullptr;
        const TCustomDataInfo* Custom = nullptr;
        int DesignPosition = 0;  // DesignPositionLine
        std::vector<int> Key;
        const TPropText* Text = nullptr;
        std::string Holder;  // for messages
    };

    bool Pasting = false;
    std::unordered_map<std::string, std::string> Renamed;  // text name, lower case -> new name

    // Gives an object (and the objects inside it) a name free in the root
    // and among `used`: the name without its trailing digits and the
    // smallest free number.
    void RenameClashes(TObjectText& o, std::vector<std::string>& used) {
        if (!o.Name.empty()) {
            auto taken = [&](const std::string& n) {
                if (Root.FindComponent(n) || SameText(n, Root.Name())) return true;
                for (const std::string& u : used)
                    if (SameText(u, n)) return true;
                return false;
            };
            std::string name = o.Name;
            if (taken(name)) {
                std::string base = name;
                while (!base.empty() && IsDigit(base.back())) base.pop_back();
                if (base.empty()) base = "Component";
                for (int i = 1;; ++i)
                    if (!taken(name = base + std::to_string(i))) break;
            }
            Renamed[LowerCase(o.Name)] = name;
            used.push_back(name);
            o.Name = name;
        }
        for (TObjectText& child : o.Children) RenameClashes(child, used);
    }

    [[noreturn]] void Fail(const std::string& message, int line) const {
        throw EReadError(message, Opts.FileName, line);
    }

    std::string UniqueRootName(const std::string& base) const {
        auto taken = [&](const std::string& n) {
            if (FindRoot(n, &Root)) return true;
            TComponent* owner = Root.Owner();
            TComponent* other = owner ? owner->FindComponent(n) : nullptr;
            return other && other != &Root;
        };
        if (!taken(base)) return base;
        for (int i = 1;; ++i) {
            std::string n = base + "_" + std::to_string(i);
            if (!taken(n)) return n;
        }
    }

    // A class's published properties in declaration order, computed once.
    const std::vector<const TPropInfo*>& PropsOf(const TClassInfo& cls) {
        auto it = FProps.find(&cls);
        if (it == FProps.end()) it = FProps.emplace(&cls, cls.AllProps()).first;
        return it->second;
    }

    bool IsRootName(std::string_view n) const {
        return !n.empty() && (SameText(n, Root.Name()) || SameText(n, TextRootName));
    }

    TComponent* Lookup(std::string_view name) const {
        if (IsRootName(name)) return &Root;
        if (Pasting)
            if (auto it = Renamed.find(LowerCase(name)); it != Renamed.end()) return Root.FindComponent(it->second);
        return Root.FindComponent(name);
    }

    TResolved Resolve(TObject& obj, const TPropText& line, int fileIndex) {
        TResolved r;
        r.Text = &line;
        r.Holder = Describe(obj);
        TObject* cur = &obj;
        std::string_view rest = line.Name;
        for (;;) {
            const TClassInfo& cls = cur->ClassType();
            if (const TCustomDataInfo* cd = cls.FindCustomData(rest)) {
                auto all = AllCustomData(cls);
                int idx = static_cast<int>(std::find(all.begin(), all.end(), cd) - all.begin());
                r.Key.push_back(kCustomBase + idx);
                r.Key.push_back(fileIndex);
                r.Target = cur;
                r.Custom = cd;
                return r;
            }
            std::size_t dot = rest.find('.');
            std::string_view seg = rest.substr(0, dot);
            const auto& props = PropsOf(cls);
            auto it = std::find_if(props.begin(), props.end(),
                                   [&](const TPropInfo* p) { return SameText(p->Name, seg); });
            if (it == props.end() && cur == &obj && dot == std::string_view::npos) {
                if (int pos = DesignPositionLine(obj, seg)) {
                    r.Key.push_back(kCustomBase - 3 + pos);
                    r.Key.push_back(fileIndex);
                    r.Target = cur;
                    r.DesignPosition = pos;
                    return r;
                }
            }
            if (it == props.end())
                Fail("Unknown property " + line.Name + " of " + r.Holder + " (" + obj.ClassName() + ")", line.Line);
            const TPropInfo* p = *it;
            r.Key.push_back(static_cast<int>(it - props.begin()));
            if (dot == std::string_view::npos) {
                if (p == NameProp() && cur == &obj && !Immediate)
                    Fail("The name of " + r.Holder + " is given in its object line, not as a property", line.Line);
                r.Target = cur;
                r.Prop = p;
                return r;
            }
            TPersistent* sub = (p->Kind == TTypeKind::Object && p->GetObject) ? p->GetObject(*cur) : nullptr;
            if (!sub)
                Fail("Property " + std::string(seg) + " of " + r.Holder + " has no properties of its own",
                     line.Line);
            cur = sub;
            rest = rest.substr(dot + 1);
        }
    }

    void Set(TObject& target, const TPropInfo& prop, const TValue& value, const std::string& holder, int line) {
        try {
            prop.Set(target, value);
        } catch (const std::exception& e) {
            if (HasOwnFile(e)) throw;
            Fail(holder + ": " + ReasonOf(e), line);
        }
    }

    void AssignOne(const TResolved& r) {
        const TValueText& v = r.Text->Value;
        const int line = r.Text->Line;
        const std::string what = r.Holder + "." + r.Text->Name;
        if (r.DesignPosition) {
            if (v.Kind != TValueText::vkInteger || !std::in_range<int>(v.Int))
                Fail(what + " needs an integer of " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
                         (v.Kind == TValueText::vkInteger ? ", not " + std::to_string(v.Int)
                                                          : ", not " + std::string(KindText(v.Kind))),
                     line);
            auto& c = static_cast<TComponent&>(*r.Target);
            if (r.DesignPosition == 1) c.SetDesignPosition(static_cast<int>(v.Int), c.DesignTop());
            else c.SetDesignPosition(c.DesignLeft(), static_cast<int>(v.Int));
            return;
        }
        if (r.Custom) {
            if (v.Kind != TValueText::vkList)
                Fail(what + " needs a list of strings, not " + KindText(v.Kind), line);
            std::vector<std::string> lines;
            lines.reserve(v.Items.size());
            for (const TValueText& item : v.Items) {
                if (item.Kind != TValueText::vkString)
                    Fail(what + " holds lines of text: " + KindText(item.Kind) + " is not one", item.Line);
                lines.push_back(item.Str);
            }
            try {
                r.Custom->Read(*r.Target, lines);
            } catch (const std::exception& e) {
                if (HasOwnFile(e)) throw;
                // A line the block names is a line of the list.
                int at = line;
                if (auto* re = dynamic_cast<const EReadError*>(&e);
                    re && re->Line() >= 1 && re->Line() <= static_cast<int>(v.Items.size()))
                    at = v.Items[static_cast<std::size_t>(re->Line() - 1)].Line;
                Fail(what + ": " + ReasonOf(e), at);
            }
            return;
        }
        const TPropInfo& p = *r.Prop;
        if (!p.Set && p.Kind != TTypeKind::Object) Fail("Property " + what + " cannot be written", line);
        switch (p.Kind) {
            case TTypeKind::Object: {
                TCollection* coll = p.GetObject ? dynamic_cast<TCollection*>(p.GetObject(*r.Target)) : nullptr;
                if (v.Kind == TValueText::vkCollection && coll) return ReadCollection(*coll, v, what);
                if (coll) Fail(what + " is a collection: it needs < item ... end >, not " + KindText(v.Kind), line);
                Fail(what + " is an object: give its properties as " + r.Text->Name + ".Name = value", line);
            }
            case TTypeKind::Class:
                if (v.Kind != TValueText::vkIdent)
                    Fail(what + " needs a component name, not " + std::string(KindText(v.Kind)), line);
                if (SameText(v.Str, "nil")) return Set(*r.Target, p, TComponentRef{}, r.Holder, line);
                return SetReference(*r.Target, p, v.Str, r.Holder, line);
            case TTypeKind::Method:
                if (v.Kind != TValueText::vkIdent || v.Str.find('.') != std::string::npos)
                    Fail(what + " needs the name of a handler of " + Describe(Root) + ", not " +
                             (v.Kind == TValueText::vkIdent ? v.Str : std::string(KindText(v.Kind))),
                         line);
                if (SameText(v.Str, "nil")) return Set(*r.Target, p, TMethodRef{}, r.Holder, line);
                return Set(*r.Target, p, TMethodRef{&Root, v.Str}, r.Holder, line);
            default: break;
        }
        TValue value;
        switch (v.Kind) {
            case TValueText::vkInteger: value = v.Int; break;
            case TValueText::vkFloat: value = v.Flt; break;
            case TValueText::vkString: value = v.Str; break;
            case TValueText::vkIdent:
                if (SameText(v.Str, "True")) value = true;
                else if (SameText(v.Str, "False")) value = false;
                else value = TIdent{v.Str};
                break;
            case TValueText::vkSet: value = TSetValue{v.Members}; break;
            case TValueText::vkList:
            case TValueText::vkCollection:
                Fail(what + " needs a single value, not " + std::string(KindText(v.Kind)), line);
        }
        Set(*r.Target, p, value, r.Holder, line);
    }

    void ReadCollection(TCollection& coll, const TValueText& v, const std::string& what) {
        try {
            coll.Clear();
        } catch (const std::exception& e) {
            Fail(what + ": " + e.what(), v.Line);
        }
        for (const TItemText& item : v.Coll) {
            TCollectionItem* obj = nullptr;
            try {
                obj = coll.Add();
            } catch (const std::exception& e) {
                Fail(what + ": " + e.what(), item.Line);
            }
            AssignLines(*obj, item.Props);
        }
    }

    void SetReference(TObject& target, const TPropInfo& p, const std::string& ref, const std::string& holder,
                      int line) {
        std::vector<std::string> parts = SplitDots(ref);
        if (parts.size() > 2) Fail(holder + "." + p.Name + ": " + ref + " is not a component reference", line);
        if (parts.size() == 2 && !IsRootName(parts[0])) {
            TComponent* other = FindRoot(parts[0], &Root);
            if (other) {
                TComponent* c = other->FindComponent(parts[1]);
                if (!c && Pasting) return;
                if (!c) Fail(holder + "." + p.Name + ": component " + ref + " not found", line);
                return Set(target, p, TComponentRef{c}, holder, line);
            }
            if (Immediate) Fail(holder + "." + p.Name + ": no form or data module named " + parts[0], line);
            if (Pasting) return;
            TGlobalFixup f;
            f.Target = &target;
            f.Prop = &p;
            f.RootName = parts[0];
            f.CompName = parts[1];
            f.File = Opts.FileName;
            f.Line = line;
            PendingGlobal.push_back(std::move(f));
            return;
        }
        const std::string& name = parts.back();
        if (TComponent* c = Lookup(name)) return Set(target, p, TComponentRef{c}, holder, line);
        if (Immediate) {
            if (TComponent* c = FindRoot(name, &Root)) return Set(target, p, TComponentRef{c}, holder, line);
            Fail(holder + "." + p.Name + ": component " + ref + " not found", line);
        }
        Local.push_back({TGuard<TObject>(&target), &p, name, holder, line});
    }

    void ReadChildren(const TObjectText& text, TComponent& container) {
        for (const TObjectText& child : text.Children) ReadComponent(child, container);
    }

    // The class a class choice names for this object: the one the component
    // its reference names offers.
    const TClassInfo* ChosenClass(const TObjectText& t, const TClassChoice& choice) {
        const std::string label = t.Name.empty() ? t.ClassName : t.Name;
        const auto prop = std::find_if(t.Props.begin(), t.Props.end(),
                                       [&](const TPropText& p) { return SameText(p.Name, choice.Property); });
        if (prop == t.Props.end() || prop->Value.Kind != TValueText::vkIdent)
            Fail(label + ": a " + t.ClassName + " takes its class from its " + choice.Property +
                     ", which the text does not name",
                 t.Line);
        TComponent* chooser = Lookup(prop->Value.Str);
        if (!chooser)
            Fail(label + ": a " + t.ClassName + " takes its class from its " + choice.Property + " " +
                     prop->Value.Str + ", which must be read before it",
                 prop->Line);
        const TClassInfo* cls = nullptr;
        try {
            cls = choice.Choose(*chooser);
        } catch (const std::exception& e) {
            Fail(label + ": " + ReasonOf(e), prop->Line);
        }
        if (!cls)
            Fail(label + ": " + chooser->DisplayName() + " (" + chooser->ClassName() + ") offers no class for a " +
                     t.ClassName,
                 prop->Line);
        return cls;
    }

    void ReadComponent(const TObjectText& t, TComponent& container) {
        const TClassInfo* cls = GetClass(t.ClassName);
        const TClassChoice* choice = cls ? nullptr : GetClassChoice(t.ClassName);
        if (choice) cls = ChosenClass(t, *choice);
        if (!cls) Fail("Class " + t.ClassName + " not found", t.Line);
        if (!cls->Create) Fail("Class " + t.ClassName + " cannot be created: it is abstract or not a component", t.Line);
        const std::string label = t.Name.empty() ? t.ClassName : t.Name;
        TComponent* c = nullptr;
        try {
            c = cls->Create(&Root);
        } catch (const std::exception& e) {
            if (HasOwnFile(e)) throw;
            Fail("Cannot create " + label + ": " + ReasonOf(e), t.Line);
        }
        Created.push_back({TGuard<TComponent>(c), t.Line});
        if (choice) c->SetStreamedClassName(t.ClassName);
        c->SetLoadingState(true, true);
        try {
            if (!t.Name.empty()) c->SetName(t.Name);
            if (const TFieldInfo* f = Root.ClassType().FindField(t.Name)) {
                f->Set(Root, c);
                FieldsSet.push_back(f);
            }
            if (auto* ctl = dynamic_cast<TControl*>(c))
                if (auto* parent = dynamic_cast<TWinControl*>(&container)) ctl->SetParent(parent);
        } catch (const std::exception& e) {
            Fail(e.what(), t.Line);
        }
        AssignLines(*c, t.Props);
        ReadChildren(t, *c);
    }

    void ResolveLocal() {
        for (const TLocalFixup& f : Local) {
            TObject* target = f.Target.get();
            if (!target) continue;
            TComponent* c = Lookup(f.Ref);
            if (!c) c = FindRoot(f.Ref, &Root);
            if (!c && Pasting) continue;
            if (!c) Fail(f.Holder + "." + f.Prop->Name + ": component " + f.Ref + " not found", f.Line);
            Set(*target, *f.Prop, TComponentRef{c}, f.Holder, f.Line);
        }
        Local.clear();
    }

    // References that roots read earlier hold to this one's components.
    void ResolveGlobalToRoot() {
        if (Root.Name().empty()) return;
        PruneGlobalFixups();
        auto& g = GlobalFixups();
        for (std::size_t i = 0; i < g.size();) {
            if (!SameText(g[i].RootName, Root.Name())) {
                ++i;
                continue;
            }
            TGlobalFixup f = std::move(g[i]);
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            TObject* target = f.Target.get();
            if (!target) continue;
            std::string what = Describe(*target) + "." + f.Prop->Name;
            TComponent* c = Root.FindComponent(f.CompName);
            if (!c) throw EReadError(what + ": component " + f.RootName + "." + f.CompName + " not found", f.File, f.Line);
            try {
                f.Prop->Set(*target, TComponentRef{c});
            } catch (const std::exception& e) {
                throw EReadError(what + ": " + e.what(), f.File, f.Line);
            }
        }
    }

    TComponent& Root;
    const TReadOptions& Opts;
    std::string TextRootName;
    std::vector<TCreated> Created;
    std::vector<TLocalFixup> Local;
    std::vector<TGlobalFixup> PendingGlobal;
    std::vector<const TFieldInfo*> FieldsSet;
    std::unordered_map<const TClassInfo*, std::vector<const TPropInfo*>> FProps;
};

// ------------------------------------------------------------- writer ---

bool Utf8Sequence(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    unsigned c = b(i);
    if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) return len = 2, true;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (cont(i + 1, lo, hi) && cont(i + 2)) return len = 3, true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) return len = 4, true;
    }
    return false;
}

std::string FloatText(double d, const std::string& what) {
    if (!std::isfinite(d)) throw EWriteError(what + ": a float that is not finite cannot be stored");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

class TFormWriter {
public:
    // values: only for ValueText, which needs no map of the objects.
    explicit TFormWriter(const TComponent& root, bool values = false) : Root(root) {
        if (!values)
            for (const TComponent* c : Root.Components()) Kids[ContainerOf(c)].push_back(c);
    }

    std::string Write() {
        WriteObject(Root, 0);
        return std::move(Out);
    }

    // Some of the root's components, each with the controls it holds, in the
    // root's order; one inside another chosen one is written inside it.
    std::string WriteSome(const std::vector<const TComponent*>& chosen) {
        auto isChosen = [&](const TComponent* c) {
            return std::find(chosen.begin(), chosen.end(), c) != chosen.end();
        };
        for (const TComponent* c : Root.Components()) {
            if (!isChosen(c)) continue;
            bool inside = false;
            for (const TComponent* up = ContainerOf(c); up && up != &Root; up = ContainerOf(up))
                if (isChosen(up)) inside = true;
            if (!inside) WriteObject(*c, 0);
        }
        return std::move(Out);
    }

    std::string ValueText(const TValue& v, const std::string& what) const {
        switch (v.index()) {
            case 1: return std::to_string(std::get<std::int64_t>(v));
            case 2: return FloatText(std::get<double>(v), what);
            case 3: return std::get<bool>(v) ? "True" : "False";
            case 4: return QuoteFormString(std::get<std::string>(v));
            case 5: return std::get<TIdent>(v).Name;
            case 6: {
                std::string s = "[";
                const auto& m = std::get<TSetValue>(v).Members;
                for (std::size_t i = 0; i < m.size(); ++i) s += (i ? ", " : "") + m[i];
                return s + "]";
            }
            case 7: return RefText(std::get<TComponentRef>(v).Component, what);
            case 8: {
                const std::string& n = std::get<TMethodRef>(v).Name;
                return n.empty() ? "nil" : n;
            }
        }
        return "nil";
    }

    // Properties of an object, then its custom data; nested objects' dotted.
    void WriteProps(const TObject& obj, const std::string& prefix, int indent, bool component) {
        const TClassInfo& cls = obj.ClassType();
        const std::string holder = Describe(obj);
        for (const TPropInfo* p : cls.AllProps()) {
            if (component && p == NameProp()) continue;
            const std::string name = prefix + p->Name;
            if (p->Kind == TTypeKind::Object) {
                TPersistent* sub = p->GetObject ? p->GetObject(const_cast<TObject&>(obj)) : nullptr;
                if (!sub) continue;
                if (auto* coll = dynamic_cast<TCollection*>(sub)) {
                    if (coll->Count() > 0) WriteCollection(*coll, name, indent);
                } else {
                    WriteProps(*sub, name + ".", indent, false);
                }
                continue;
            }
            if (!p->Get) continue;
            TValue v;
            try {
                v = p->Get(obj);
            } catch (const std::exception& e) {
                throw EWriteError("Cannot read property " + name + " of " + holder + ": " + e.what());
            }
            if (std::holds_alternative<std::monostate>(v)) continue;
            if (p->Default && v == *p->Default) continue;
            if (auto* r = std::get_if<TComponentRef>(&v); r && !r->Component) continue;
            if (auto* m = std::get_if<TMethodRef>(&v); m && m->Name.empty()) continue;
            Line(indent, name + " = " + ValueText(v, holder + "." + name));
        }
        if (component) {
            const auto& c = static_cast<const TComponent&>(obj);
            if (c.DesignLeft() != 0 && DesignPositionLine(obj, "Left"))
                Line(indent, "Left = " + std::to_string(c.DesignLeft()));
            if (c.DesignTop() != 0 && DesignPositionLine(obj, "Top"))
                Line(indent, "Top = " + std::to_string(c.DesignTop()));
        }
        for (const TCustomDataInfo* cd : AllCustomData(cls)) {
            if (!cd->Write) continue;
            std::optional<std::vector<std::string>> lines;
            try {
                lines = cd->Write(obj);
            } catch (const std::exception& e) {
                throw EWriteError("Cannot write " + prefix + cd->Name + " of " + holder + ": " + e.what());
            }
            if (!lines) continue;
            if (lines->empty()) {
                Line(indent, prefix + cd->Name + " = ()");
                continue;
            }
            Line(indent, prefix + cd->Name + " = (");
            for (std::size_t i = 0; i < lines->size(); ++i)
                Line(indent + 1, QuoteFormString((*lines)[i]) + (i + 1 == lines->size() ? ")" : ""));
        }
    }

private:
    const TComponent* ContainerOf(const TComponent* c) const {
        if (auto* ctl = dynamic_cast<const TControl*>(c)) {
            const TWinControl* p = ctl->Parent();
            if (p && (p == &Root || p->Owner() == &Root)) return p;
        }
        return &Root;
    }

    std::string RefText(const TComponent* c, const std::string& what) const {
        if (!c) return "nil";
        if (c->Name().empty()) throw EWriteError(what + " refers to a component without a name");
        if (c == &Root || c->Owner() == &Root || !c->Owner()) return c->Name();
        if (c->Owner()->Name().empty())
            throw EWriteError(what + " refers to " + c->Name() + ", whose owner has no name");
        return c->Owner()->Name() + "." + c->Name();
    }

    void Line(int indent, const std::string& text) {
        Out.append(static_cast<std::size_t>(indent) * 2, ' ');
        Out += text;
        Out += '\n';
    }

    // The class name a component is written under: the class choice it was
    // made under (TTable) while reading it back would choose its class again,
    // that is while its chooser is one of the root's components written
    // before it and chooses the component's own class; else its class's name,
    // so that the text always reads back.
    std::string ClassNameOf(const TComponent& c) const {
        const std::string& streamed = c.StreamedClassName();
        if (streamed.empty()) return c.ClassName();
        const TClassChoice* choice = GetClassChoice(streamed);
        const TPropInfo* prop = choice ? c.ClassType().FindProp(choice->Property) : nullptr;
        if (!prop || prop->Kind != TTypeKind::Class || !prop->Get) return c.ClassName();
        TComponent* chooser = nullptr;
        try {
            const TValue v = prop->Get(c);
            if (auto* r = std::get_if<TComponentRef>(&v)) chooser = r->Component;
            if (!chooser || chooser->Owner() != &Root || chooser->ComponentIndex() > c.ComponentIndex())
                return c.ClassName();
            if (choice->Choose(*chooser) != &c.ClassType()) return c.ClassName();
        } catch (const std::exception&) {
            return c.ClassName();
        }
        return streamed;
    }

    void WriteObject(const TComponent& c, int indent) {
        Line(indent, "object " + (c.Name().empty() ? "" : c.Name() + ": ") + ClassNameOf(c));
        WriteProps(c, "", indent + 1, true);
        auto it = Kids.find(&c);
        if (it != Kids.end())
            for (const TComponent* k : it->second) WriteObject(*k, indent + 1);
        Line(indent, "end");
    }

    void WriteCollection(const TCollection& coll, const std::string& name, int indent) {
        Line(indent, name + " = <");
        for (int i = 0; i < coll.Count(); ++i) {
            Line(indent + 1, "item");
            WriteProps(*coll.GetItem(i), "", indent + 2, false);
            Line(indent + 1, i + 1 == coll.Count() ? "end>" : "end");
        }
    }

    const TComponent& Root;
    std::unordered_map<const TComponent*, std::vector<const TComponent*>> Kids;
    std::string Out;
};

TComponent& RootOf(TComponent& c) { return c.Owner() ? *c.Owner() : c; }

} // namespace

// ------------------------------------------------------------ reading ---

TComponent* ReadComponentFromText(std::string_view text, TComponent* owner, const TReadOptions& options) {
    TObjectText parsed = TParser(text, options.FileName).ParseFile();
    const TClassInfo* cls = GetClass(parsed.ClassName);
    if (!cls) throw EReadError("Class " + parsed.ClassName + " not found", options.FileName, parsed.Line);
    if (!cls->Create)
        throw EReadError("Class " + parsed.ClassName + " cannot be created: it is abstract or not a component",
                         options.FileName, parsed.Line);
    TFolderScope folder(FolderOf(options));
    TComponent* root = nullptr;
    try {
        root = cls->Create(owner);
    } catch (const std::exception& e) {
        if (HasOwnFile(e)) throw;
        throw EReadError("Cannot create " + parsed.Name + ": " + ReasonOf(e), options.FileName, parsed.Line);
    }
    TGuard<TComponent> guard(root);
    try {
        TFormReader reader(*root, options);
        reader.Read(parsed);
        try {
            if (auto* f = dynamic_cast<TCustomForm*>(root)) f->DoCreate();
            else if (auto* d = dynamic_cast<TDataModule*>(root)) d->DoCreate();
        } catch (const std::exception& e) {
            if (HasOwnFile(e)) throw;
            throw EReadError(Describe(*root) + ".OnCreate: " + ReasonOf(e), options.FileName, parsed.Line);
        }
        reader.Commit();
    } catch (...) {
        if (TComponent* r = guard.get()) r->Free();
        throw;
    }
    if (!guard) throw EReadError("The form destroyed itself while it was read", options.FileName, parsed.Line);
    return root;
}

TComponent* ReadComponentFromFile(const std::string& fileName, TComponent* owner, TReadOptions options) {
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    options.FileName = fileName;
    return ReadComponentFromText(stream.Data(), owner, options);
}

void ReadComponentIntoRoot(TComponent& root, std::string_view text, const TReadOptions& options) {
    TObjectText parsed = TParser(text, options.FileName).ParseFile();
    bool matches = false;
    for (const TClassInfo* c = &root.ClassType(); c; c = c->Parent)
        if (SameText(c->Name, parsed.ClassName)) matches = true;
    if (!matches)
        throw EReadError("The form text is for class " + parsed.ClassName + ", not for " + root.ClassName(),
                         options.FileName, parsed.Line);
    TFolderScope folder(FolderOf(options));
    TFormReader reader(root, options);
    try {
        reader.Read(parsed);
        reader.Commit();
    } catch (...) {
        reader.Undo();
        throw;
    }
}

std::vector<TComponent*> ReadComponentsIntoRoot(TComponent& root, std::string_view text, TComponent* parent,
                                                const TReadOptions& options) {
    std::vector<TObjectText> parsed = TParser(text, options.FileName).ParseObjects();
    TComponent& container = parent ? *parent : root;
    if (parent && parent != &root && parent->Owner() != &root)
        throw EComponentError(parent->DisplayName() + " is not a component of " + Describe(root));
    TFolderScope folder(FolderOf(options));
    TFormReader reader(root, options);
    try {
        return reader.ReadInto(parsed, container);
    } catch (...) {
        reader.Undo();
        throw;
    }
}

// ------------------------------------------------------------ writing ---

std::string WriteComponentToText(const TComponent& root) { return TFormWriter(root).Write(); }

std::string WriteComponentsToText(const TComponent& root, const std::vector<const TComponent*>& components) {
    for (const TComponent* c : components)
        if (!c || c->Owner() != &root)
            throw EWriteError((c ? c->DisplayName() : std::string("nil")) + " is not a component of " +
                              Describe(root));
    return TFormWriter(root).WriteSome(components);
}

void WriteComponentToFile(const TComponent& root, const std::string& fileName) {
    TMemoryStream stream;
    stream.WriteString(WriteComponentToText(root));
    stream.SaveToFile(fileName);
}

std::string QuoteFormString(std::string_view s) {
    std::string out;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        bool plain = (c >= 32 && c < 127) || (c >= 128 && Utf8Sequence(s, i, len));
        if (plain) {
            if (!quoted) {
                if (any) out += '+';
                out += '\'';
                quoted = true;
            }
            for (std::size_t k = 0; k < len; ++k) {
                out += s[i + k];
                if (s[i + k] == '\'') out += '\'';
            }
            i += len;
        } else {
            if (quoted) {
                out += '\'';
                quoted = false;
            }
            if (any) out += '+';
            out += '#' + std::to_string(c);
            ++i;
        }
        any = true;
    }
    if (quoted) out += '\'';
    if (!any) out = "''";
    return out;
}

// ----------------------------------------------------- single values ---

void SetPropertyText(TComponent& component, std::string_view path, std::string_view valueText) {
    TReadOptions options;
    TPropText line;
    line.Name = std::string(path);
    line.Value = TParser(valueText, options.FileName).ParseSingleValue();
    for (const std::string& part : SplitDots(path))
        if (!IsValidIdent(part)) throw EReadError("'" + std::string(path) + "' is not a property name");
    TFormReader reader(RootOf(component), options);
    reader.Immediate = true;
    reader.AssignLines(component, {line});
}

std::string GetPropertyText(const TComponent& component, std::string_view path) {
    const TObject* cur = &component;
    std::string_view rest = path;
    for (;;) {
        const TClassInfo& cls = cur->ClassType();
        if (const TCustomDataInfo* cd = cls.FindCustomData(rest)) {
            auto lines = cd->Write ? cd->Write(*cur) : std::nullopt;
            std::string s = "(";
            if (lines)
                for (std::size_t i = 0; i < lines->size(); ++i) s += (i ? " " : "") + QuoteFormString((*lines)[i]);
            return s + ")";
        }
        std::size_t dot = rest.find('.');
        const TPropInfo* p = cls.FindProp(rest.substr(0, dot));
        if (int pos = cur == &component ? DesignPositionLine(component, rest) : 0; !p && pos)
            return std::to_string(pos == 1 ? component.DesignLeft() : component.DesignTop());
        if (!p)
            throw EPropertyError("Unknown property " + std::string(path) + " of " + Describe(component));
        if (dot == std::string_view::npos) {
            if (p->Kind == TTypeKind::Object || !p->Get)
                throw EPropertyError("Property " + std::string(path) + " of " + Describe(component) +
                                     " has no single value");
            TFormWriter writer(RootOf(const_cast<TComponent&>(component)), true);
            return writer.ValueText(p->Get(*cur), Describe(component) + "." + std::string(path));
        }
        TPersistent* sub = (p->Kind == TTypeKind::Object && p->GetObject)
                               ? p->GetObject(const_cast<TObject&>(*cur))
                               : nullptr;
        if (!sub) throw EPropertyError("Property " + p->Name + " of " + Describe(component) + " has no properties");
        cur = sub;
        rest = rest.substr(dot + 1);
    }
}

// ------------------------------------------------------- form folders ---

const std::string& CurrentFormFolder() {
    static const std::string none;
    return FolderStack().empty() ? none : FolderStack().back();
}

std::string ExpandFormFileName(std::string_view fileName) {
    const std::string& folder = CurrentFormFolder();
    std::filesystem::path p{std::string(fileName)};
    if (fileName.empty() || folder.empty() || p.is_absolute()) return std::string(fileName);
    return (std::filesystem::path(folder) / p).string();
}

// ------------------------------------------------ pending references ---

int FixupRootReferences() {
    PruneGlobalFixups();
    auto& g = GlobalFixups();
    int set = 0;
    for (std::size_t i = 0; i < g.size();) {
        TComponent* root = FindRoot(g[i].RootName, nullptr);
        TComponent* c = root ? root->FindComponent(g[i].CompName) : nullptr;
        if (!c) {
            ++i;
            continue;
        }
        TGlobalFixup f = std::move(g[i]);
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
        if (TObject* target = f.Target.get()) {
            try {
                f.Prop->Set(*target, TComponentRef{c});
            } catch (const std::exception& e) {
                throw EReadError(Describe(*target) + "." + f.Prop->Name + ": " + e.what(), f.File, f.Line);
            }
            ++set;
        }
    }
    return set;
}

int PendingRootReferenceCount() {
    PruneGlobalFixups();
    return static_cast<int>(GlobalFixups().size());
}

} // namespace vcl
