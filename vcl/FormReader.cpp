// Reading components from form text.
#include "FormReader.h"

#include "Controls.h"
#include "Forms.h"
#include "detail/FormText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <unordered_map>

namespace vcl {

using namespace detail;

namespace {

// A reference to another root's component that waits for that root.
struct TGlobalFixup {
    // The guard reads as null once the object is gone, so an entry can outlive its target and is
    // dropped later by PruneGlobalFixups.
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

// Run before the list is extended, walked or counted, so that references held by destroyed objects
// do not linger or add to the count.
void PruneGlobalFixups() {
    auto& g = GlobalFixups();
    g.erase(std::remove_if(g.begin(), g.end(), [](const TGlobalFixup& f) { return !f.Target; }), g.end());
}

// A stack and not a single value, because reading one form can start the read of another; the
// inner read's folder lies on top until it ends.
std::vector<std::string>& FolderStack() {
    static std::vector<std::string> stack;
    return stack;
}

// Pushes on construction and pops on destruction, so the folder is taken off on an exception too.
// A copy would pop a second time, hence the deleted copy operations.
class TFolderScope {
public:
    explicit TFolderScope(std::string folder) { FolderStack().push_back(std::move(folder)); }
    ~TFolderScope() { FolderStack().pop_back(); }
    TFolderScope(const TFolderScope&) = delete;
    TFolderScope& operator=(const TFolderScope&) = delete;
};

// BaseDir wins over the file name. With no BaseDir, "forms/main.txt" gives "forms"; with neither,
// the result is empty, and it is still pushed, so an outer form's folder does not show through.
std::string FolderOf(const TReadOptions& o) {
    if (!o.BaseDir.empty()) return o.BaseDir;
    if (o.FileName.empty()) return {};
    return std::filesystem::path(o.FileName).parent_path().string();
}

// ------------------------------------------------------------- reader ---

class TFormReader {
public:
    // Both arguments are kept by reference and must outlive the reader.
    TFormReader(TComponent& root, const TReadOptions& options) : Root(root), Opts(options) {}

    // Immediate mode: every reference must resolve at once (no pending ones).
    bool Immediate = false;

    // Reads objects into the root beside its components (a paste): names the
    // root bears get fresh ones, references among the objects follow them,
    // others are set when the root (or the named root) has the component and
    // left empty when not. Top-level controls get `parent`. Returns the
    // top-level components made; Loaded runs for what was read, not the root.
    std::vector<TComponent*> ReadInto(std::vector<TObjectText>& objects, TComponent& parent) {
        // Switches Lookup to the renamed names, and lets references that find nothing stay empty
        // instead of failing.
        Pasting = true;
        // The root takes slot 0 although it was not made here. Undo stops before that slot, and
        // RunLoaded(1) and the loop after it start behind it.
        Created.push_back({TGuard<TComponent>(&Root), 0});
        std::vector<std::string> used;
        // Renaming is finished for the whole text before the first component is made, so a
        // reference to an object further down already knows its new name.
        for (TObjectText& o : objects) RenameClashes(o, used);
        std::vector<TGuard<TComponent>> top;
        for (const TObjectText& o : objects) {
            // ReadComponent records a component before it reads its children, so the entry at this
            // index is the top-level one and its descendants follow it.
            const std::size_t before = Created.size();
            ReadComponent(o, parent);
            top.emplace_back(Created[before].Comp);
        }
        // Waits until the last object is read, since an earlier object may refer to a later one.
        ResolveLocal();
        RunLoaded(1);
        // The states are cleared in a second pass, so during Loaded the components are still
        // marked as loading, including those whose turn is over.
        for (std::size_t i = 1; i < Created.size(); ++i)
            if (TComponent* c = Created[i].Comp.get()) c->SetLoadingState(false, false);
        // A Loaded call may have destroyed components; the guards keep dangling pointers out of
        // the result.
        std::vector<TComponent*> out;
        for (auto& g : top)
            if (g) out.push_back(g.get());
        return out;
    }

