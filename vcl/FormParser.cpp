// The form text's lexer and parser.
#include "detail/FormText.h"

#include "SysUtils.h"

#include <charconv>
#include <cmath>

namespace vcl::detail {

namespace {

// -------------------------------------------------------------- lexer ---

enum class TTok { End, Ident, Integer, Float, String, Symbol };

// One token, with the line it starts on. Kind decides which field counts: Text for identifiers,
// strings and numbers, Int for Integer, Flt for Float, Sym for Symbol. A default token is End,
// which Lex returns once the text is used up.
struct TToken {
    TTok Kind = TTok::End;
    std::string Text;  // identifier, string bytes, or the number as written
    std::int64_t Int = 0;
    double Flt = 0;
    char Sym = 0;
    int Line = 1;
};

// A recursive-descent parser with one token of lookahead. The Parse methods pull tokens through
// Peek and Next, which call Lex on demand, and the first error throws EReadError with file and
// line, so no partial result comes back. The position only moves forward: one instance serves one
// call of ParseFile, ParseObjects or ParseSingleValue.
class TParser {
public:
    TParser(std::string_view text, const std::string& file) : S(text), File(file) {
        if (S.substr(0, 3) == "\xEF\xBB\xBF") P = 3;  // a UTF-8 byte-order mark
    }

    // Exactly one root object, counted as nesting level 1. The word object is consumed here,
    // because ParseObject starts after it and needs its line passed in.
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
            // The end is accepted only between objects and after at least one, so the returned
            // vector is never empty.
            if (t.Kind == TTok::End) {
                if (out.empty()) Fail("The text is empty: expected object", t.Line);
                return out;
            }
            if (!IsWord(t, "object")) Fail("Expected object, found " + Describe(t), t.Line);
            out.push_back(ParseObject(t.Line, 1));
        }
    }

    // A lone value is parsed as if it stood in a root object's property, so lists and collections
    // are allowed. Anything left over is an error: "1 2" fails at the 2.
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

    // Names a token for an error message. Identifiers are cut after 40 bytes so that a long one
    // cannot swamp the message.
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

