#include "Diagnose.h"

#include "DB.h"
#include "FTreenav.h"
#include "FlatHashMap.h"
#include "Forms.h"
#include "StruTree.h"
#include "Treenavi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesker {

using namespace vcl;

namespace {

// How many names, keys or texts a sentence lists before it says "...".
constexpr std::size_t kListed = 5;
constexpr std::size_t kFieldsListed = 20;

// A text as one line shows it: a backslash as \\, bytes below 32 as \xHH.
std::string Escaped(std::string_view s) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c < 32 || c == 127) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else out += ch;
    }
    return out;
}

std::string Quoted(std::string_view s) { return "'" + Escaped(s) + "'"; }

// The class a form text names the component by (a TTable made of its
// connection's table class keeps the name it was written with).
std::string ClassOf(const TComponent& c) {
    return c.StreamedClassName().empty() ? c.ClassName() : c.StreamedClassName();
}

std::string Join(const std::vector<std::string>& items, std::size_t limit, std::size_t total) {
    std::string s;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) s += (i ? ", " : "") + items[i];
    if (total > std::min(limit, items.size())) s += ", ...";
    return s;
}

// A name as a developer writes one: a letter or '_' (non-ASCII letters
// included), then letters, digits and '_'.
bool LooksLikeName(std::string_view s) {
    auto letter = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    };
    if (s.empty() || !letter(static_cast<unsigned char>(s[0]))) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

char Folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insertions, deletions, substitutions and swaps of two neighbours)
// between two names, ASCII letter case ignored; any value above `limit`
// means "too far".
std::size_t NameDistance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        std::size_t rowMin = cur[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = Folded(a[i - 1]) == Folded(b[j - 1]);
            std::size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) && Folded(a[i - 2]) == Folded(b[j - 1]))
                d = std::min(d, prev2[j - 2] + 1);
            cur[j] = d;
            rowMin = std::min(rowMin, d);
        }
        if (rowMin > limit) return limit + 1;
        std::swap(prev2, prev);
        std::swap(prev, cur);
    }
    return prev[m];
}

// Components found as the tree navigator finds a template's field: by name
// among the components each form, then each data module, owns directly.
class TLookup {
public:
    TLookup() {
        for (TCustomForm* f : Screen().Forms()) FRoots.push_back(f);
        for (TDataModule* d : Screen().DataModules()) FRoots.push_back(d);
    }

    TComponent* Find(std::string_view name) const {
        if (name.empty()) return nullptr;
        for (TComponent* r : FRoots)
            if (TComponent* c = r->FindComponent(name)) return c;
        return nullptr;
    }

    // The field component name nearest to `name`, or "" when none is close;
    // of equally near ones, a field of the dataset named `datasetName` first.
    std::string Nearest(std::string_view name, std::string_view datasetName) {
        const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, name.size() / 3));
        const TField* best = nullptr;
        std::size_t bestDistance = limit + 1;
        bool bestInDataset = false;
        for (const TField* f : Fields()) {
            const std::size_t d = NameDistance(name, f->Name(), limit);
            if (d > limit) continue;
            const bool inDataset = f->DataSet() && SameText(f->DataSet()->Name(), datasetName);
            if (d < bestDistance || (d == bestDistance && inDataset && !bestInDataset)) {
                best = f;
                bestDistance = d;
                bestInDataset = inDataset;
            }
        }
        return best ? best->Name() : std::string();
    }

    // The names of the field components of `ds` that a form or data module owns.
    std::vector<std::string> FieldNamesOf(const TDataSet& ds) {
        std::vector<std::string> names;
        for (const TField* f : Fields())
            if (f->DataSet() == &ds) names.push_back(Quoted(f->Name()));
        return names;
    }