    // Reads the root's properties and components, sets the references, runs
    // Loaded and clears the states. Leaves the clean-up on error to the caller.
    void Read(const TObjectText& text) {
        // Kept apart from Root.Name(), which may turn out different. If "Form1" is taken and the
        // root becomes "Form1_1", a reference in the text to Form1.Edit1 must still mean this
        // root.
        TextRootName = text.Name;
        Created.push_back({TGuard<TComponent>(&Root), text.Line});
        // Set before the first property is assigned, so setters and SetName already see a root
        // that is loading.
        Root.SetLoadingState(true, true);
        if (Opts.Designing) Root.SetDesigning(true);
        if (!text.Name.empty()) {
            try {
                Root.SetName(UniqueRootName(text.Name));
            } catch (const std::exception& e) {
                Fail(e.what(), text.Line);
            }
        }
        // The root's own lines come before its components exist, so a root property naming one of
        // them goes to the local fixups.
        AssignLines(Root, text.Props);
        ReadChildren(text, Root);
        // The order matters: references inside the root first, then those other roots hold to it,
        // then Loaded, which can therefore count on both being set.
        ResolveLocal();
        ResolveGlobalToRoot();
        RunLoaded(0);
        for (auto& c : Created)
            if (c.Comp) c.Comp->SetLoadingState(false, false);
    }

    // Loaded for each component made, in creation order, from Created[from] on;
    // an error is placed at the component's line.
    void RunLoaded(std::size_t from) {
        // The guard is read afresh at each step, because one component's Loaded may destroy
        // another that is still to come.
        for (std::size_t i = from; i < Created.size(); ++i) {
            TComponent* c = Created[i].Comp.get();
            if (!c) continue;
            try {
                c->Loaded();
            } catch (const std::exception& e) {
                // An error that already has a file of its own, as from a nested read, passes
                // unchanged; wrapping it would put this text's file and line in its place.
                if (HasOwnFile(e)) throw;
                Fail(ReasonOf(e), Created[i].Line);
            }
        }
    }

    // After a successful read: the references to roots that do not exist yet
    // wait in the global list.
    void Commit() {
        PruneGlobalFixups();
        // Targets destroyed since the reference was read are left behind. Until this call the
        // global list holds nothing from this read, so a failed one has nothing to take back
        // there.
        for (auto& f : PendingGlobal)
            if (f.Target) GlobalFixups().push_back(std::move(f));
        PendingGlobal.clear();
    }

    // After a failed read into an existing root: destroys what the reading
    // made, newest first, and empties the fields it set.
    void Undo() noexcept {
        // The index is lowered after the test: with 4 entries the body sees 3, 2 and 1, and slot
        // 0, the root, survives. Freeing one component may take others with it; their guards then
        // read null.
        for (std::size_t i = Created.size(); i-- > 1;)
            if (TComponent* c = Created[i].Comp.get()) c->Free();
        // Fields of the root still point at the components just freed. A setter that throws is
        // ignored, as this function is noexcept and the remaining fields must still be emptied.
        for (const TFieldInfo* f : FieldsSet) {
            try {
                f->Set(Root, nullptr);
            } catch (...) {}
        }
        Root.SetLoadingState(false, false);
    }