    // Lexes the next token unless one is already waiting. The reference is to FCur, so it must not
    // be read after a call to Next, which moves the token out.
    const TToken& Peek() {
        if (!FHave) {
            FCur = Lex();
            FHave = true;
        }
        return FCur;
    }
    // Takes the waiting token, lexing it first if needed. Clearing FHave makes the next Peek lex
    // again instead of handing out the moved-from FCur.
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
            // Only the line feed counts, so a CR LF pair advances the line by one.
            if (c == '\n') ++Line;
            else if (c != ' ' && c != '\t' && c != '\r') return;
            ++P;
        }
    }

    // Printable ASCII is shown as the character itself; control bytes and bytes from 127 up are
    // shown by number, since they may not display.
    [[noreturn]] void BadByte(unsigned char c) const {
        if (c >= 33 && c < 127) Fail(std::string("Unexpected character '") + static_cast<char>(c) + "'", Line);
        Fail("Unexpected byte #" + std::to_string(c) + ": the text is not a form", Line);
    }

    // The first byte decides the token's kind and which helper reads the rest. Blanks are skipped
    // first, so that the token carries the line it starts on, not the line where the previous one
    // ended.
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
        // A sign belongs to a number only when a digit or $ follows directly, so "-5" is one token
        // while "- 5" fails as an unexpected character.
        if (IsDigit(c) || ((c == '-' || c == '+') && P + 1 < S.size() && (IsDigit(S[P + 1]) || S[P + 1] == '$')))
            return LexNumber(t);
        if (c == '$') return LexNumber(t);
        if (c == '\'' || c == '#') return LexString(t);
        switch (c) {
            case '=':
            case ':':
            case '.':
            case ',':
            case '[':
            case ']':
            case '(':
            case ')':
            case '<':
            case '>':
                ++P;
                t.Kind = TTok::Symbol;
                t.Sym = c;
                return t;
            default: BadByte(static_cast<unsigned char>(c));
        }
    }

    // Reads an optional sign, then either $ and hexadecimal digits or a decimal integer or float.
    // P stands on the first byte of the number, and b keeps that place so that Text holds it as
    // written, sign included.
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
            // A letter or digit touching the number is refused, or $FFG would be read as $FF
            // followed by the name G.
            if (P < S.size() && (IsAlpha(S[P]) || IsDigit(S[P]))) Fail("Bad number " + t.Text + S[P], Line);
            std::uint64_t u = 0;
            auto r = std::from_chars(S.data() + d, S.data() + P, u, 16);
            // The magnitude is read unsigned and must fit a signed 64-bit integer before the sign
            // is applied: -$10 gives -16. The lowest hexadecimal value is therefore
            // -9223372036854775807, one above the lowest decimal one.
            if (r.ec != std::errc() || u > static_cast<std::uint64_t>(INT64_MAX))
                Fail("Number " + t.Text + " is out of range", Line);
            t.Kind = TTok::Integer;
            t.Int = negative ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u);
            return t;
        }
        std::size_t digits = P;
        while (P < S.size() && IsDigit(S[P])) ++P;
        bool isFloat = false;
        // The point is taken only with a digit after it. In "1." the number ends as the integer 1
        // and the point becomes a symbol of its own.
        if (P + 1 < S.size() && S[P] == '.' && IsDigit(S[P + 1])) {
            isFloat = true;
            ++P;
            while (P < S.size() && IsDigit(S[P])) ++P;
        }
        // The exponent is taken only when it has a digit, with or without a sign: 2e3 is a float
        // although it has no point. In "2e" P stays on the e, and the check below reports a bad
        // number.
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
        // The spelling alone picks the kind: 5 is an Integer, 5.0 a Float. An integer too large
        // for 64 bits is an error and does not turn into a float.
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
            if (r.ec != std::errc() || r.ptr != last || digits == P)
                Fail("Number " + t.Text + " is out of range", Line);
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
                // Kept for the error message: the quoted run is reported at the line where it
                // opens.
                int startLine = Line;
                ++P;
                for (;;) {
                    if (P >= S.size() || S[P] == '\n' || S[P] == '\r')
                        Fail("Unterminated string: a string must end on the line it starts", startLine);
                    char c = S[P++];
                    if (c == '\'') {
                        // A doubled quote stands for one quote character and the run goes on; a
                        // single one closes it.
                        if (P < S.size() && S[P] == '\'') {
                            t.Text += '\'';
                            ++P;
                            continue;
                        }
                        break;
                    }
                    // The unsigned value keeps bytes from 128 up out of the control range, so
                    // UTF-8 text passes through unchanged. Tab is the one control character
                    // allowed as it is.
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
                // Reached with b just after # or #$, so b == P means that no digit of the chosen
                // base followed.
                if (b == P) Fail("Expected a byte code after #", Line);
                unsigned v = 0;
                auto r = std::from_chars(S.data() + b, S.data() + P, v, base);
                if (r.ec != std::errc() || v > 255)
                    Fail("Byte code #" + std::string(S.substr(b, P - b)) + " is out of range (0 to 255)", Line);
                t.Text += static_cast<char>(v);
            }
            // Pieces that touch continue the same string: 'a'#10'b' gives three bytes. With a
            // blank between them, 'a' 'b' are two strings, which is what separates the items of a
            // list.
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
            // No '+' followed, so the lookahead is undone. Line must go back together with P, or
            // the line ends just skipped would be counted twice.
            P = savedP;
            Line = savedLine;
            return t;
        }
    }

    // Accepts any identifier, the words object and end included, so these may appear after a dot
    // or as set members.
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

    // Bounds the recursion of nested objects and collections, so that a deeply nested text gives
    // an error instead of exhausting the stack. A depth equal to kMaxDepth still passes.
    void CheckDepth(int depth, int line) const {
        if (depth > kMaxDepth) Fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels", line);
    }

    // After 'object': [Name ':'] Class, then properties and objects up to 'end'.
    TObjectText ParseObject(int line, int depth) {
        CheckDepth(depth, line);
        TObjectText obj;
        obj.Line = line;
        // One name has been read and its meaning is still open: a following ':' makes it the
        // component's name, otherwise it is the class and the object stays unnamed. Peek leaves
        // the other token in place for the loop below.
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
                Fail("Unexpected end of the text: object " + (obj.Name.empty() ? obj.ClassName : obj.Name) + " (line " +
                         std::to_string(line) + ") is not closed by end",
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
            // Any identifier other than end and object starts a property. The token is only peeked
            // at, because ParseProp reads the name itself.
            if (t.Kind != TTok::Ident) Fail("Expected a property, object or end, found " + Describe(t), t.Line);
            obj.Props.push_back(ParseProp(depth));
        }
    }

    // Reads Name = Value, where a dotted name such as Font.Size is kept as one string with its
    // dots. Depth is that of the enclosing object or item and is passed on for collections inside
    // the value.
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

    // The items of a collection, up to its closing '>'.
    void ParseItems(TValueText& v, int depth) {
        for (;;) {
            // After '<' or a finished item, only item or '>' may come; '<>' leaves the collection
            // empty.
            TToken n = Next();
            if (IsSym(n, '>')) return;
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
                // Properties of an item count one level deeper than the collection's own property,
                // so collections inside items run into the depth limit too.
                item.Props.push_back(ParseProp(depth + 1));
            }
            v.Coll.push_back(std::move(item));
        }
    }

    // Reads one value of any kind. With compound false, as for the items of a list, '(' and '<'
    // are refused, so lists cannot nest; a set is still accepted.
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
                // Dotted names are joined into one identifier value. Whether the name means
                // anything is not checked here.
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
            // The empty set is handled apart, because the loop below demands a member first. For
            // the same reason a comma before ']' is an error.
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
                // List items follow one another without commas: (1 2 'a') holds three.
                v.Items.push_back(ParseValue(depth + 1, false));
            }
        }
        if (t.Sym == '<' && compound) {
            v.Kind = TValueText::vkCollection;
            // Checked before the items are read, since their properties are parsed at depth + 1
            // and may open further collections.
            CheckDepth(depth + 1, t.Line);
            ParseItems(v, depth);
            return v;
        }
        if (!compound && (t.Sym == '(' || t.Sym == '<'))
            Fail("A list holds only plain values, not lists or collections", t.Line);
        Fail("Expected a value, found " + Describe(t), t.Line);
    }

    // A view, not a copy: the text must outlive the parser. Tokens copy what they keep from it.
    std::string_view S;
    std::size_t P = 0;
    int Line = 1;
    // A reference, so the caller's string must live as long as the parser does.
    const std::string& File;
    TToken FCur;
    bool FHave = false;
};

}  // namespace

// The words carry their article, ready to be put into a message. The return after the switch
// serves only a value outside the enumeration.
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

// The parser is a temporary that lives until the call has returned its result, so its references
// to text and file stay valid throughout. The two functions below work the same way.
TObjectText ParseFormFile(std::string_view text, const std::string& file) { return TParser(text, file).ParseFile(); }

std::vector<TObjectText> ParseFormObjects(std::string_view text, const std::string& file) {
    return TParser(text, file).ParseObjects();
}

TValueText ParseFormValue(std::string_view text, const std::string& file) {
    return TParser(text, file).ParseSingleValue();
}

}  // namespace vcl::detail