private:
    const std::vector<TField*>& Fields() {
        if (!FFieldsRead) {
            FFieldsRead = true;
            for (TComponent* r : FRoots)
                for (TComponent* c : r->Components())
                    if (auto* f = dynamic_cast<TField*>(c); f && !f->Name().empty()) FFields.push_back(f);
        }
        return FFields;
    }

    std::vector<TComponent*> FRoots;
    std::vector<TField*> FFields;
    bool FFieldsRead = false;
};

std::string PathText(const std::vector<int>& path) {
    std::string s;
    for (std::size_t i = 0; i < path.size(); ++i) s += (i ? "." : "") + std::to_string(path[i]);
    return s;
}

// ------------------------------------------------------ tree navigator ---

void CheckTemplate(const TTreeNode& node, const std::vector<int>& path, const std::string& who, TLookup& lookup,
                   std::vector<TFinding>& out) {
    const std::string_view text = node.Text();
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;  // plain text
    const std::string_view datasetPart(text.data(), colon);
    const std::string_view fieldPart(text.data() + colon + 1, text.size() - colon - 1);
    auto add = [&](std::string sentence) {
        out.push_back({who, "template " + PathText(path) + " " + Quoted(text), std::move(sentence)});
    };
    if (TComponent* c = lookup.Find(fieldPart)) {
        if (auto* f = dynamic_cast<TField*>(c)) {
            if (!f->DataSet()) {
                add("field " + Quoted(f->Name()) + " belongs to no dataset, so the template shows as plain text");
                return;
            }
            return;
        }
        std::string sentence =
            Quoted(c->Name()) + " is a " + ClassOf(*c) + ", not a field, so the template shows as plain text";
        if (auto* ds = dynamic_cast<TDataSet*>(c)) {
            const std::vector<std::string> names = lookup.FieldNamesOf(*ds);
            sentence += names.empty() ? "; no form or data module owns a field component of that dataset"
                                      : "; name one of its fields: " + Join(names, kListed, names.size());
        }
        add(std::move(sentence));
        return;
    }
    // Only what reads as "DatasetName:FieldName" was meant to name a field.
    if (!LooksLikeName(datasetPart) || !LooksLikeName(fieldPart)) return;
    std::string sentence =
        "no form or data module owns a component named " + Quoted(fieldPart) + ", so the template shows as plain text";
    if (!IsValidIdent(fieldPart)) sentence += " (component names are ASCII letters, digits and '_')";
    const std::string nearest = lookup.Nearest(fieldPart, datasetPart);
    if (!nearest.empty()) sentence += "; did you mean " + Quoted(nearest) + "?";
    add(std::move(sentence));
}

void DiagnoseTreeNavigator(const TVeskerNavigator& nav, TLookup& lookup, std::vector<TFinding>& out) {
    const std::string who = nav.DisplayName();
    const TStructureTree* tree = nav.StructureTree();
    if (!tree) {
        if (nav.Active())
            out.push_back(
                {who, "StructureTree", "the navigator is active but has no structure tree, so its tree stays empty"});
        return;
    }
    const TTreeNode* n = tree->Items().GetFirstNode();
    if (!n) {
        if (nav.Active())
            out.push_back(
                {who, "StructureTree",
                 "structure tree " + tree->DisplayName() + " has no templates, so the navigator's tree stays empty"});
        return;
    }
    // Depth first, in index order, with the child indexes of the path.
    std::vector<int> path{0};
    while (n) {
        CheckTemplate(*n, path, who, lookup, out);
        if (const TTreeNode* c = n->GetFirstChild()) {
            n = c;
            path.push_back(0);
            continue;
        }
        while (n) {
            if (const TTreeNode* s = n->GetNextSibling()) {
                n = s;
                ++path.back();
                break;
            }
            n = n->GetParent();
            path.pop_back();
        }
    }
    // A template below its own detail's template: the build refuses it.
    // The search reads the templates only; it needs the tree's node list
    // as the build takes it.
    auto& templates = const_cast<TStructureTree*>(tree)->Items();
    if (const std::optional<TMasterBelowDetail> pair = FindMasterBelowDetail(templates)) {
        std::vector<int> at;
        for (const TTreeNode* p = pair->Master; p; p = p->GetParent()) at.insert(at.begin(), p->Index());
        out.push_back(
            {who, "template " + PathText(at) + " " + Quoted(pair->Master->Text()), MasterBelowDetailText(*pair)});
    }
}

