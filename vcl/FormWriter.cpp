// Writing components as form text.
#include "FormWriter.h"

#include "FormReader.h"

#include "Controls.h"
#include "Forms.h"
#include "detail/FormText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace vcl {

using namespace detail;

namespace {

// ------------------------------------------------------------- writer ---

bool Utf8Sequence(std::string_view s, std::size_t i, std::size_t& len) {
    // Reads bytes as unsigned, since plain char may be signed and 0xC2 would then compare as a
    // negative number.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The length test comes before the read, so a sequence cut off by the end of the string is
    // refused rather than read past its end.
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    unsigned c = b(i);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) return len = 2, true;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte starts at 0xA0, which shuts out overlong forms; after 0xED it
        // ends at 0x9F, which shuts out the surrogates, so ED A0 80 is refused.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (cont(i + 1, lo, hi) && cont(i + 2)) return len = 3, true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // The same narrowing for four bytes: 0xF0 needs at least 0x90 (no overlong forms), and
        // 0xF4 at most 0x8F (nothing above U+10FFFF).
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) return len = 4, true;
    }
    // len is left as the caller set it, so it has a meaning only after true.
    return false;
}

// Uses the shortest digits that read back as the same double. A result without point or exponent
// gets ".0", so 3 becomes "3.0" and still looks like a float, while 0.5 and 1e+30 stay as they
// are.
std::string FloatText(double d, const std::string& what) {
    if (!std::isfinite(d)) throw EWriteError(what + ": a float that is not finite cannot be stored");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Builds the text in Out by walking from an object to its properties and then to the components it
// contains. It borrows the root, which must outlive it, and serves for one text: Write and
// WriteSome move Out away.
class TFormWriter {
public:
    // values: only for ValueText, which needs no map of the objects.
    explicit TFormWriter(const TComponent& root, bool values = false) : Root(root) {
        // Groups the components by container in one pass, so each group keeps the root's order.
        // Ownership is flat, while the text nests controls by parent.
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
        // The outer loop runs over the root's components, not over the chosen list, so a component
        // chosen twice is still written once.
        auto isChosen = [&](const TComponent* c) { return std::find(chosen.begin(), chosen.end(), c) != chosen.end(); };
        for (const TComponent* c : Root.Components()) {
            if (!isChosen(c)) continue;
            bool inside = false;
            // Looks through all containers up to the root. With a panel and a button on it both
            // chosen, the button is skipped here and comes out inside the panel's object.
            for (const TComponent* up = ContainerOf(c); up && up != &Root; up = ContainerOf(up))
                if (isChosen(up)) inside = true;
            if (!inside) WriteObject(*c, 0);
        }
        return std::move(Out);
    }

    // The case numbers are the positions of the alternatives in TValue, so a change to their order
    // must be followed here. An index without a case gives "nil".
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
                // Members a and b give "[a, b]"; an empty set gives "[]".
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
            // The name already stands in the object's opening line.
            if (component && p == NameProp()) continue;
            const std::string name = prefix + p->Name;
            if (p->Kind == TTypeKind::Object) {
                TPersistent* sub = p->GetObject ? p->GetObject(const_cast<TObject&>(obj)) : nullptr;
                if (!sub) continue;
                // Must come before the general case: a collection is written as a list of items,
                // not as dotted properties. An empty one leaves no trace in the text.
                if (auto* coll = dynamic_cast<TCollection*>(sub)) {
                    if (coll->Count() > 0) WriteCollection(*coll, name, indent);
                } else {
                    // Passing false keeps a nested object's properties free of the component-only
                    // steps, the skipped name and the design position.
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
            // Comes before the default test, since an empty reference may equal the default and
            // its pending "Root.Component" text would then be lost.
            if (auto* r = std::get_if<TComponentRef>(&v); r && !r->Component) {
                // Empty for now, but waiting for a root not read yet: keep it.
                const std::string pending = PendingRootReference(obj, *p);
                if (!pending.empty()) Line(indent, name + " = " + pending);
                continue;
            }
            // Omitting defaults works only while a declared default equals what a newly made
            // object holds; otherwise the value changes when the text is read back.
            if (p->Default && v == *p->Default) continue;
            if (auto* m = std::get_if<TMethodRef>(&v); m && m->Name.empty()) continue;
            Line(indent, name + " = " + ValueText(v, holder + "." + name));
        }
        if (component) {
            const auto& c = static_cast<const TComponent&>(obj);
            // Left and Top here are design positions, not published properties; zero is omitted
            // like a default.
            if (c.DesignLeft() != 0 && DesignPositionLine(obj, "Left"))
                Line(indent, "Left = " + std::to_string(c.DesignLeft()));
            if (c.DesignTop() != 0 && DesignPositionLine(obj, "Top"))
                Line(indent, "Top = " + std::to_string(c.DesignTop()));
        }
        // An absent result writes nothing, while an empty list writes "()", so the two stay
        // distinct in the text.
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
            // The closing parenthesis shares the last string's line: for a and b the lines are 'a'
            // and then 'b').
            for (std::size_t i = 0; i < lines->size(); ++i)
                Line(indent + 1, QuoteFormString((*lines)[i]) + (i + 1 == lines->size() ? ")" : ""));
        }
    }

private:
    // A parent counts only when it is the root or owned by it. Any other control, and a component
    // that is not a control, falls back to the root and so is still written.
    const TComponent* ContainerOf(const TComponent* c) const {
        if (auto* ctl = dynamic_cast<const TControl*>(c)) {
            const TWinControl* p = ctl->Parent();
            if (p && (p == &Root || p->Owner() == &Root)) return p;
        }
        return &Root;
    }

    // A bare name serves for the root, its components and an ownerless component, which is a root
    // itself; a component of another root becomes "Owner.Name". A missing name raises an error, as
    // the text could not identify the target.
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
        // The streamed name survives only if every test below passes; each failure falls back to
        // the actual class name.
        const std::string& streamed = c.StreamedClassName();
        if (streamed.empty()) return c.ClassName();
        const TClassChoice* choice = GetClassChoice(streamed);
        const TPropInfo* prop = choice ? c.ClassType().FindProp(choice->Property) : nullptr;
        if (!prop || prop->Kind != TTypeKind::Class || !prop->Get) return c.ClassName();
        TComponent* chooser = nullptr;
        try {
            const TValue v = prop->Get(c);
            if (auto* r = std::get_if<TComponentRef>(&v)) chooser = r->Component;
            // The chooser must not come later in the root's component order, since reading needs
            // it to pick the class.
            if (!chooser || chooser->Owner() != &Root || chooser->ComponentIndex() > c.ComponentIndex())
                return c.ClassName();
            // The chooser may have changed since the component was made, so its present choice is
            // compared with the actual class.
            if (choice->Choose(*chooser) != &c.ClassType()) return c.ClassName();
        } catch (const std::exception&) {
            return c.ClassName();
        }
        return streamed;
    }

    // Writes "object Button1: TButton", or "object TButton" without a name, then the properties,
    // then the contained components one level deeper.
    void WriteObject(const TComponent& c, int indent) {
        Line(indent, "object " + (c.Name().empty() ? "" : c.Name() + ": ") + ClassNameOf(c));
        WriteProps(c, "", indent + 1, true);
        auto it = Kids.find(&c);
        if (it != Kids.end())
            for (const TComponent* k : it->second) WriteObject(*k, indent + 1);
        Line(indent, "end");
    }

    // Needs at least one item: the closing ">" is attached to the last item's "end", so an empty
    // collection would leave the list open. WriteProps checks the count first.
    void WriteCollection(const TCollection& coll, const std::string& name, int indent) {
        Line(indent, name + " = <");
        for (int i = 0; i < coll.Count(); ++i) {
            Line(indent + 1, "item");
            WriteProps(*coll.GetItem(i), "", indent + 2, false);
            Line(indent + 1, i + 1 == coll.Count() ? "end>" : "end");
        }
    }

    const TComponent& Root;
    // Container to the components directly in it; stays empty when the writer serves only
    // ValueText.
    std::unordered_map<const TComponent*, std::vector<const TComponent*>> Kids;
    std::string Out;
};

}  // namespace