    // Assigns property lines to an object: all of them resolved first (in the
    // text's order, so the first bad name is the one reported), then assigned
    // in declaration order.
    void AssignLines(TObject& obj, const std::vector<TPropText>& lines) {
        std::vector<TResolved> resolved;
        resolved.reserve(lines.size());
        // An unknown name throws here, before a single value of this object has been changed.
        for (std::size_t i = 0; i < lines.size(); ++i) resolved.push_back(Resolve(obj, lines[i], static_cast<int>(i)));
        // Keys compare element by element, so {2} comes before {3, 0} and {3, 0} before {3, 1}.
        // The sort is stable: a property given twice keeps its text order and the later line wins.
        std::stable_sort(resolved.begin(), resolved.end(),
                         [](const TResolved& a, const TResolved& b) { return a.Key < b.Key; });
        for (const TResolved& r : resolved) AssignOne(r);
    }

private:
    // The line is stored with the component so that an error in Loaded, long after the text was
    // read, can still be placed.
    struct TCreated {
        TGuard<TComponent> Comp;
        int Line = 0;
    };
    // A reference to a name not found yet. Holder is the description taken when the line was read,
    // ready for the error message.
    struct TLocalFixup {
        TGuard<TObject> Target;
        const TPropInfo* Prop = nullptr;
        std::string Ref;
        std::string Holder;
        int Line = 0;
    };
    // One property line after its path has been walked. Exactly one of Prop, Custom and a non-zero
    // DesignPosition is set, and AssignOne chooses its branch by that.
    struct TResolved {
        TObject* Target = nullptr;
        const TPropInfo* Prop = nullptr;
        const TCustomDataInfo* Custom = nullptr;
        int DesignPosition = 0;  // DesignPositionLine
        // Position in declaration order, one number per path step: if Font is property 3 and Size
        // is property 1 of the font, Font.Size gets {3, 1}.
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
            // A name is taken when a component of the root, the root itself or an object renamed
            // earlier in this text has it, ignoring case.
            auto taken = [&](const std::string& n) {
                if (Root.FindComponent(n) || SameText(n, Root.Name())) return true;
                // Needed because the objects of the text do not exist yet, so FindComponent cannot
                // see the names already handed out to them.
                for (const std::string& u : used)
                    if (SameText(u, n)) return true;
                return false;
            };
            std::string name = o.Name;
            if (taken(name)) {
                // Button12 becomes Button, then Button1, Button2 and so on are tried until one is
                // free. A name made of digits alone would leave nothing, so it falls back to
                // "Component".
                std::string base = name;
                while (!base.empty() && IsDigit(base.back())) base.pop_back();
                if (base.empty()) base = "Component";
                for (int i = 1;; ++i)
                    if (!taken(name = base + std::to_string(i))) break;
            }
            // Recorded even when the name stays as it is, so Lookup can tell names of the pasted
            // text from names the root had before.
            Renamed[LowerCase(o.Name)] = name;
            used.push_back(name);
            o.Name = name;
        }
        for (TObjectText& child : o.Children) RenameClashes(child, used);
    }

    [[noreturn]] void Fail(const std::string& message, int line) const {
        throw EReadError(message, Opts.FileName, line);
    }

    // Tries Form1, then Form1_1, Form1_2 and so on. A name clashes with another root or, when the
    // root has an owner, with a different component of that owner; the root's own present name is
    // no clash.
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
        // The map's elements stay where they are when it grows, so a reference returned earlier
        // survives later calls for other classes.
        auto it = FProps.find(&cls);
        if (it == FProps.end()) it = FProps.emplace(&cls, cls.AllProps()).first;
        return it->second;
    }

    // The root answers to its present name and to the one in the text. The empty name is refused
    // first, or it would match a root without a name.
    bool IsRootName(std::string_view n) const {
        return !n.empty() && (SameText(n, Root.Name()) || SameText(n, TextRootName));
    }

    // The root's names come before its components. Null means not found so far, which during a
    // read may change once more of the text has been read.
    TComponent* Lookup(std::string_view name) const {
        if (IsRootName(name)) return &Root;
        // A renamed object is looked up by its new name alone. If it is not made yet the result is
        // null, not the older component with the old name, and the reference waits for
        // ResolveLocal.
        if (Pasting)
            if (auto it = Renamed.find(LowerCase(name)); it != Renamed.end()) return Root.FindComponent(it->second);
        return Root.FindComponent(name);
    }