// ------------------------------------------------- parent-link navigator ---

// The columns a field link can bind: the dataset's fields while it is open
// or has declared fields, else the columns it defines (none known: empty).
std::vector<std::string> ColumnNames(const TDataSet& ds) {
    std::vector<std::string> names;
    if (ds.Active() || !ds.Fields().empty())
        for (const TField* f : ds.Fields()) names.push_back(Quoted(f->FieldName()));
    else
        for (const TFieldDef& d : ds.FieldDefs().Items()) names.push_back(Quoted(d.Name));
    return names;
}

bool HasColumn(const TDataSet& ds, const std::string& name) {
    if (ds.Active() || !ds.Fields().empty()) return ds.FindField(name) != nullptr;
    return ds.FieldDefs().IndexOf(name) >= 0;
}

// The texts of a dataset's rows, each held once and numbered in the order
// first met: a million rows are then compared as numbers, and their texts
// take one buffer instead of a string each. A text of up to 7 bytes (most
// keys) is its own key in the index, packed into a number, so that looking
// it up reads no text.
class TRowTexts {
public:
    TRowTexts() : FIndex(THash{this}, TEqual{this}) {}
    TRowTexts(const TRowTexts&) = delete;
    TRowTexts& operator=(const TRowTexts&) = delete;

    void Reserve(std::size_t texts) {
        FStart.reserve(texts + 1);
        FIndex.reserve(texts);
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(FStart.size() - 1); }
    std::string_view View(std::uint32_t e) const {
        return std::string_view(FChars).substr(FStart[e], FStart[e + 1] - FStart[e]);
    }
    // The number of the text, given a new one when it has none yet.
    std::uint32_t Intern(std::string_view text) {
        const TProbe probe = Probe(text);
        if (const auto at = FIndex.find(probe); at != FIndex.end()) return at.value();
        const std::uint32_t e = Size();
        FChars += text;
        FStart.push_back(FChars.size());
        FIndex.insert(probe.Short ? probe.Packed : kLong | e, e);
        return e;
    }
    // Warms the index's slot of a text about to be interned.
    void Prefetch(std::string_view text) const noexcept { FIndex.prefetch(Probe(text)); }
    // The number of the text, or kNoText.
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;
    std::uint32_t Find(std::string_view text) const {
        const auto at = FIndex.find(Probe(text));
        return at == FIndex.end() ? kNoText : at.value();
    }

private:
    // Keys: a short text packed (its bytes, its length in the top byte), or
    // kLong with the number of a longer text.
    static constexpr std::uint64_t kLong = std::uint64_t(1) << 63;
    struct TProbe {
        std::string_view Text;
        bool Short;
        std::uint64_t Packed;
    };
    static TProbe Probe(std::string_view text) noexcept {
        TProbe p{text, text.size() <= 7, 0};
        if (p.Short) {
            std::memcpy(&p.Packed, text.data(), text.size());
            p.Packed |= std::uint64_t(text.size()) << 56;
        }
        return p;
    }
    static std::size_t Mix(std::uint64_t k) noexcept {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    struct THash {
        const TRowTexts* Texts;
        std::size_t operator()(std::uint64_t k) const noexcept {
            if (!(k & kLong)) return Mix(k);
            return std::hash<std::string_view>{}(Texts->View(static_cast<std::uint32_t>(k)));
        }
        std::size_t operator()(const TProbe& p) const noexcept {
            return p.Short ? Mix(p.Packed) : std::hash<std::string_view>{}(p.Text);
        }
    };
    struct TEqual {
        const TRowTexts* Texts;
        bool operator()(std::uint64_t a, std::uint64_t b) const noexcept {
            if (!(a & kLong) || !(b & kLong)) return a == b;
            return Texts->View(static_cast<std::uint32_t>(a)) == Texts->View(static_cast<std::uint32_t>(b));
        }
        bool operator()(std::uint64_t k, const TProbe& p) const noexcept {
            if (p.Short) return k == p.Packed;
            return (k & kLong) && Texts->View(static_cast<std::uint32_t>(k)) == p.Text;
        }
    };

    std::string FChars;
    std::vector<std::size_t> FStart{0};  // text e is FChars[FStart[e], FStart[e + 1])
    TFlatHashMap<std::uint64_t, std::uint32_t, THash, TEqual, std::allocator<std::pair<std::uint64_t, std::uint32_t>>,
                 70>
        FIndex;
};

// What the build makes of the rows: which records it shows, which it cannot
// reach, and which ID texts several records share.
void CheckRecords(const TBrennikNavigator& nav, TDataSet& ds, const TField& fid, const TField& fparent,
                  std::vector<TFinding>& out) {
    const std::string who = nav.DisplayName();
    const std::string& parentNull = nav.ParentNull();
    const int n = ds.RecordCount();
    if (n <= 0) return;
    // The navigator's tree shows each record once, by its own ID text: none
    // is missing and none shares its text.
    if (nav.ShowsEveryRecordOnce(fid, fparent)) return;
    const auto count = static_cast<std::size_t>(n);
    TRowTexts texts;
    texts.Reserve(count + count / 8);
    std::vector<std::uint32_t> ids(count), parents(count);
    // In batches: the index's slots of a batch's texts are warmed while they
    // are read, and interned after.
    constexpr std::size_t kBatch = 32;
    std::vector<std::string> batch(2 * kBatch);
    for (std::size_t from = 0; from < count; from += kBatch) {
        const std::size_t to = std::min(count, from + kBatch);
        for (std::size_t i = from; i < to; ++i) {
            std::string& id = batch[2 * (i - from)];
            std::string& parent = batch[2 * (i - from) + 1];
            id = ds.RowText(static_cast<int>(i), fid);
            parent = ds.RowText(static_cast<int>(i), fparent);
            texts.Prefetch(id);
            texts.Prefetch(parent);
        }
        for (std::size_t i = from; i < to; ++i) {
            ids[i] = texts.Intern(batch[2 * (i - from)]);
            parents[i] = texts.Intern(batch[2 * (i - from) + 1]);
        }
    }
    const std::uint32_t nullText = texts.Find(parentNull);
    auto quoted = [&](std::uint32_t e) { return Quoted(texts.View(e)); };

    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct TIdEntry {
        std::uint32_t First = kNone;  // first record of this ID text
        std::uint32_t Count = 0;
        std::uint32_t ChildHead = kNone;  // records whose parent text it is
        bool Expanded = false;
    };
    std::vector<TIdEntry> byText(texts.Size());
    std::vector<std::uint32_t> nextChild(count, kNone);
    std::vector<std::uint32_t> topLevel;
    for (std::size_t i = 0; i < count; ++i) {
        TIdEntry& e = byText[ids[i]];
        if (e.First == kNone) e.First = static_cast<std::uint32_t>(i);
        ++e.Count;
    }
    for (std::size_t i = count; i-- > 0;) {
        if (parents[i] == nullText) topLevel.push_back(static_cast<std::uint32_t>(i));
        TIdEntry& p = byText[parents[i]];
        nextChild[i] = p.ChildHead;
        p.ChildHead = static_cast<std::uint32_t>(i);
    }

    if (topLevel.empty()) {
        std::vector<std::string> seen;
        std::vector<bool> listed(texts.Size(), false);
        for (std::size_t i = 0; i < count && seen.size() <= kListed; ++i)
            if (!listed[parents[i]]) {
                listed[parents[i]] = true;
                seen.push_back(quoted(parents[i]));
            }
        out.push_back({who, "ParentNull",
                       "no record's parent text (FieldParent " + Quoted(nav.GetDataFieldParent()) +
                           ") equals ParentNull " + Quoted(parentNull) +
                           ", so the tree has no top-level node; the first parent texts found: " +
                           Join(seen, kListed, seen.size())});
        return;
    }

    // The records the build reaches: those below ParentNull, then, for each
    // ID text met, the records whose parent text it is.
    std::vector<std::uint8_t> shown(count, 0);
    std::vector<std::uint32_t> queue(topLevel.rbegin(), topLevel.rend());
    for (std::uint32_t r : queue) shown[r] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        TIdEntry& e = byText[ids[queue[q]]];
        if (e.Expanded) continue;
        e.Expanded = true;
        for (std::uint32_t c = e.ChildHead; c != kNone; c = nextChild[c])
            if (!shown[c]) {
                shown[c] = 1;
                queue.push_back(c);
            }
    }