// ------------------------------------------------------------ writing ---

std::string WriteComponentToText(const TComponent& root) { return TFormWriter(root).Write(); }

// Checks every component before anything is written. The owner must be this very root, so
// components of a nested owner are refused too.
std::string WriteComponentsToText(const TComponent& root, const std::vector<const TComponent*>& components) {
    for (const TComponent* c : components)
        if (!c || c->Owner() != &root)
            throw EWriteError((c ? c->DisplayName() : std::string("nil")) + " is not a component of " + Describe(root));
    return TFormWriter(root).WriteSome(components);
}

// The whole text is built in memory first, so an EWriteError comes before the file is touched.
void WriteComponentToFile(const TComponent& root, const std::string& fileName) {
    TMemoryStream stream;
    stream.WriteString(WriteComponentToText(root));
    stream.SaveToFile(fileName);
}

// Switches between quoted runs and #codes, joined by '+'. The letter a, two tabs and the letter b
// give 'a'+#9+#9+'b'.
std::string QuoteFormString(std::string_view s) {
    std::string out;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        // A byte that starts no valid UTF-8 sequence is written by its number, so a lone 0xE9
        // becomes #233 and the output itself stays valid UTF-8.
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
    // An empty input never opened a quote, so its pair of quotes is supplied here.
    if (!any) out = "''";
    return out;
}