    // Walks the dotted path one segment per turn, going down into sub-objects and adding to the
    // key. It changes no property; AssignOne does that later.
    TResolved Resolve(TObject& obj, const TPropText& line, int fileIndex) {
        TResolved r;
        r.Text = &line;
        r.Holder = Describe(obj);
        TObject* cur = &obj;
        std::string_view rest = line.Name;
        for (;;) {
            const TClassInfo& cls = cur->ClassType();
            // Custom data is tried first, with the whole rest of the path, before that is split at
            // a dot.
            if (const TCustomDataInfo* cd = cls.FindCustomData(rest)) {
                auto all = AllCustomData(cls);
                int idx = static_cast<int>(std::find(all.begin(), all.end(), cd) - all.begin());
                r.Key.push_back(kCustomBase + idx);
                // The second key part keeps repeated blocks of the same name in text order.
                r.Key.push_back(fileIndex);
                r.Target = cur;
                r.Custom = cd;
                return r;
            }
            std::size_t dot = rest.find('.');
            std::string_view seg = rest.substr(0, dot);
            const auto& props = PropsOf(cls);
            auto it =
                std::find_if(props.begin(), props.end(), [&](const TPropInfo* p) { return SameText(p->Name, seg); });
            // A design position is considered only for a plain name on the outer object, and only
            // after the published properties, so a real property of that name wins.
            if (it == props.end() && cur == &obj && dot == std::string_view::npos) {
                if (int pos = DesignPositionLine(obj, seg)) {
                    // Positions 1 and 2 give kCustomBase - 2 and kCustomBase - 1, which places
                    // them directly before the first custom data block.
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
                // Names must come from the object line, where they are made unique and tied to
                // fields before properties are read. Immediate mode has no object line, so there
                // Name is an ordinary property.
                if (p == NameProp() && cur == &obj && !Immediate)
                    Fail("The name of " + r.Holder + " is given in its object line, not as a property", line.Line);
                r.Target = cur;
                r.Prop = p;
                return r;
            }
            // Null when the property is not an object, has no getter or currently holds no object;
            // in each case the path cannot go on.
            TPersistent* sub = (p->Kind == TTypeKind::Object && p->GetObject) ? p->GetObject(*cur) : nullptr;
            if (!sub)
                Fail("Property " + std::string(seg) + " of " + r.Holder + " has no properties of its own", line.Line);
            cur = sub;
            rest = rest.substr(dot + 1);
        }
    }

    // Setter errors get the holder's description and the line of the text, except those that
    // already name a file.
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
            // The parsed integer is wider than int, so the range is checked here; otherwise the
            // cast below could change the number silently.
            if (v.Kind != TValueText::vkInteger || !std::in_range<int>(v.Int))
                Fail(what + " needs an integer of " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
                         (v.Kind == TValueText::vkInteger ? ", not " + std::to_string(v.Int)
                                                          : ", not " + std::string(KindText(v.Kind))),
                     line);
            // The unchecked cast requires that DesignPositionLine give a non-zero position for
            // components only.
            auto& c = static_cast<TComponent&>(*r.Target);
            // The setter takes both coordinates, so the one this line does not mention is read
            // back and passed on unchanged.
            if (r.DesignPosition == 1) c.SetDesignPosition(static_cast<int>(v.Int), c.DesignTop());
            else c.SetDesignPosition(c.DesignLeft(), static_cast<int>(v.Int));
            return;
        }
        if (r.Custom) {
            if (v.Kind != TValueText::vkList) Fail(what + " needs a list of strings, not " + KindText(v.Kind), line);
            std::vector<std::string> lines;
            lines.reserve(v.Items.size());
            // The lines are gathered and checked in full before Read is called, so a wrong item
            // leaves the target untouched.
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
        // Object properties are exempt because they need no setter: a collection is filled in
        // place through GetObject.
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
                // The word nil, in any case, clears the reference. It is tested before the lookup,
                // so a component of that name cannot be reached.
                if (SameText(v.Str, "nil")) return Set(*r.Target, p, TComponentRef{}, r.Holder, line);
                return SetReference(*r.Target, p, v.Str, r.Holder, line);
            case TTypeKind::Method:
                if (v.Kind != TValueText::vkIdent || v.Str.find('.') != std::string::npos)
                    Fail(what + " needs the name of a handler of " + Describe(Root) + ", not " +
                             (v.Kind == TValueText::vkIdent ? v.Str : std::string(KindText(v.Kind))),
                         line);
                if (SameText(v.Str, "nil")) return Set(*r.Target, p, TMethodRef{}, r.Holder, line);
                // A handler is passed on as a name together with the root, which makes the root
                // the object that handlers are looked for on, whichever component has the event.
                return Set(*r.Target, p, TMethodRef{&Root, v.Str}, r.Holder, line);
            default: break;
        }
        TValue value;
        // Turns the parsed form into a TValue by how it was written, without regard to the
        // property's kind; whether the two fit is left to the property's setter.
        switch (v.Kind) {
            case TValueText::vkInteger: value = v.Int; break;
            case TValueText::vkFloat: value = v.Flt; break;
            case TValueText::vkString: value = v.Str; break;
            case TValueText::vkIdent:
                // True and False are matched in any case and become booleans. Other words stay
                // identifiers, such as the name of an enumeration value.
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

    // The items in the text replace what the collection held; they are not added to it. Clear
    // fails at the line of the value, Add at the line of the item.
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
            // Goes back through the full path for lines, so an item may have nested objects,
            // collections and references of its own.
            AssignLines(*obj, item.Props);
        }
    }