    // The others: up their parent links, either to a parent text that names
    // no record, or round a cycle that never meets ParentNull.
    enum : std::uint8_t { kUnknown, kOnChain, kMissing, kCycle };
    std::vector<std::uint8_t> state(count, kUnknown);
    std::vector<std::uint32_t> chain;
    std::size_t missing = 0, cyclic = 0;
    std::vector<std::string> missingKeys, cyclicKeys;
    for (std::size_t i = 0; i < count; ++i) {
        if (shown[i]) continue;
        if (state[i] == kUnknown) {
            chain.clear();
            std::uint32_t j = static_cast<std::uint32_t>(i);
            std::uint8_t result = kMissing;
            for (;;) {
                if (state[j] == kOnChain) {
                    result = kCycle;
                    break;
                }
                if (state[j] != kUnknown) {
                    result = state[j];
                    break;
                }
                state[j] = kOnChain;
                chain.push_back(j);
                const std::uint32_t up = byText[parents[j]].First;
                if (up == kNone) {
                    result = kMissing;
                    break;
                }
                j = up;
            }
            for (std::uint32_t c : chain) state[c] = result;
        }
        if (state[i] == kMissing) {
            if (++missing <= kListed + 1) missingKeys.push_back(quoted(ids[i]));
        } else if (++cyclic <= kListed + 1) {
            cyclicKeys.push_back(quoted(ids[i]));
        }
    }
    auto records = [](std::size_t k) { return std::to_string(k) + (k == 1 ? " record is" : " records are"); };
    if (missing > 0)
        out.push_back({who, "FieldParent",
                       records(missing) + " not shown because their parent text, or an ancestor's, names no record: " +
                           "keys " + Join(missingKeys, kListed, missing)});
    if (cyclic > 0)
        out.push_back({who, "FieldParent",
                       records(cyclic) +
                           " not shown because their parent links run into a cycle that never reaches "
                           "ParentNull " +
                           Quoted(parentNull) + ": keys " + Join(cyclicKeys, kListed, cyclic)});