// Follows the dotted path one object per pass: for Font.Height the first pass moves to the Font
// object, the second reads Height.
std::string GetPropertyText(const TComponent& component, std::string_view path) {
    const TObject* cur = &component;
    std::string_view rest = path;
    for (;;) {
        const TClassInfo& cls = cur->ClassType();
        // Tried with the whole remaining path before it is split at a dot. The strings are joined
        // by spaces on one line, unlike the form text's one per line; missing data gives "()".
        if (const TCustomDataInfo* cd = cls.FindCustomData(rest)) {
            auto lines = cd->Write ? cd->Write(*cur) : std::nullopt;
            std::string s = "(";
            if (lines)
                for (std::size_t i = 0; i < lines->size(); ++i) s += (i ? " " : "") + QuoteFormString((*lines)[i]);
            return s + ")";
        }
        std::size_t dot = rest.find('.');
        const TPropInfo* p = cls.FindProp(rest.substr(0, dot));
        // Design positions belong to the component alone, not to its nested objects, and a
        // published property of the same name goes first.
        if (int pos = cur == &component ? DesignPositionLine(component, rest) : 0; !p && pos)
            return std::to_string(pos == 1 ? component.DesignLeft() : component.DesignTop());
        if (!p) throw EPropertyError("Unknown property " + std::string(path) + " of " + Describe(component));
        if (dot == std::string_view::npos) {
            if (p->Kind == TTypeKind::Object || !p->Get)
                throw EPropertyError("Property " + std::string(path) + " of " + Describe(component) +
                                     " has no single value");
            // The writer gets the component's root so that references are shortened or qualified
            // as in a whole form; true skips grouping the components, which a single value does
            // not need.
            TFormWriter writer(RootOf(const_cast<TComponent&>(component)), true);
            return writer.ValueText(p->Get(*cur), Describe(component) + "." + std::string(path));
        }
        TPersistent* sub =
            (p->Kind == TTypeKind::Object && p->GetObject) ? p->GetObject(const_cast<TObject&>(*cur)) : nullptr;
        if (!sub) throw EPropertyError("Property " + p->Name + " of " + Describe(component) + " has no properties");
        cur = sub;
        rest = rest.substr(dot + 1);
    }
}

}  // namespace vcl