    // Sets the reference at once if its component exists; otherwise the outcome depends on the
    // mode: an error in immediate mode, a property left alone in a paste, a fixup in a normal
    // read.
    void SetReference(TObject& target, const TPropInfo& p, const std::string& ref, const std::string& holder,
                      int line) {
        std::vector<std::string> parts = SplitDots(ref);
        if (parts.size() > 2) Fail(holder + "." + p.Name + ": " + ref + " is not a component reference", line);
        // A first part that names this root is dropped, so Form1.Edit1 inside Form1 is treated
        // below like plain Edit1.
        if (parts.size() == 2 && !IsRootName(parts[0])) {
            TComponent* other = FindRoot(parts[0], &Root);
            if (other) {
                TComponent* c = other->FindComponent(parts[1]);
                if (!c && Pasting) return;
                // The other root exists already, so a component missing there is an error now and
                // not something to wait for.
                if (!c) Fail(holder + "." + p.Name + ": component " + ref + " not found", line);
                return Set(target, p, TComponentRef{c}, holder, line);
            }
            if (Immediate) Fail(holder + "." + p.Name + ": no form or data module named " + parts[0], line);
            if (Pasting) return;
            // Goes to the reader's own list first and reaches the global one through Commit, so a
            // failed read leaves no entry behind.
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
        // No ResolveLocal follows in this mode, so the other roots are tried here, in the same
        // order it would use: own components first, then roots.
        if (Immediate) {
            if (TComponent* c = FindRoot(name, &Root)) return Set(target, p, TComponentRef{c}, holder, line);
            Fail(holder + "." + p.Name + ": component " + ref + " not found", line);
        }
        // Most likely to be a component further down the text. ResolveLocal tries again after the
        // last object.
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
        // Finds only components made so far, so the text must list the chooser before the objects
        // that depend on it.
        TComponent* chooser = Lookup(prop->Value.Str);
        if (!chooser)
            Fail(label + ": a " + t.ClassName + " takes its class from its " + choice.Property + " " + prop->Value.Str +
                     ", which must be read before it",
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

    // Makes one object and then, by recursion, those inside it. The order is create, record, name,
    // parent, properties, children; later steps count on the earlier ones.
    void ReadComponent(const TObjectText& t, TComponent& container) {
        // A registered class wins; a class choice is asked for only when the name is not one.
        const TClassInfo* cls = GetClass(t.ClassName);
        const TClassChoice* choice = cls ? nullptr : GetClassChoice(t.ClassName);
        if (choice) cls = ChosenClass(t, *choice);
        if (!cls) Fail("Class " + t.ClassName + " not found", t.Line);
        if (!cls->Create)
            Fail("Class " + t.ClassName + " cannot be created: it is abstract or not a component", t.Line);
        const std::string label = t.Name.empty() ? t.ClassName : t.Name;
        TComponent* c = nullptr;
        try {
            // The root owns components at every depth. The container they are nested in only
            // matters as a parent for controls.
            c = cls->Create(&Root);
        } catch (const std::exception& e) {
            if (HasOwnFile(e)) throw;
            Fail("Cannot create " + label + ": " + ReasonOf(e), t.Line);
        }
        // Recorded before anything else can throw, so Undo finds the component even if naming or
        // parenting it fails.
        Created.push_back({TGuard<TComponent>(c), t.Line});
        // The object's real class differs from the word in the text here, so the word is stored
        // with the object.
        if (choice) c->SetStreamedClassName(t.ClassName);
        c->SetLoadingState(true, true);
        try {
            if (!t.Name.empty()) c->SetName(t.Name);
            // A field of the root class with the component's name is pointed at it. The field is
            // noted after a successful Set, for Undo to empty.
            if (const TFieldInfo* f = Root.ClassType().FindField(t.Name)) {
                f->Set(Root, c);
                FieldsSet.push_back(f);
            }
            // Components that are not controls, and controls inside something that is not a
            // TWinControl, get no parent.
            if (auto* ctl = dynamic_cast<TControl*>(c))
                if (auto* parent = dynamic_cast<TWinControl*>(&container)) ctl->SetParent(parent);
        } catch (const std::exception& e) {
            Fail(e.what(), t.Line);
        }
        // Properties come before children, so a line naming a child of this object becomes a local
        // fixup.
        AssignLines(*c, t.Props);
        ReadChildren(t, *c);
    }

    // Second attempt for references that found nothing while reading. Own components are tried
    // first, then other roots by name; a paste leaves the rest unset, a normal read fails.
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
        // Nothing can refer to a root without a name.
        if (Root.Name().empty()) return;
        PruneGlobalFixups();
        auto& g = GlobalFixups();
        // The index moves on only past entries that are kept, because erasing one shifts the next
        // into its place.
        for (std::size_t i = 0; i < g.size();) {
            // Compared with the name the root really has. A root that became Form1_1 does not take
            // over references waiting for Form1.
            if (!SameText(g[i].RootName, Root.Name())) {
                ++i;
                continue;
            }
            // Moved out and erased before the setter runs, so an entry is off the list even when
            // setting it fails.
            TGlobalFixup f = std::move(g[i]);
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            TObject* target = f.Target.get();
            if (!target) continue;
            std::string what = Describe(*target) + "." + f.Prop->Name;
            TComponent* c = Root.FindComponent(f.CompName);
            // Carries the file and line of the text that holds the reference, which was read
            // earlier, not those of the text being read now.
            if (!c)
                throw EReadError(what + ": component " + f.RootName + "." + f.CompName + " not found", f.File, f.Line);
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
    // Slot 0 is the root; the others follow in creation order, a container before its contents.
    std::vector<TCreated> Created;
    std::vector<TLocalFixup> Local;
    std::vector<TGlobalFixup> PendingGlobal;
    std::vector<const TFieldInfo*> FieldsSet;
    std::unordered_map<const TClassInfo*, std::vector<const TPropInfo*>> FProps;
};

}  // namespace

// ------------------------------------------------------------ reading ---

TComponent* ReadComponentFromText(std::string_view text, TComponent* owner, const TReadOptions& options) {
    TObjectText parsed = ParseFormFile(text, options.FileName);
    const TClassInfo* cls = GetClass(parsed.ClassName);
    if (!cls) throw EReadError("Class " + parsed.ClassName + " not found", options.FileName, parsed.Line);
    if (!cls->Create)
        throw EReadError("Class " + parsed.ClassName + " cannot be created: it is abstract or not a component",
                         options.FileName, parsed.Line);
    // In place before the root is created, so constructors, setters and OnCreate can all expand
    // relative file names.
    TFolderScope folder(FolderOf(options));
    TComponent* root = nullptr;
    try {
        root = cls->Create(owner);
    } catch (const std::exception& e) {
        if (HasOwnFile(e)) throw;
        throw EReadError("Cannot create " + parsed.Name + ": " + ReasonOf(e), options.FileName, parsed.Line);
    }
    // Event code may free the root while it is read; the guard shows that, which the plain pointer
    // cannot.
    TGuard<TComponent> guard(root);
    try {
        TFormReader reader(*root, options);
        reader.Read(parsed);
        // OnCreate runs after Loaded and with the loading states cleared, so it sees a finished
        // form. Roots that are neither forms nor data modules skip it.
        try {
            if (auto* f = dynamic_cast<TCustomForm*>(root)) f->DoCreate();
            else if (auto* d = dynamic_cast<TDataModule*>(root)) d->DoCreate();
        } catch (const std::exception& e) {
            if (HasOwnFile(e)) throw;
            throw EReadError(Describe(*root) + ".OnCreate: " + ReasonOf(e), options.FileName, parsed.Line);
        }
        // Comes after OnCreate, so a form whose OnCreate fails leaves no waiting references in the
        // global list.
        reader.Commit();
    } catch (...) {
        // The root was made here, so it is freed as a whole and Undo is not needed. If it is
        // already gone, only the error goes on.
        if (TComponent* r = guard.get()) r->Free();
        throw;
    }
    if (!guard) throw EReadError("The form destroyed itself while it was read", options.FileName, parsed.Line);
    return root;
}

// The options are taken by value because the file name is written into them; errors and the form
// folder then follow that file.
TComponent* ReadComponentFromFile(const std::string& fileName, TComponent* owner, TReadOptions options) {
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    options.FileName = fileName;
    return ReadComponentFromText(stream.Data(), owner, options);
}

void ReadComponentIntoRoot(TComponent& root, std::string_view text, const TReadOptions& options) {
    TObjectText parsed = ParseFormFile(text, options.FileName);
    bool matches = false;
    // The class may be the root's own or an ancestor's, so text written for a base class can be
    // read into a derived root.
    for (const TClassInfo* c = &root.ClassType(); c; c = c->Parent)
        if (SameText(c->Name, parsed.ClassName)) matches = true;
    if (!matches)
        throw EReadError("The form text is for class " + parsed.ClassName + ", not for " + root.ClassName(),
                         options.FileName, parsed.Line);
    TFolderScope folder(FolderOf(options));
    TFormReader reader(root, options);
    // The root belongs to the caller: on failure it stays alive and Undo removes what was added.
    // Property values already assigned to it are not put back, and OnCreate is not run here.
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
    std::vector<TObjectText> parsed = ParseFormObjects(text, options.FileName);
    TComponent& container = parent ? *parent : root;
    // The new components are owned by the root, so the parent must be the root or owned by it
    // directly. This is checked before anything is made.
    if (parent && parent != &root && parent->Owner() != &root)
        throw EComponentError(parent->DisplayName() + " is not a component of " + Describe(root));
    TFolderScope folder(FolderOf(options));
    TFormReader reader(root, options);
    try {
        // No Commit follows, because a paste leaves references to absent roots empty and so
        // collects none that wait.
        return reader.ReadInto(parsed, container);
    } catch (...) {
        reader.Undo();
        throw;
    }
}

// ----------------------------------------------------- single values ---

void SetPropertyText(TComponent& component, std::string_view path, std::string_view valueText) {
    TReadOptions options;
    TPropText line;
    line.Name = std::string(path);
    line.Value = ParseFormValue(valueText, options.FileName);
    // The path comes from a caller and not from the parser, so its parts are checked here before
    // they are looked up.
    for (const std::string& part : SplitDots(path))
        if (!IsValidIdent(part)) throw EReadError("'" + std::string(path) + "' is not a property name");
    // The root is the component's, not the component itself, so names in the value are looked up
    // among its siblings as well.
    TFormReader reader(RootOf(component), options);
    // Must be set before AssignLines. This reader is gone at the end of the call, so a reference
    // put aside would be lost.
    reader.Immediate = true;
    reader.AssignLines(component, {line});
}

// ------------------------------------------------------- form folders ---

const std::string& CurrentFormFolder() {
    // Static because the function returns a reference. A caller that needs the folder beyond the
    // current read should copy it, as the stack entry goes with its scope.
    static const std::string none;
    return FolderStack().empty() ? none : FolderStack().back();
}

std::string ExpandFormFileName(std::string_view fileName) {
    const std::string& folder = CurrentFormFolder();
    std::filesystem::path p{std::string(fileName)};
    // Returned as given when empty, absolute or read outside a form. Otherwise "img/a.bmp" in a
    // form from "forms" becomes "forms/img/a.bmp", with the platform's separator at the join.
    if (fileName.empty() || folder.empty() || p.is_absolute()) return std::string(fileName);
    return (std::filesystem::path(folder) / p).string();
}

// ------------------------------------------------ pending references ---

int FixupRootReferences() {
    PruneGlobalFixups();
    auto& g = GlobalFixups();
    int set = 0;
    for (std::size_t i = 0; i < g.size();) {
        // An entry whose root or component does not exist yet stays in the list for a later call,
        // without an error.
        TComponent* root = FindRoot(g[i].RootName, nullptr);
        TComponent* c = root ? root->FindComponent(g[i].CompName) : nullptr;
        if (!c) {
            ++i;
            continue;
        }
        // Taken off the list first: if the setter throws, this entry is gone and those not reached
        // yet remain.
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

// Gives the text of the waiting reference, such as "Form2.Edit1", or an empty string when the
// property waits for nothing. The property is matched by name, not by the address of its info.
std::string PendingRootReference(const TObject& target, const TPropInfo& prop) {
    for (const TGlobalFixup& f : GlobalFixups())
        if (f.Target.get() == &target && f.Prop->Name == prop.Name) return f.RootName + "." + f.CompName;
    return {};
}

// Without this, a reference still waiting could later overwrite a value the property has been
// given since.
void DropPendingRootReference(const TObject& target, const TPropInfo& prop) {
    auto& g = GlobalFixups();
    g.erase(
        std::remove_if(g.begin(), g.end(),
                       [&](const TGlobalFixup& f) { return f.Target.get() == &target && f.Prop->Name == prop.Name; }),
        g.end());
}

int PendingRootReferenceCount() {
    // Pruned first, so references of destroyed objects are not counted.
    PruneGlobalFixups();
    return static_cast<int>(GlobalFixups().size());
}

void CheckRootReferences() {
    // Whatever can be set by now is set first, so an entry left with a live target is a real
    // failure. The first one is thrown, saying whether the root or just the component is missing.
    FixupRootReferences();
    for (const TGlobalFixup& f : GlobalFixups()) {
        const TObject* target = f.Target.get();
        if (!target) continue;
        const std::string ref = f.RootName + "." + f.CompName;
        const TComponent* root = FindRoot(f.RootName, nullptr);
        throw EReadError(Describe(*target) + "." + f.Prop->Name + " = " + ref + ": " +
                             (root ? root->Name() + " has no component " + f.CompName
                                   : "no form or data module named " + f.RootName + " was loaded"),
                         f.File, f.Line);
    }
}

}  // namespace vcl