    // ID texts of several records: the children of each appear under all.
    std::vector<std::string> shared;
    std::size_t sharedCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TIdEntry& e = byText[ids[i]];
        if (e.Count < 2 || e.First != i) continue;
        if (++sharedCount <= kListed + 1)
            shared.push_back(quoted(ids[i]) + " (" + std::to_string(e.Count) + " records)");
    }
    if (sharedCount > 0)
        out.push_back({who, "FieldID",
                       std::to_string(sharedCount) + (sharedCount == 1 ? " ID text is" : " ID texts are") +
                           " shared by several records, and the children of such a record appear under each of "
                           "them: " +
                           Join(shared, kListed, sharedCount)});
}

void DiagnoseParentLink(const TBrennikNavigator& nav, std::vector<TFinding>& out) {
    const std::string who = nav.DisplayName();
    const bool active = nav.Active();
    TDataSource* src = nav.GetDataSource();
    if (!src) {
        if (active)
            out.push_back(
                {who, "DataSource", "the navigator is active but has no data source, so its tree stays empty"});
        return;
    }
    TDataSet* ds = src->DataSet();
    if (!ds) {
        if (active)
            out.push_back(
                {who, "DataSource", "data source " + src->DisplayName() + " has no dataset, so the tree stays empty"});
        return;
    }
    // The field names name columns, as the navigator's field links bind
    // them; a closed dataset's are known by its declared fields or, without
    // them, by its column definitions, when it has any.
    const bool fieldsKnown = ds->Active() || !ds->Fields().empty() || ds->FieldDefs().Count() > 0;
    const struct {
        const char* Property;
        const std::string& Name;
    } props[] = {{"FieldID", nav.GetDataFieldID()},
                 {"FieldShow", nav.GetDataFieldShow()},
                 {"FieldParent", nav.GetDataFieldParent()}};
    TField* fields[3] = {};
    bool complete = true;
    for (std::size_t i = 0; i < 3; ++i) {
        if (props[i].Name.empty()) {
            complete = false;
            if (active) out.push_back({who, props[i].Property, "no field named, so the tree stays empty"});
            continue;
        }
        if (!fieldsKnown) continue;
        if (ds->Active()) fields[i] = ds->FindField(props[i].Name);
        if (!HasColumn(*ds, props[i].Name)) {
            complete = false;
            const std::vector<std::string> names = ColumnNames(*ds);
            out.push_back({who, props[i].Property,
                           Quoted(props[i].Name) + " names no field of " + ds->DisplayName() + " (its fields: " +
                               (names.empty() ? std::string("none") : Join(names, kFieldsListed, names.size())) + ")"});
        }
    }
    if (!ds->Active()) {
        if (active)
            out.push_back({who, "DataSource",
                           "dataset " + ds->DisplayName() + " is closed, so the tree stays empty until it opens"});
        return;
    }
    if (!src->Enabled()) {
        if (active)
            out.push_back(
                {who, "DataSource", "data source " + src->DisplayName() + " is disabled, so the tree stays empty"});
        return;
    }
    if (!complete) return;
    CheckRecords(nav, *ds, *fields[0], *fields[2], out);
}

void DiagnoseComponent(const TComponent& c, TLookup& lookup, std::vector<TFinding>& out) {
    if (auto* v = dynamic_cast<const TVeskerNavigator*>(&c)) DiagnoseTreeNavigator(*v, lookup, out);
    else if (auto* b = dynamic_cast<const TBrennikNavigator*>(&c)) DiagnoseParentLink(*b, out);
}

}  // namespace

std::string FormatFinding(const TFinding& finding) {
    return Escaped(finding.Component) + ": " + finding.Place + ": " + finding.Text;
}

std::vector<TFinding> Diagnose(const TVeskerNavigator& navigator) {
    TLookup lookup;
    std::vector<TFinding> out;
    DiagnoseTreeNavigator(navigator, lookup, out);
    return out;
}

std::vector<TFinding> Diagnose(const TBrennikNavigator& navigator) {
    std::vector<TFinding> out;
    DiagnoseParentLink(navigator, out);
    return out;
}

std::vector<TFinding> Diagnose(const TComponent& root) {
    return Diagnose(std::vector<TComponent*>{const_cast<TComponent*>(&root)});
}

std::vector<TFinding> Diagnose(const std::vector<TComponent*>& roots) {
    TLookup lookup;
    std::vector<TFinding> out;
    for (const TComponent* root : roots)
        for (const TComponent* c : root->Components()) DiagnoseComponent(*c, lookup, out);
    return out;
}

}  // namespace vesker

extern "C" void VeskerDiagnoseRoot(const vcl::TComponent* root, std::vector<std::string>* lines) {
    if (!root || !lines) return;
    for (const vesker::TFinding& f : vesker::Diagnose(*root)) lines->push_back(vesker::FormatFinding(f));
}
