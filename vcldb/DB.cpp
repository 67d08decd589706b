/*
 * Implements the dataset core: value conversion, the column store, fields, the links that carry
 * notices to controls and details, and the dataset's own navigation, editing and master-detail
 * logic. Rows lie in TRecordStore under slot numbers; FView lists the slots in display order and
 * FRecNo is an index into it. Field reads go to the store, or to FBuffer while a record is edited
 * or inserted, and Post hands that buffer to the Internal methods of the concrete dataset. Changes
 * travel by DataEvent from the dataset through its data sources to their links, and a master link
 * turns them into a re-read of the detail.
 */
#include "DB.h"

#include <typeinfo>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vcl {

// =============================================================== helpers ===

namespace {

// Strips blanks and tabs but not line breaks, and returns a view into the caller's text, so the
// result lives no longer than that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool ParseInt(std::string_view s, std::int64_t& out) {
    s = Trim(s);
    // std::from_chars does not accept a leading plus sign, so it is taken off here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up: "12" parses, "12x" does not. A number too large for 64 bits
    // gives an error code and so fails as well.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Works as ParseInt does, with the decimal point independent of the locale. std::from_chars also
// reads inf and nan, so those texts count as numbers here.
bool ParseFloat(std::string_view s, double& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The two word lists decide alone: a number such as "2" is in neither and is refused, though the
// integer 2 converts to true in ConvertValue.
bool ParseBool(std::string_view s, bool& out) {
    s = Trim(s);
    for (const char* t : {"true", "t", "yes", "y", "1"})
        if (SameText(s, t)) return out = true, true;
    for (const char* f : {"false", "f", "no", "n", "0"})
        if (SameText(s, f)) return out = false, true;
    return false;
}

std::string FloatToStr(double v) {
    char buf[64];
    // Without a precision std::to_chars writes the shortest text that reads back as the same
    // double: 0.1 gives "0.1" and 2.0 gives "2". That form fits well within 64 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Exactly representable as a double.
bool FitsDouble(std::int64_t v) { return v >= -(std::int64_t(1) << 53) && v <= (std::int64_t(1) << 53); }

bool IntegralDouble(double d, std::int64_t& out) {
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    // The cast is undefined outside the 64-bit range, so the range is tested first. The lower
    // bound, -2^63, is itself an integer that fits; 2^63 is one too many, hence >= on the upper
    // side.
    if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Converts a value to a fixed type; `what` names the target in the message.
TVariant ConvertValue(const TVariant& v, TFieldType type, const std::string& what) {
    // Null passes through whatever the target type, which is why callers such as AsInteger test
    // the result for null before they unpack it.
    if (VarIsNull(v)) return v;
    // Never returns; the TVariant result type only lets the cases below write "return fail(...)".
    // An empty `what` leaves the prefix off the message.
    auto fail = [&](const char* kind) -> TVariant {
        throw EConvertError((what.empty() ? std::string() : what + ": ") + Quote(VarToStr(v)) + " is not a valid " +
                            kind + " value");
    };
    switch (type) {
        case TFieldType::ftUnknown:
            return v;
        case TFieldType::ftString:
        case TFieldType::ftBlob:
            if (auto* s = std::get_if<std::string>(&v)) return *s;
            return VarToStr(v);
        // A double converts only when it is whole and in range: 3.0 gives 3, while 3.5 raises
        // instead of being rounded. The final std::get is sound because null and the other three
        // alternatives have been dealt with by then.
        case TFieldType::ftInteger: {
            if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
            if (auto* b = std::get_if<bool>(&v)) return std::int64_t(*b ? 1 : 0);
            std::int64_t r;
            if (auto* d = std::get_if<double>(&v)) {
                if (IntegralDouble(*d, r)) return r;
                return fail("integer");
            }
            if (ParseInt(std::get<std::string>(v), r)) return r;
            return fail("integer");
        }
        case TFieldType::ftFloat: {
            if (auto* d = std::get_if<double>(&v)) return *d;
            if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
            if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
            double r;
            if (ParseFloat(std::get<std::string>(v), r)) return r;
            return fail("float");
        }
        // Numbers convert by comparison with zero, so 7 and 0.5 are both true; texts go through
        // the word lists of ParseBool.
        case TFieldType::ftBoolean: {
            if (auto* b = std::get_if<bool>(&v)) return *b;
            if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
            if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
            bool r;
            if (ParseBool(std::get<std::string>(v), r)) return r;
            return fail("Boolean");
        }
    }
    return v;
}

// Handles of bookmarks: one process-wide counter, never reused.
std::atomic<std::uintptr_t> gBookmarkCounter{0x1000};

// Mixes an identity into a hash.
inline std::uint64_t HashIdentity(std::int64_t id) {
    // Identities are often consecutive numbers, and the tables keep just the low bits of the hash.
    // The multiplications and right shifts bring the high bits down into those low bits; the
    // arithmetic is unsigned, so overflow simply wraps.
    std::uint64_t z = static_cast<std::uint64_t>(id) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Must be called from inside a catch block, where std::current_exception has something to return.
// Later errors are dropped, so a round of notices reports the first one after every receiver has
// had its turn.
void KeepFirst(std::exception_ptr& first) {
    if (!first) first = std::current_exception();
}

} // namespace

// FieldTypeFromName compares against these same words, so a new type needs its name here and a
// place in that function's list.
const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case TFieldType::ftString: return "String";
        case TFieldType::ftInteger: return "Integer";
        case TFieldType::ftFloat: return "Float";
        case TFieldType::ftBoolean: return "Boolean";
        case TFieldType::ftBlob: return "Blob";
        case TFieldType::ftUnknown: break;
    }
    return "Unknown";
}

// Unknown is left out of the list on purpose of the search: the text "Unknown" raises like any
// other word that names no type.
TFieldType FieldTypeFromName(std::string_view name) {
    for (TFieldType t : {TFieldType::ftString, TFieldType::ftInteger, TFieldType::ftFloat,
                         TFieldType::ftBoolean, TFieldType::ftBlob})
        if (SameText(name, FieldTypeName(t))) return t;
    throw EConvertError("'" + std::string(name) + "' is not a field type (String, Integer, Float, Boolean, Blob)");
}

std::string VarToStr(const TVariant& v) {
    // The index follows the order of TVariant's alternatives: null, integer, double, Boolean,
    // text. Null gives an empty text, so a caller that must tell it from a real empty text has to
    // test for null itself.
    switch (v.index()) {
        case 0: return {};
        case 1: return std::to_string(std::get<std::int64_t>(v));
        case 2: return FloatToStr(std::get<double>(v));
        case 3: return std::get<bool>(v) ? "True" : "False";
        default: return std::get<std::string>(v);
    }
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
    std::vector<std::string> out;
    while (!names.empty()) {
        // Without a further semicolon p is npos, and substr then takes the rest. Empty parts are
        // skipped: "A; B;;C" gives A, B and C.
        auto p = names.find(';');
        std::string_view part = Trim(names.substr(0, p));
        if (!part.empty()) out.emplace_back(part);
        if (p == std::string_view::npos) break;
        names.remove_prefix(p + 1);
    }
    return out;
}

// ------------------------------------------------------ data block values

std::string ValueToText(const TVariant& v, bool blob) {
    // Null, numbers and Booleans are written bare and texts in quotes, which is how ValueOfText
    // tells the text "null" from a null.
    if (VarIsNull(v)) return "null";
    if (!std::holds_alternative<std::string>(v)) return VarToStr(v);
    std::string out;
    bool quoted = false;
    for (char ch : std::get<std::string>(v)) {
        auto u = static_cast<unsigned char>(ch);
        // Control characters are written as # and their code between the quoted pieces: a, line
        // feed, b becomes "a"#10"b". Bytes from 128 up are coded for blobs only; in a text they
        // stay as they are. Since a printable character after a code opens a new quote, a
        // following digit cannot run into the number.
        if (u < 32 || u == 127 || (blob && u >= 128)) {
            if (quoted) {
                out += '"';
                quoted = false;
            }
            out += '#';
            out += std::to_string(u);
            continue;
        }
        if (!quoted) {
            out += '"';
            quoted = true;
        }
        if (ch == '"') out += "\"\"";
        else out += ch;
    }
    if (quoted) out += '"';
    // An empty text went through the loop without output; two quotes keep it a value that
    // SplitValueLine accepts.
    if (out.empty()) out = "\"\"";
    return out;
}

// Reads one line of comma-separated values, the counterpart of ValueToText. Whether an item was
// quoted is kept beside its text, because that decides in ValueOfText between a text and a bare
// word. Errors give the column, counted from 1, where reading stopped.
std::vector<TValueText> SplitValueLine(std::string_view line) {
    std::size_t pos = 0;
    auto fail = [&](const std::string& what) -> void {
        throw EConvertError("column " + std::to_string(pos + 1) + ": " + what);
    };
    auto blanks = [&] {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    };
    std::vector<TValueText> items;
    blanks();
    // A blank line is no values at all, not one empty value.
    if (pos >= line.size()) return items;
    for (;;) {
        blanks();
        TValueText item;
        if (pos < line.size() && (line[pos] == '"' || line[pos] == '#')) {
            item.Quoted = true;
            // Quoted pieces and character codes that touch each other form one text, so "a"#10"b"
            // is a single item of three characters. A blank ends the item, and then a comma or the
            // end of the line must follow.
            while (pos < line.size() && (line[pos] == '"' || line[pos] == '#')) {
                if (line[pos] == '#') {
                    const std::size_t start = ++pos;
                    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
                    // A code that overflows int leaves an error in r.ec, and # without digits is
                    // caught by start == pos; 256 parses but is refused by the range test.
                    int code = -1;
                    auto r = std::from_chars(line.data() + start, line.data() + pos, code);
                    if (start == pos || r.ec != std::errc() || code < 0 || code > 255)
                        fail("a character code 0 to 255 expected after #");
                    item.Text += static_cast<char>(code);
                    continue;
                }
                ++pos;
                for (;;) {
                    if (pos >= line.size()) fail("unterminated text");
                    if (line[pos] == '"') {
                        // Two quotes in a row stand for one quote inside the text; a single one
                        // closes the piece.
                        if (pos + 1 < line.size() && line[pos + 1] == '"') {
                            item.Text += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    item.Text += line[pos++];
                }
            }
        } else {
            // A bare item runs to the next comma and is trimmed. An empty one is an error, so both
            // "1,,2" and a trailing comma as in "1," are refused.
            const std::size_t start = pos;
            while (pos < line.size() && line[pos] != ',') ++pos;
            item.Text = std::string(Trim(line.substr(start, pos - start)));
            if (item.Text.empty()) fail("a value expected");
        }
        items.push_back(std::move(item));
        blanks();
        if (pos >= line.size()) break;
        if (line[pos] != ',') fail("a comma expected");
        ++pos;
    }
    return items;
}

TVariant ValueOfText(const TValueText& item) {
    // Quoted text is returned before the word tests, so "True" in quotes stays a text.
    if (item.Quoted) return item.Text;
    if (SameText(item.Text, "null")) return {};
    if (SameText(item.Text, "True")) return true;
    if (SameText(item.Text, "False")) return false;
    std::int64_t i;
    // Integer is tried before float, so 5 becomes an integer and 5.0 a double. An integer beyond
    // 64 bits fails here and is taken as a double by the next attempt.
    if (ParseInt(item.Text, i)) return i;
    double d;
    if (ParseFloat(item.Text, d)) return d;
    throw EConvertError("'" + item.Text + "' is not a value (null, a number, True, False or a quoted text)");
}

// Returns the first match when a query gives two columns of the same name, and -1 when there is
// none.
int TFieldDefs::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i].Name, name)) return static_cast<int>(i);
    return -1;
}

void TFieldDefs::Add(std::string name, TFieldType type, std::string declaredType) {
    FItems.push_back({std::move(name), type, std::move(declaredType)});
}

// ============================================================ TRecordStore ===

void TRecordStore::Reset(const std::vector<TFieldType>& types, bool dynamic) {
    // The identities are cleared before the columns are added, because AddColumn fills a new
    // column with as many nulls as there are identities.
    FColumns.clear();
    FIdentity.clear();
    for (TFieldType t : types) AddColumn(t, dynamic);
}

// Drops the rows but keeps the columns with their present types, including types that were widened
// by earlier rows. Texts and Chars have to be cleared together, since the first holds offsets into
// the second.
void TRecordStore::ClearRows() {
    FIdentity.clear();
    for (TColumn& c : FColumns) {
        c.Ints.clear();
        c.Floats.clear();
        c.Texts.clear();
        c.Nulls.clear();
        c.Chars.clear();
    }
}

void TRecordStore::AddColumn(TFieldType type, bool dynamic) {
    TColumn c;
    // The type decides which arrays a column uses: Texts and Chars for String and Blob, Floats and
    // Nulls for Float, Ints and Nulls for Integer and Boolean. An unknown type becomes String.
    c.Type = type == TFieldType::ftUnknown ? TFieldType::ftString : type;
    c.Dynamic = dynamic;
    // Rows already in the store get a null in the new column, which keeps its arrays as long as
    // FIdentity.
    const std::size_t n = FIdentity.size();
    switch (c.Type) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: c.Texts.assign(n, kNullText); break;
        case TFieldType::ftFloat:
            c.Floats.assign(n, 0.0);
            c.Nulls.assign(n, 1);
            break;
        default:
            c.Ints.assign(n, 0);
            c.Nulls.assign(n, 1);
            break;
    }
    FColumns.push_back(std::move(c));
}

// Makes room in the arrays that hold one entry per row. Chars gets none, because the length of the
// texts to come is not known.
void TRecordStore::Reserve(std::size_t rows) {
    FIdentity.reserve(rows);
    for (TColumn& c : FColumns) {
        switch (c.Type) {
            case TFieldType::ftString:
            case TFieldType::ftBlob: c.Texts.reserve(rows); break;
            case TFieldType::ftFloat:
                c.Floats.reserve(rows);
                c.Nulls.reserve(rows);
                break;
            default:
                c.Ints.reserve(rows);
                c.Nulls.reserve(rows);
                break;
        }
    }
}

void TRecordStore::ShrinkToFit() {
    FIdentity.shrink_to_fit();
    for (TColumn& c : FColumns) {
        c.Ints.shrink_to_fit();
        c.Floats.shrink_to_fit();
        c.Texts.shrink_to_fit();
        c.Nulls.shrink_to_fit();
        c.Chars.shrink_to_fit();
    }
}

std::size_t TRecordStore::MemoryBytes() const {
    // Counts capacity, not size, so room reserved and not yet used is included. With capacity for
    // exactly 1000 rows, a store of one Integer column reports 8000 bytes of identities, 8000 of
    // values and 1000 of null marks.
    std::size_t b = FIdentity.capacity() * sizeof(std::int64_t);
    for (const TColumn& c : FColumns)
        b += c.Ints.capacity() * 8 + c.Floats.capacity() * 8 + c.Texts.capacity() * 8 + c.Nulls.capacity() +
             c.Chars.capacity();
    return b;
}

std::uint32_t TRecordStore::AddRow(std::int64_t identity) {
    // Slots are 32-bit numbers and the highest one serves as the empty mark in the position index,
    // so the count has to stop below it.
    if (FIdentity.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw EDatabaseError("Too many records for one dataset");
    FIdentity.push_back(identity);
    // Each column gets an entry for the new row, null to begin with, so a slot is valid in every
    // array as soon as it is returned. The caller then sets the values it has.
    for (TColumn& c : FColumns) {
        switch (c.Type) {
            case TFieldType::ftString:
            case TFieldType::ftBlob: c.Texts.push_back(kNullText); break;
            case TFieldType::ftFloat:
                c.Floats.push_back(0.0);
                c.Nulls.push_back(1);
                break;
            default:
                c.Ints.push_back(0);
                c.Nulls.push_back(1);
                break;
        }
    }
    return static_cast<std::uint32_t>(FIdentity.size() - 1);
}

// A text is stored as its length followed by its bytes. The length comes in groups of seven bits,
// lowest first, with the high bit set on all but the last: the bytes AC 02 give 44 + (2 << 7) =
// 300. The view returned points into Chars and is invalid once that array grows or is cleared.
std::string_view TRecordStore::TextAt(const TColumn& col, std::uint32_t slot) {
    std::uint64_t off = col.Texts[slot];
    if (off == kNullText) return {};
    const char* p = col.Chars.data() + off;
    std::uint64_t len = 0;
    int shift = 0;
    for (;;) {
        auto b = static_cast<unsigned char>(*p++);
        len |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
        shift += 7;
    }
    return {p, static_cast<std::size_t>(len)};
}

void TRecordStore::PutText(TColumn& col, std::uint32_t slot, std::string_view v) {
    // Appends; a replaced text stays behind until the rows are cleared.
    col.Texts[slot] = col.Chars.size();
    std::uint64_t len = v.size();
    // The loop body runs at least once, so an empty text still writes a zero length byte and gets
    // a real offset; that is what tells it from null. A text of 300 bytes gets two length bytes,
    // AC 02. The text passed in must not be a view into this column's own Chars, which may move as
    // it grows.
    do {
        auto b = static_cast<char>(len & 0x7f);
        len >>= 7;
        if (len) b = static_cast<char>(b | 0x80);
        col.Chars.push_back(b);
    } while (len);
    col.Chars.insert(col.Chars.end(), v.begin(), v.end());
}

bool TRecordStore::IsNull(std::uint32_t slot, int c) const {
    const TColumn& col = FColumns[static_cast<std::size_t>(c)];
    // For text columns the offset itself carries the null mark; their Nulls array stays empty and
    // must not be indexed.
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) return col.Texts[slot] == kNullText;
    return col.Nulls[slot] != 0;
}

// For String and Blob columns only, as the others have no Texts entries; callers look at
// ColumnType first. A null gives an empty view.
std::string_view TRecordStore::Text(std::uint32_t slot, int c) const {
    return TextAt(FColumns[static_cast<std::size_t>(c)], slot);
}

// Copies the value out, so the result stays valid when the store changes. Booleans are kept as 0
// and 1 in Ints and turned back here.
TVariant TRecordStore::Value(std::uint32_t slot, int c) const {
    const TColumn& col = FColumns[static_cast<std::size_t>(c)];
    switch (col.Type) {
        case TFieldType::ftString:
        case TFieldType::ftBlob:
            if (col.Texts[slot] == kNullText) return {};
            return std::string(TextAt(col, slot));
        case TFieldType::ftFloat:
            if (col.Nulls[slot]) return {};
            return col.Floats[slot];
        case TFieldType::ftBoolean:
            if (col.Nulls[slot]) return {};
            return col.Ints[slot] != 0;
        default:
            if (col.Nulls[slot]) return {};
            return col.Ints[slot];
    }
}

// Changes a column's type with the values already in it. Meant for widening: Boolean to Integer,
// either of them to Float, and numbers to text. Null rows stay null throughout.
void TRecordStore::Retype(TColumn& col, TFieldType type) {
    if (col.Type == type) return;
    const std::size_t n = FIdentity.size();
    if (type == TFieldType::ftString || type == TFieldType::ftBlob) {
        if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) {
            // String and Blob share one layout, so the label is all that changes.
            col.Type = type;
            return;
        }
        // The texts are made first, because the arrays they come from are released before the new
        // ones are filled. Booleans turn into "1" and "0" here, the same form SetBool writes into
        // a dynamic text column.
        std::vector<std::string> texts(n);
        std::vector<bool> nulls(n);
        for (std::size_t i = 0; i < n; ++i) {
            nulls[i] = col.Nulls[i] != 0;
            if (!nulls[i])
                texts[i] = col.Type == TFieldType::ftFloat ? FloatToStr(col.Floats[i]) : std::to_string(col.Ints[i]);
        }
        col.Ints = {};
        col.Floats = {};
        col.Nulls = {};
        col.Chars.clear();
        col.Texts.assign(n, kNullText);
        col.Type = type;
        for (std::size_t i = 0; i < n; ++i)
            if (!nulls[i]) PutText(col, static_cast<std::uint32_t>(i), texts[i]);
    } else if (type == TFieldType::ftFloat) {  // from Integer or Boolean
        // The Nulls array already fits and is kept; the placeholder number of a null row is
        // converted along with the rest and does no harm.
        col.Floats.resize(n);
        for (std::size_t i = 0; i < n; ++i) col.Floats[i] = static_cast<double>(col.Ints[i]);
        col.Ints = {};
        col.Type = type;
    } else if (type == TFieldType::ftInteger && col.Type == TFieldType::ftBoolean) {
        // Booleans lie in Ints as 0 and 1, so they already are valid integers.
        col.Type = type;
    }
}

void TRecordStore::SetNull(std::uint32_t slot, int c) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    // For a text only the offset is replaced; its bytes stay in Chars until the rows are cleared.
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) col.Texts[slot] = kNullText;
    else col.Nulls[slot] = 1;
}

void TRecordStore::SetInt(std::uint32_t slot, int c, std::int64_t v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    switch (col.Type) {
        case TFieldType::ftInteger:
            col.Ints[slot] = v;
            col.Nulls[slot] = 0;
            return;
        case TFieldType::ftBoolean:
            // A dynamic Boolean column that meets another number, say 7, becomes Integer and keeps
            // its earlier values as 0 and 1; a fixed one raises.
            if (v == 0 || v == 1 || !col.Dynamic) {
                if (v != 0 && v != 1)
                    throw EConvertError(std::to_string(v) + " is not a valid Boolean value");
                col.Ints[slot] = v;
                col.Nulls[slot] = 0;
                return;
            }
            Retype(col, TFieldType::ftInteger);
            // Runs again on the widened column and ends in its case at once, so the recursion is
            // one level deep.
            return SetInt(slot, c, v);
        case TFieldType::ftFloat:
            // Doubles hold whole numbers exactly up to 2^53. In a dynamic column 9007199254740993,
            // which is 2^53 + 1, turns the column to text so that no digit is lost; a fixed column
            // takes the nearest double.
            if (FitsDouble(v) || !col.Dynamic) {
                col.Floats[slot] = static_cast<double>(v);
                col.Nulls[slot] = 0;
                return;
            }
            Retype(col, TFieldType::ftString);
            return SetInt(slot, c, v);
        default:
            PutText(col, slot, std::to_string(v));
            return;
    }
}

void TRecordStore::SetFloat(std::uint32_t slot, int c, double v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    switch (col.Type) {
        case TFieldType::ftFloat:
            col.Floats[slot] = v;
            col.Nulls[slot] = 0;
            return;
        case TFieldType::ftInteger:
        case TFieldType::ftBoolean: {
            std::int64_t i;
            // A fixed column takes a float only when it is whole: 2.0 is stored as 2 and 2.5
            // raises. For a Boolean column SetInt then narrows that further to 0 and 1.
            if (!col.Dynamic) {
                if (!IntegralDouble(v, i)) throw EConvertError(Quote(FloatToStr(v)) + " is not a valid integer value");
                return SetInt(slot, c, i);
            }
            // Widen to Float when every integer so far is exact as a float.
            bool exact = true;
            // The scan passes over all rows, but once per column at most: afterwards the column is
            // Float or String and this case is not reached again.
            for (std::size_t r = 0; r < FIdentity.size() && exact; ++r)
                if (!col.Nulls[r] && !FitsDouble(col.Ints[r])) exact = false;
            Retype(col, exact ? TFieldType::ftFloat : TFieldType::ftString);
            // The column is now Float or String, so this call stores the value without coming back
            // here.
            return SetFloat(slot, c, v);
        }
        default:
            PutText(col, slot, FloatToStr(v));
            return;
    }
}

void TRecordStore::SetBool(std::uint32_t slot, int c, bool v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) {
        // A dynamic column uses the number form, matching what Retype makes of integers; a fixed
        // one uses the words of VarToStr. In an Integer column a Boolean is stored as 1 or 0 and
        // the type stays.
        PutText(col, slot, col.Dynamic ? (v ? "1" : "0") : (v ? "True" : "False"));
        return;
    }
    if (col.Type == TFieldType::ftFloat) return SetFloat(slot, c, v ? 1.0 : 0.0);
    col.Ints[slot] = v ? 1 : 0;
    col.Nulls[slot] = 0;
}

void TRecordStore::SetText(std::uint32_t slot, int c, std::string_view v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) {
        PutText(col, slot, v);
        return;
    }
    if (col.Dynamic) {
        // Text read into a numeric column is kept as it is written.
        Retype(col, TFieldType::ftString);
        PutText(col, slot, v);
        return;
    }
    // ConvertValue returns a value of the column's own type or raises, so SetValue goes on to a
    // numeric setter and not back here. An empty text is not null and raises for a fixed numeric
    // column.
    TVariant conv = ConvertValue(std::string(v), col.Type, "Value");
    SetValue(slot, c, conv);
}

// Chooses the setter by the type of the value; the setter then reconciles it with the type of the
// column.
void TRecordStore::SetValue(std::uint32_t slot, int c, const TVariant& v) {
    switch (v.index()) {
        case 0: SetNull(slot, c); break;
        case 1: SetInt(slot, c, std::get<std::int64_t>(v)); break;
        case 2: SetFloat(slot, c, std::get<double>(v)); break;
        case 3: SetBool(slot, c, std::get<bool>(v)); break;
        default: SetText(slot, c, std::get<std::string>(v)); break;
    }
}

// ================================================================= TField ===

TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), FDataType(type) {}

TField::~TField() {
    // FieldDestroyed clears FDataSet, so after BeforeDestruction has run this finds nothing left
    // to do. It still serves a field that is deleted without that step.
    if (FDataSet) FDataSet->FieldDestroyed(this);
}

void TField::BeforeDestruction() {
    TComponent::BeforeDestruction();
    // Done while the field is still a whole object, as the layout notice that follows may run
    // handlers that look at it.
    if (FDataSet) FDataSet->FieldDestroyed(this);
}

std::string TField::DescribeForError() const {
    std::string s = "Field '" + FFieldName + "'";
    if (!Name().empty()) s += " (" + DisplayName() + ")";
    if (FDataSet) s += " of " + FDataSet->DisplayName();
    return s;
}

// Fields are tied to columns by name when the dataset opens, so a new name can take effect only at
// the next opening.
void TField::SetFieldName(const std::string& name) {
    if (name == FFieldName) return;
    if (FDataSet && FDataSet->Active())
        FDataSet->DatabaseError("cannot rename field '" + FFieldName + "' while the dataset is open");
    FFieldName = name;
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // The checks come before either list is touched, so a refused change leaves the field in its
    // old dataset. Default fields belong to the dataset that made them and are freed when it
    // closes, hence the refusal here.
    if (FDefault) throw EDatabaseError(DescribeForError() + ": a default field cannot change its dataset");
    if (FDataSet && FDataSet->Active())
        FDataSet->DatabaseError("cannot remove field '" + FFieldName + "' while the dataset is open");
    if (dataSet && dataSet->Active())
        dataSet->DatabaseError("cannot add field '" + FFieldName + "' while the dataset is open");
    if (FDataSet) FDataSet->RemoveField(this);
    if (dataSet) dataSet->AddField(this);
}

int TField::Index() const {
    if (!FDataSet) return -1;
    const auto& f = FDataSet->FFields;
    auto it = std::find(f.begin(), f.end(), this);
    // The position in the dataset's field list, which is not the same as FColumn, the column the
    // field reads.
    return it == f.end() ? -1 : static_cast<int>(it - f.begin());
}

// The one gate for reads: it raises for a field without a dataset, with a closed one or without a
// column, and otherwise returns the dataset to read from.
const TDataSet& TField::CheckReadable() const {
    if (!FDataSet) throw EDatabaseError(DescribeForError() + " has no dataset");
    if (!FDataSet->Active())
        throw EDatabaseError(FDataSet->ErrorPrefix() + "cannot read field '" + FFieldName + "': the dataset is closed");
    if (FColumn < 0)
        throw EDatabaseError(DescribeForError() + " is not bound to a column");
    return *FDataSet;
}

bool TField::IsNull() const { return CheckReadable().ColumnIsNull(FColumn); }

TVariant TField::AsVariant() const { return CheckReadable().ColumnValue(FColumn); }

// The result points either into the row store or into `scratch`. It is good until the rows change
// or `scratch` is used again, so a caller that keeps the text must copy it.
std::string_view TField::AsStringView(std::string& scratch) const {
    if (FDataSet && FDataSet->FaultHook) FDataSet->FaultHook(TDataSetOperation::doFieldText);
    // Read for every record of a walk: the checks' errors only off the common path.
    const TDataSet& ds = FDataSet && FColumn >= 0 && FDataSet->Active() ? *FDataSet : CheckReadable();
    // Boolean fields take the longer way because a dynamic column may hold the value as 0 or 1,
    // which AsString turns into words.
    if (FDataType == TFieldType::ftBoolean) {
        scratch = AsString();
        return scratch;
    }
    return ds.ColumnTextView(FColumn, scratch);
}

std::string TField::AsString() const {
    if (FDataSet && FDataSet->FaultHook) FDataSet->FaultHook(TDataSetOperation::doFieldText);
    const TDataSet& ds = CheckReadable();
    if (FDataType == TFieldType::ftBoolean) {
        TVariant v = ds.ColumnValue(FColumn);
        // The column under a Boolean field can hold integers; 1 then reads "True", as it would
        // from a Boolean column.
        if (auto* i = std::get_if<std::int64_t>(&v)) return *i ? "True" : "False";
        return VarToStr(v);
    }
    return ds.ColumnText(FColumn);
}

// Null reads as 0 here, as 0.0 in AsFloat and as false in AsBoolean; a caller that must know the
// difference asks IsNull. A value that does not convert raises with the field's description in the
// message.
std::int64_t TField::AsInteger() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftInteger, DescribeForError());
    return VarIsNull(v) ? 0 : std::get<std::int64_t>(v);
}

double TField::AsFloat() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftFloat, DescribeForError());
    return VarIsNull(v) ? 0.0 : std::get<double>(v);
}

bool TField::AsBoolean() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftBoolean, DescribeForError());
    return VarIsNull(v) ? false : std::get<bool>(v);
}

TVariant TField::Convert(const TVariant& v) const { return ConvertValue(v, FDataType, DescribeForError()); }

TVariant TField::ConvertTo(const TVariant& v, TFieldType type) { return ConvertValue(v, type, {}); }

void TField::SetAsVariant(const TVariant& v) {
    if (!FDataSet) throw EDatabaseError(DescribeForError() + " has no dataset");
    // Converted twice on its way: here to the field's type, then in SetColumnValue to the column's
    // type where that one is fixed.
    FDataSet->SetColumnValue(this, Convert(v));
}

// The typed setters wrap the value and leave conversion to SetAsVariant, so the text "42" assigned
// to an Integer field is stored as the number 42.
void TField::SetAsString(std::string_view v) { SetAsVariant(std::string(v)); }
void TField::SetAsInteger(std::int64_t v) { SetAsVariant(v); }
void TField::SetAsFloat(double v) { SetAsVariant(v); }
void TField::SetAsBoolean(bool v) { SetAsVariant(v); }
void TField::Clear() { SetAsVariant(TVariant{}); }

// The caller owns the new field unless it passes an owner. String also serves for an unknown type,
// as it does in the store's AddColumn.
TField* CreateField(TFieldType type, TComponent* owner) {
    switch (type) {
        case TFieldType::ftInteger: return new TIntegerField(owner);
        case TFieldType::ftFloat: return new TFloatField(owner);
        case TFieldType::ftBoolean: return new TBooleanField(owner);
        case TFieldType::ftBlob: return new TBlobField(owner);
        default: return new TStringField(owner);
    }
}

// ============================================================ master link ===

// The link by which a detail hears its master.
class TDataSet::TMasterLink : public TDataLink {
public:
    // A detail has to follow its master even while the master's controls are disabled; the flag
    // exempts this link from the test in TDataSource::DataEvent.
    explicit TMasterLink(TDataSet* detail) : FDetail(detail) { FHearsWhenDisabled = true; }
    void ActiveChanged() override { FDetail->OnMasterLinkNotice(true); }
    void DataSetChanged() override { FDetail->OnMasterLinkNotice(true); }
    // A mere move passes false, so MasterChanged may skip the re-read when the key values are the
    // same. The other notices pass true, since the master's content itself may have changed.
    void DataSetScrolled(int) override { FDetail->OnMasterLinkNotice(false); }
    void LayoutChanged() override { FDetail->OnMasterLinkNotice(true); }
    TDataSet* Detail() const { return FDetail; }

private:
    TDataSet* FDetail;
};

// ============================================================== TDataLink ===

TDataLink::~TDataLink() {
    // By now the derived part is gone, so the link leaves its source without UpdateState, whose
    // virtual calls could no longer reach the derived class.
    if (FDataSource) FDataSource->FLinks.Remove(this);
    FDataSource = nullptr;
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) FDataSource->FLinks.Remove(this);
    FDataSource = source;
    if (source) {
        // Notes whether the link is exactly a TFieldDataLink, since a derived class may react to
        // notices without any handler. A constructor of the base could not find this out, because
        // typeid would give the base class there.
        FPlainFieldLink = typeid(*this) == typeid(TFieldDataLink);
        source->FLinks.Add(this);
    }
    // Called for both directions: a link given a new source may become active, one left without a
    // source turns inactive.
    UpdateState();
}

void TDataLink::UpdateState() {
    TDataSet* ds = DataSet();
    // A link is active when it has a source, the source is enabled and its dataset is open; if one
    // of these falls away, the link hears of it through ActiveChanged.
    const bool active = FDataSource && FDataSource->Enabled() && ds && ds->Active();
    const bool editing =
        active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    if (active != FActive) {
        // The flags are set before the virtual call, so a handler that comes back here finds them
        // up to date and no notice is repeated. A change of activity covers a change of editing,
        // which is why EditingChanged is not called as well.
        FActive = active;
        FEditing = editing;
        ActiveChanged();
        return;
    }
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

inline void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
    // State updates pass even to an inactive link, as they are the way it becomes active; other
    // events stop at the test below.
    if (event == TDataEvent::deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive) return;
    switch (event) {
        case TDataEvent::deFieldChange: RecordChanged(field); break;
        case TDataEvent::deRecordChange: RecordChanged(nullptr); break;
        case TDataEvent::deDataSetChange: DataSetChanged(); break;
        case TDataEvent::deDataSetScroll: DataSetScrolled(info); break;
        case TDataEvent::deLayoutChange: LayoutChanged(); break;
        case TDataEvent::deUpdateRecord: UpdateData(); break;
        case TDataEvent::deUpdateState: break;
    }
}

// The defaults lead from the special notice to the general one: layout to data set change, scroll
// to data set change, and that to RecordChanged with no field. A link that overrides RecordChanged
// alone therefore hears them all.
void TDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TDataLink::DataSetScrolled(int) { DataSetChanged(); }
void TDataLink::LayoutChanged() { DataSetChanged(); }

bool TDataLink::Edit() {
    TDataSet* ds = DataSet();
    // The dataset's Edit sends deUpdateState, which sets FEditing by way of UpdateState. The
    // return value thus tells whether editing really began, not just that it was asked for.
    if (FActive && !FReadOnly && ds && ds->CanModify() && !FEditing) ds->Edit();
    return FEditing;
}

// ========================================================= TFieldDataLink ===

TFieldDataLink::TFieldDataLink() = default;

void TFieldDataLink::SetFieldName(const std::string& name) {
    if (name == FFieldName) return;
    FFieldName = name;
    UpdateField();
}

void TFieldDataLink::UpdateField() {
    TField* old = FField.get();
    // Emptied before the search, so that a missing field, for which FieldByName raises, leaves the
    // link without a field and not with the old one.
    FField = nullptr;
    TField* f = nullptr;
    if (Active() && !FFieldName.empty()) f = DataSet()->FieldByName(FFieldName);  // raises when missing
    FField = f;
    if (f != old) RecordChanged(nullptr);
}

// The handler runs even when the field was not found, so a control can react to the new state; the
// error is raised again afterwards.
void TFieldDataLink::ActiveChanged() {
    std::exception_ptr err;
    try {
        UpdateField();
    } catch (...) {
        err = std::current_exception();
    }
    if (OnActiveChange) OnActiveChange(this);
    if (err) std::rethrow_exception(err);
}

void TFieldDataLink::LayoutChanged() {
    // The field list may have changed, so the field is looked up anew before the general notice
    // lets controls read it.
    UpdateField();
    TDataLink::LayoutChanged();
}

// No field means the whole record changed; a notice for some other field is ignored.
void TFieldDataLink::RecordChanged(TField* field) {
    if ((!field || field == FField.get()) && OnDataChange) OnDataChange(this);
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::UpdateData() {
    if (OnUpdateData) OnUpdateData(this);
}

// The read-only marks of link, field and dataset each forbid changes, and a link without a field
// allows none.
bool TFieldDataLink::CanModify() const {
    TField* f = Field();
    TDataSet* ds = DataSet();
    return !ReadOnly() && f && !f->ReadOnly() && ds && ds->CanModify();
}

// ============================================================ TDataSource ===

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() { DetachAll(); }

void TDataSource::BeforeDestruction() {
    TComponent::BeforeDestruction();
    DetachAll();
}

void TDataSource::DetachAll() noexcept {
    // Links hear that they are no longer active while still attached, then
    // all are let go.
    if (FDataSet) {
        // The dataset is let go first, so that UpdateState finds none and the links turn inactive
        // while they can still ask for their source.
        FDataSet->RemoveDataSource(this);
        FDataSet = nullptr;
    }
    std::exception_ptr ignored;
    UpdateLinks(ignored);
    // The list is emptied before the pointers are cleared, so a link destroyed later does not try
    // to leave a source that is gone.
    const std::vector<TDataLink*> links = FLinks.TakeAll();
    for (TDataLink* l : links) l->FDataSource = nullptr;
    // A detail that lost its master shows every record again.
    for (TDataLink* l : links)
        if (auto* ml = dynamic_cast<TDataSet::TMasterLink*>(l)) {
            // Errors end here because this runs during destruction and the function is noexcept.
            try {
                ml->ActiveChanged();
            } catch (...) {
            }
        }
}

void TDataSource::CheckNoCycle(TDataSet* dataSet) const {
    // Details attached here through master links must not be reached again by
    // following the new dataset's own masters.
    std::vector<const TDataSet*> details;
    for (TDataLink* l : FLinks)
        if (auto* ml = dynamic_cast<const TDataSet::TMasterLink*>(l)) details.push_back(ml->Detail());
    if (details.empty()) return;
    TDataSet* d = dataSet;
    // The step limit ends the walk should the masters above form a ring that does not pass through
    // this source; without it such a ring would loop for ever.
    for (int steps = 0; d && steps < 100000; ++steps) {
        TDataSource* s = d->GetDataSource();
        // Two ways to close a circle: the walk reaches a detail that hangs on this source, or a
        // dataset that already takes its master from it.
        if (std::find(details.begin(), details.end(), d) != details.end() || s == this)
            throw EDatabaseError(DisplayName() + ": circular data link: " + dataSet->DisplayName() +
                                 " would follow itself");
        d = s ? s->DataSet() : nullptr;
    }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // Checked before anything changes, so a circular link is refused with the old dataset still in
    // place.
    if (dataSet) CheckNoCycle(dataSet);
    if (FDataSet) FDataSet->RemoveDataSource(this);
    FDataSet = dataSet;
    if (dataSet) dataSet->AddDataSource(this);
    std::exception_ptr err;
    UpdateLinks(err);
    // Raised after the links have all been told, so one failing control does not leave the others
    // with a stale state.
    if (err) std::rethrow_exception(err);
}

void TDataSource::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    std::exception_ptr err;
    UpdateLinks(err);
    if (err) std::rethrow_exception(err);
}

TDataSetState TDataSource::State() const {
    // A disabled source reports inactive even when its dataset is open, in line with what its
    // links see in UpdateState.
    return FDataSet && FEnabled ? FDataSet->State() : TDataSetState::dsInactive;
}

TDataLink* TDataSource::GetDataLink(int index) const {
    if (index < 0 || index >= DataLinkCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in data links of " +
                         DisplayName());
    return FLinks[static_cast<std::size_t>(index)];
}

void TDataSource::UpdateLinks(std::exception_ptr& firstError) {
    // A link's reaction may destroy this source. The checker notices that, and OnStateChange is
    // then not touched, since it is a member of the destroyed object.
    TBailOutChecker gone(this);
    TReceiverList<TDataLink>::TWalk walk(FLinks);
    while (TDataLink* l = walk.Next()) {
        try {
            l->UpdateState();
        } catch (...) {
            KeepFirst(firstError);
        }
    }
    if (!gone.ShouldBailOut() && OnStateChange) {
        try {
            OnStateChange(this);
        } catch (...) {
            KeepFirst(firstError);
        }
    }
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info, bool controlsDisabled,
                            std::exception_ptr& firstError) {
    // Comes before the Enabled test: links have to learn of a closed dataset even through a
    // disabled source.
    if (event == TDataEvent::deUpdateState) {
        UpdateLinks(firstError);
        return;
    }
    if (!FEnabled) return;
    // A plain field link without a handler does nothing on these.
    const bool rowNotice = event == TDataEvent::deDataSetScroll || event == TDataEvent::deDataSetChange ||
                           event == TDataEvent::deRecordChange || event == TDataEvent::deFieldChange;
    TBailOutChecker gone(this);
    // A link detached by an earlier one's reaction hears nothing more.
    TReceiverList<TDataLink>::TWalk walk(FLinks);
    const auto deaf = [controlsDisabled, rowNotice](const TDataLink* l) {
        // Skips a link for one of two reasons: controls are disabled and it is not one that
        // listens regardless, or the notice is about rows and it is a plain field link without a
        // data handler. The cast is sound because FPlainFieldLink is set for that exact class
        // alone.
        return (controlsDisabled && !l->FHearsWhenDisabled) ||
               (rowNotice && l->FPlainFieldLink && !static_cast<const TFieldDataLink*>(l)->OnDataChange);
    };
    while (TDataLink* l = walk.Next(deaf)) {
        try {
            l->DataEvent(event, field, info);
        } catch (...) {
            KeepFirst(firstError);
        }
    }
    // While controls are disabled the source's own events stay silent too; only the links that
    // hear regardless, such as master links, were served above.
    if (gone.ShouldBailOut() || controlsDisabled) return;
    try {
        switch (event) {
            case TDataEvent::deFieldChange:
            case TDataEvent::deRecordChange:
            case TDataEvent::deDataSetChange:
            case TDataEvent::deDataSetScroll:
            case TDataEvent::deLayoutChange:
                // A field is passed on only for a change of that field; the wider notices give
                // none, meaning that the whole record may differ.
                if (OnDataChange) OnDataChange(this, event == TDataEvent::deFieldChange ? field : nullptr);
                break;
            case TDataEvent::deUpdateRecord:
                if (OnUpdateData) OnUpdateData(this);
                break;
            case TDataEvent::deUpdateState: break;
        }
    } catch (...) {
        KeepFirst(firstError);
    }
}

// =============================================================== TDataSet ===

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // A concrete dataset has closed itself already (CloseForDestruction);
    // here only the links to other objects go.
    FState = TDataSetState::dsInactive;
    FMasterLink.reset();
    const std::vector<TDataSource*> sources = FDataSources.TakeAll();
    for (TDataSource* s : sources) {
        // Cleared before the links are updated, so they find no dataset and turn inactive instead
        // of asking one that is half destroyed.
        s->FDataSet = nullptr;
        std::exception_ptr ignored;
        s->UpdateLinks(ignored);
    }
    // Default fields are owned and freed here. What then remains in FFields are declared fields,
    // which live on and are merely unlinked, so their destructors do not call back.
    DropDefaultFields();
    for (TField* f : FFields) {
        f->FDataSet = nullptr;
        f->FColumn = -1;
    }
    FFields.clear();
    FBookmarks.clear();
}

void TDataSet::BeforeDestruction() {
    TComponent::BeforeDestruction();
    // Closing calls virtual methods of the concrete dataset, so it has to happen here, before the
    // destructors have taken that part away.
    CloseForDestruction();
    if (FMasterLink) {
        try {
            FMasterLink->SetDataSource(nullptr);
        } catch (...) {
        }
    }
}

void TDataSet::CloseForDestruction() noexcept {
    if (!Active()) return;
    try {
        DoClose(false);
    } catch (...) {
        // A destruction goes on whatever a notice handler raised.
    }
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    // Active was set while the form was loading; opening waits until now, when the objects it
    // refers to, such as a master source, have been read as well.
    if (FStreamedActive) {
        FStreamedActive = false;
        SetActive(true);
    }
}

std::string TDataSet::ErrorPrefix() const { return DisplayName() + ": "; }

void TDataSet::DatabaseError(const std::string& message) const { throw EDatabaseError(ErrorPrefix() + message); }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive(const char* what) const {
    if (Active()) DatabaseError(std::string("cannot ") + what + " while the dataset is open");
}

void TDataSet::Fire(const TDataSetNotifyEvent& ev) {
    if (ev) ev(this);
}

// ----------------------------------------------------------- activation ---

void TDataSet::SetActive(bool value) {
    if (HasState(csLoading)) {
        FStreamedActive = value;
        return;
    }
    if (value == Active()) return;
    if (value) {
        // An event handler that runs during destruction could otherwise open the dataset again
        // after it was closed for good.
        if (HasState(csDestroying)) DatabaseError("cannot open a dataset that is being destroyed");
        DoOpen();
    } else {
        DoClose(true);
    }
}

void TDataSet::DoOpen() {
    // A handler or a notice inside the opening may ask for Active again; FOpening also keeps
    // MasterChanged from re-reading a dataset that is only half open.
    if (FOpening) return;
    Fire(BeforeOpen);
    if (Active()) return;  // opened by the handler
    FOpening = true;
    try {
        FView.clear();
        FIndexValid = false;
        // Without stable identities a new read may give the same number to another row; the higher
        // generation makes older bookmarks invalid.
        if (!StableIdentity()) ++FGeneration;
        // The order matters: the master's keys are taken before InternalOpen, which may read by
        // them, and the fields are bound after it, when the column definitions are there.
        CaptureMasterKeys();
        InternalOpen();
        BindFields();
    } catch (...) {
        // The state is still inactive at this point, so undoing the partial work leaves the
        // dataset closed as it was before, and the caller gets the error.
        FOpening = false;
        DropDefaultFields();
        for (TField* f : FFields) f->FColumn = -1;
        InternalClose();
        FView.clear();
        FIndexValid = false;
        throw;
    }
    FOpening = false;
    // Set only after the rows are there and the fields bound, so links told below can read at
    // once.
    FState = TDataSetState::dsBrowse;
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    SetCursor(0);
    // SetCursor clears both end marks, so the start mark is set after it.
    FBof = true;
    DataEvent(TDataEvent::deUpdateState);
    Fire(AfterOpen);
    if (!IsEmpty()) Fire(AfterScroll);
}

void TDataSet::DoClose(bool events) {
    if (events) Fire(BeforeClose);
    // Asked after BeforeClose, since that handler may have closed the dataset itself.
    if (!Active()) return;
    // Inactive before the notice goes out, so the links see a closed dataset and field links let
    // go of their fields before DropDefaultFields frees them.
    FState = TDataSetState::dsInactive;
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    std::exception_ptr err;
    try {
        DataEvent(TDataEvent::deUpdateState);
    } catch (...) {
        // Held back until the end, so that a failing control cannot leave the dataset half closed.
        err = std::current_exception();
    }
    DropDefaultFields();
    for (TField* f : FFields) f->FColumn = -1;
    InternalClose();
    FView.clear();
    FIndexValid = false;
    FRecNo = -1;
    FBof = FEof = true;
    if (events) Fire(AfterClose);
    if (err) std::rethrow_exception(err);
}

// Ties fields to columns. With declared fields, each must find a column by name and suit it;
// columns without a field are simply not offered. With none declared, one default field is made
// per column and lives until the dataset closes.
void TDataSet::BindFields() {
    for (TField* f : FFields) f->FColumn = -1;
    if (!FFields.empty()) {
        for (TField* f : FFields) {
            int c = FFieldDefs.IndexOf(f->FFieldName);
            std::string who = f->Name().empty() ? std::string() : " (" + f->DisplayName() + ")";
            if (c < 0)
                DatabaseError("field '" + f->FFieldName + "'" + who + " has no column '" + f->FFieldName +
                              "' in this dataset");
            const TFieldDef& column = FFieldDefs[c];
            if (!FieldFitsColumn(*f, column))
                DatabaseError("field '" + f->FFieldName + "'" + who + " is a " + f->ClassName() + ", which does not fit column '" +
                              column.Name + "' declared " + column.DeclaredType);
            // Nothing is undone here when a later field fails; DoOpen resets the columns of all
            // fields in its error path.
            f->FColumn = c;
        }
        return;
    }
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs[i];
        TOwned<TField> f(CreateField(d.DataType, nullptr));
        f->FFieldName = d.Name;
        f->FDefault = true;
        f->FDataSet = this;
        f->FColumn = i;
        FFields.push_back(f.get());
        // FFields holds the plain pointer and FDefaultFields the ownership, so both entries have
        // to go together, as DropDefaultFields does.
        FDefaultFields.push_back(std::move(f));
    }
}

// The base accepts every pairing; a concrete dataset overrides this to refuse field classes its
// columns cannot serve.
bool TDataSet::FieldFitsColumn(const TField&, const TFieldDef&) const { return true; }

void TDataSet::DropDefaultFields() noexcept {
    if (FDefaultFields.empty()) return;
    // The plain pointers go first, because the test reads FDefault from fields that are freed
    // further down.
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(), [](TField* f) { return f->FDefault; }),
                  FFields.end());
    for (auto& f : FDefaultFields) {
        // With the dataset cleared, the field's destructor does not call FieldDestroyed on a list
        // that is just being emptied.
        f->FDataSet = nullptr;
        f->FColumn = -1;
    }
    FDefaultFields.clear();
}

void TDataSet::AddField(TField* f) {
    FFields.push_back(f);
    f->FDataSet = this;
    // No column until the next opening, since fields may be added only while the dataset is
    // closed.
    f->FColumn = -1;
}

void TDataSet::RemoveField(TField* f) noexcept {
    FFields.erase(std::remove(FFields.begin(), FFields.end(), f), FFields.end());
    f->FDataSet = nullptr;
    f->FColumn = -1;
}

void TDataSet::FieldDestroyed(TField* f) noexcept {
    RemoveField(f);
    // An open dataset tells its links that the layout changed, so that they look their field up
    // again and no longer find this one. Errors are swallowed because a destructor is the usual
    // caller.
    if (Active() && !HasState(csDestroying)) {
        try {
            DataEvent(TDataEvent::deLayoutChange);
        } catch (...) {
        }
    }
}

void TDataSet::AddDataSource(TDataSource* s) {
    FDataSources.Add(s);
}

void TDataSet::RemoveDataSource(TDataSource* s) noexcept {
    FDataSources.Remove(s);
}

// -------------------------------------------------------------- notices ---

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
    // State updates go through even with controls disabled, as links must not miss an opening or
    // closing. Other events are noted in FEventsHeld and still sent on for the links that listen
    // regardless.
    const bool disabled = ControlsDisabled() && event != TDataEvent::deUpdateState;
    if (disabled) FEventsHeld = true;
    if (FDataSources.empty()) return;
    std::exception_ptr first;
    // A source detached by an earlier one's links hears nothing more; the
    // walk ends when the dataset goes.
    TReceiverList<TDataSource>::TWalk walk(FDataSources);
    while (TDataSource* s = walk.Next()) s->DataEvent(event, field, info, disabled, first);
    // Raised after every source has been served; the first error stands for all.
    if (first) std::rethrow_exception(first);
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::BeginReadBatch() {
    // Calls may be nested and just the outermost one reaches the concrete dataset. If that call
    // fails the count is taken back, so no EndReadBatch is owed.
    if (FReadBatch++ == 0) {
        try {
            InternalBeginReadBatch();
        } catch (...) {
            --FReadBatch;
            throw;
        }
    }
}

void TDataSet::EndReadBatch() noexcept {
    if (FReadBatch > 0 && --FReadBatch == 0) InternalEndReadBatch();
}

void TDataSet::EnableControls() {
    // A call without a matching DisableControls is ignored, so the count cannot go below zero.
    if (FDisableCount == 0) return;
    // However many notices were held, the links get one data set change when the last
    // DisableControls is undone, and none if nothing happened meanwhile.
    if (--FDisableCount == 0 && FEventsHeld) {
        FEventsHeld = false;
        if (Active()) DataEvent(TDataEvent::deDataSetChange);
    }
}

// ------------------------------------------------------------ navigation ---

void TDataSet::SetCursor(std::int64_t index) {
    // Moves without notices or events; callers send their own. The index is clamped, so a position
    // past the end lands on the last row read. Both end marks are cleared, except in an empty
    // view, where both are set and FRecNo is -1.
    const auto n = static_cast<std::int64_t>(FView.size());
    if (n == 0) {
        FRecNo = -1;
        FBof = FEof = true;
        return;
    }
    FRecNo = std::clamp<std::int64_t>(index, 0, n - 1);
    FBof = FEof = false;
}

void TDataSet::First() {
    if (FaultHook) FaultHook(TDataSetOperation::doFirst);
    CheckActive();
    // Posts or cancels a pending edit before the move, and may raise, in which case the cursor
    // stays where it was.
    CheckBrowseMode();
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(0);
    FBof = true;
    // The distance moved goes along as info, negative or zero here, so that a grid can scroll by
    // it and need not redraw from scratch.
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    // The last record is known only when the rows are all read, so this can take long on a large
    // result.
    FetchAll();
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(static_cast<std::int64_t>(FView.size()) - 1);
    FEof = true;
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::Next() {
    if (FaultHook) FaultHook(TDataSetOperation::doNext);
    MoveBy(1);
}
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    if (distance == 0) return 0;
    // Rows needed are the target index plus one: from index 4, a move by 1 needs 4 + 1 + 1 = 6. If
    // fewer exist the move is cut short below. At the end mark nothing is read, since such a move
    // goes nowhere.
    if (distance > 0 && !FEof && !FView.empty()) FetchUntil(static_cast<std::size_t>(FRecNo + distance + 1));
    Fire(BeforeScroll);
    std::int64_t moved = 0;
    // Counted after the read and after BeforeScroll, as both may change the number of rows.
    const auto n = static_cast<std::int64_t>(FView.size());
    if (n == 0) {
        FBof = FEof = true;
    } else if ((distance > 0 && !FEof) || (distance < 0 && !FBof)) {
        FBof = FEof = false;
        std::int64_t target = FRecNo + distance;
        // An end mark is set only by trying to go beyond the end. With 10 rows and the cursor at
        // index 7, a move by 5 aims at 12, stops at 9, sets FEof and returns 2. A Next on the last
        // row moves by 0 but sets FEof, which is what ends a loop over the records.
        if (target > n - 1) {
            target = n - 1;
            FEof = true;
        } else if (target < 0) {
            target = 0;
            FBof = true;
        }
        moved = target - FRecNo;
        FRecNo = target;
        if (moved != 0) DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(moved));
    }
    Fire(AfterScroll);
    return static_cast<int>(moved);
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    if (FView.empty()) return;
    // Record numbers count from 1, so the number is also the count of rows needed. A number out of
    // range is clamped by SetCursor: 0 goes to the first record and one too high to the last.
    if (recNo > 0) FetchUntil(static_cast<std::size_t>(recNo));
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(static_cast<std::int64_t>(recNo) - 1);
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

int TDataSet::RecordCount() const {
    CheckActive();
    // An exact count needs the rows all read; ExpectedRecordCount is the way to ask without that
    // cost.
    const_cast<TDataSet*>(this)->FetchAll();
    return static_cast<int>(FView.size());
}

int TDataSet::ExpectedRecordCount() const {
    CheckActive();
    const auto read = static_cast<std::int64_t>(FView.size());
    if (!MoreRows()) return static_cast<int>(read);
    // The estimate is capped to what int holds. It may also be too low, so the rows already read
    // are the least that is reported: 100 read and 40 estimated gives 100.
    const std::int64_t guess = std::min<std::int64_t>(EstimatedRowCount(), std::numeric_limits<int>::max());
    return static_cast<int>(std::max(read, guess));
}

bool TDataSet::IsEmpty() const {
    CheckActive();
    // A new record being inserted counts as content, so an empty dataset in insert state is not
    // empty.
    return FView.empty() && FState != TDataSetState::dsInsert;
}

// Places the cursor after the rows were read again: on the row with the kept identity, otherwise
// at the old index or the last row before it. The lowest 64-bit number stands for no identity to
// look for. Searching may read further batches.
void TDataSet::Rebuilt(std::int64_t keepIdentity, std::int64_t fallbackIndex) {
    FIndexValid = false;
    std::int64_t pos = -1;
    if (keepIdentity != std::numeric_limits<std::int64_t>::min()) pos = FindPosition(keepIdentity);
    if (pos < 0 && fallbackIndex >= 0) FetchUntil(static_cast<std::size_t>(fallbackIndex + 1));
    SetCursor(pos >= 0 ? pos : fallbackIndex);
}

void TDataSet::Refresh() {
    CheckActive();
    CheckBrowseMode();
    const bool had = HasRecord();
    // An identity helps only if it still names the same row after the read; without stable ones
    // the cursor returns to its old index alone.
    const std::int64_t id = had && StableIdentity() ? FStore.Identity(CurrentSlot())
                                                    : std::numeric_limits<std::int64_t>::min();
    const std::int64_t oldIndex = FRecNo < 0 ? 0 : FRecNo;
    if (!StableIdentity()) ++FGeneration;
    // Taken again before the read, so the rows match the master's record as it is now.
    CaptureMasterKeys();
    try {
        InternalRefresh();
    } catch (...) {
        // What the dataset now holds is what it could read; stay consistent.
        FIndexValid = false;
        SetCursor(oldIndex);
        throw;
    }
    Rebuilt(id, oldIndex);
    DataEvent(TDataEvent::deDataSetChange);
}

bool TDataSet::Locate(std::string_view fieldNames, const std::vector<TVariant>& values) {
    CheckActive();
    std::vector<std::string> names = SplitFieldNames(fieldNames);
    if (names.size() != values.size())
        DatabaseError("Locate needs one value for each of the " + std::to_string(names.size()) + " fields");
    std::vector<int> cols;
    // Raises for an unknown name before a pending edit is posted, so a misspelt field has no side
    // effect.
    for (const std::string& n : names) cols.push_back(FieldByName(n)->FColumn);
    CheckBrowseMode();
    // Rows are read on only when the search gets to the end of those at hand, so an early match
    // costs no further batch. Without a match the rows have all been read and the cursor stays
    // where it was.
    for (std::size_t i = 0; i < FView.size() || FetchUntil(i + 1); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < cols.size() && match; ++k) {
            TVariant v = FStore.Value(FView[i], cols[k]);
            // Two nulls match here, which KeyEquals alone would deny; Locate can thus find a
            // record by an empty field.
            match = (VarIsNull(v) && VarIsNull(values[k])) || KeyEquals(v, values[k]);
        }
        if (match) {
            Fire(BeforeScroll);
            const std::int64_t old = FRecNo;
            SetCursor(static_cast<std::int64_t>(i));
            DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
            Fire(AfterScroll);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- fields ---

TField* TDataSet::GetField(int index) const {
    if (index < 0 || index >= FieldCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in fields of " + DisplayName());
    return FFields[static_cast<std::size_t>(index)];
}

TField* TDataSet::FindField(std::string_view fieldName) const {
    for (TField* f : FFields)
        if (SameText(f->FFieldName, fieldName)) return f;
    return nullptr;
}

TField* TDataSet::FieldByName(std::string_view fieldName) const {
    if (TField* f = FindField(fieldName)) return f;
    std::string message = "Field '" + std::string(fieldName) + "' not found in dataset " + DisplayName();
    // Say which fields there are: with declared fields, those are all the
    // dataset has, whatever columns its table or query gives.
    constexpr std::size_t kListed = 20;
    std::string list;
    std::size_t listed = 0, declared = 0;
    for (TField* f : FFields) {
        if (!f->FDefault) ++declared;
        // Goes on after the list is full, so that declared fields beyond the twentieth are still
        // counted. With 25 fields the message names 20 and adds "and 5 more".
        if (listed == kListed) continue;
        list += (listed++ ? ", " : "") + f->FFieldName;
        if (!f->FDefault && !f->Name().empty() && !SameText(f->Name(), f->FFieldName)) list += " (" + f->Name() + ")";
    }
    if (FFields.size() > listed) list += ", and " + std::to_string(FFields.size() - listed) + " more";
    if (declared > 0) {
        message += ": the dataset has declared fields (" + list + ")";
        // The column exists in the data but no field was declared for it, which is easily taken
        // for a misspelling; the message says so.
        if (FFieldDefs.IndexOf(fieldName) >= 0)
            message += ", and the column '" + std::string(fieldName) +
                       "' of its table or query is not among them";
    } else if (!FFields.empty()) {
        message += " (its fields: " + list + ")";
    }
    throw EDatabaseError(message);
}

std::string TDataSet::RowText(int index, const TField& field) {
    CheckActive();
    // The column number is meaningful only in the dataset the field is bound to, so a field of
    // another dataset is refused.
    if (field.FDataSet != this || field.FColumn < 0)
        DatabaseError("RowText: field '" + field.FFieldName + "' is not a bound field of this dataset");
    // The index counts from 0 and rows are read on as needed. The cursor does not move, and a
    // pending edit is not seen, since the text comes from the store.
    if (index < 0 || !FetchUntil(static_cast<std::size_t>(index) + 1))
        DatabaseError("RowText: there is no row " + std::to_string(index));
    const std::uint32_t slot = FView[static_cast<std::size_t>(index)];
    const int column = field.FColumn;
    switch (FStore.ColumnType(column)) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: return std::string(FStore.Text(slot, column));
        default: return VarToStr(FStore.Value(slot, column));
    }
}

TVariant TDataSet::ColumnValue(int column) const {
    // During an edit or insert the fields show the buffer, so handlers and controls see values
    // that are not posted yet.
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
        return FBuffer[static_cast<std::size_t>(column)];
    // Without a current record a column reads as null and does not raise.
    if (!HasRecord()) return {};
    return FStore.Value(CurrentSlot(), column);
}

bool TDataSet::ColumnIsNull(int column) const {
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
        return VarIsNull(FBuffer[static_cast<std::size_t>(column)]);
    if (!HasRecord()) return true;
    return FStore.IsNull(CurrentSlot(), column);
}

std::string TDataSet::ColumnText(int column) const {
    // With an edit under way the value is in the buffer, not in the store, so the direct reads
    // below do not apply.
    if (FState != TDataSetState::dsBrowse) return VarToStr(ColumnValue(column));
    if (!HasRecord()) return {};
    const std::uint32_t slot = CurrentSlot();
    switch (FStore.ColumnType(column)) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: return std::string(FStore.Text(slot, column));
        // Integers skip the variant, a shortcut for a frequent case; the text is the same as
        // VarToStr gives.
        case TFieldType::ftInteger:
            if (FStore.IsNull(slot, column)) return {};
            return std::to_string(FStore.Int(slot, column));
        default: return VarToStr(FStore.Value(slot, column));
    }
}

std::string_view TDataSet::ColumnTextView(int column, std::string& scratch) const {
    if (FState == TDataSetState::dsBrowse && HasRecord()) {
        const std::uint32_t slot = CurrentSlot();
        switch (FStore.ColumnType(column)) {
            case TFieldType::ftString:
            case TFieldType::ftBlob: return FStore.Text(slot, column);
            case TFieldType::ftInteger: {
                if (FStore.IsNull(slot, column)) return {};
                // Written into the scratch text as it is, which keeps its
                // size from call to call: no reallocation, no copy.
                constexpr std::size_t kDigits = 24;
                // The longest 64-bit integer has 20 characters with its sign, so 24 are enough.
                // `scratch` stays at least that long; the returned view, not the size of
                // `scratch`, tells where the number ends.
                if (scratch.size() < kDigits) scratch.resize(kDigits);
                const auto r = std::to_chars(scratch.data(), scratch.data() + kDigits, FStore.Int(slot, column));
                return {scratch.data(), static_cast<std::size_t>(r.ptr - scratch.data())};
            }
            default: break;
        }
    }
    // Edit states, Floats, Booleans and a missing record come here and cost a copy into `scratch`.
    scratch = ColumnText(column);
    return scratch;
}

void TDataSet::SetColumnValue(TField* field, const TVariant& v) {
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        DatabaseError("cannot assign field '" + field->FFieldName + "': the dataset is not in edit or insert mode");
    if (field->FReadOnly) DatabaseError("field '" + field->FFieldName + "' is read-only");
    const int c = field->FColumn;
    if (c < 0) DatabaseError("field '" + field->FFieldName + "' is not bound to a column");
    TVariant value = v;
    // A fixed column takes only what it can hold; say so now, not at Post.
    if (!FStore.ColumnDynamic(c)) value = ConvertValue(v, FStore.ColumnType(c), field->DescribeForError());
    FBuffer[static_cast<std::size_t>(c)] = std::move(value);
    // Two marks with different uses: FAssigned tells Post which columns to write, FModified tells
    // CheckBrowseMode that the record is worth posting.
    FAssigned[static_cast<std::size_t>(c)] = true;
    FModified = true;
    DataEvent(TDataEvent::deFieldChange, field);
}

// ------------------------------------------------------------- bookmarks ---

void TDataSet::BuildIndex() const {
    // Builds an open-addressed hash table from identity to view position. The size is a power of
    // two, so a mask replaces the division, and at least twice the row count: 10 rows get 32
    // places. Searches thus always meet an empty place and end.
    const std::size_t n = FView.size();
    std::size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    FIndexKeys.assign(cap, 0);
    // The empty mark is in the position, not in the key, because an identity may be any number, 0
    // included.
    FIndexPos.assign(cap, std::numeric_limits<std::uint32_t>::max());
    const std::size_t mask = cap - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = FStore.Identity(FView[i]);
        std::size_t h = HashIdentity(id) & mask;
        while (FIndexPos[h] != std::numeric_limits<std::uint32_t>::max()) {
            if (FIndexKeys[h] == id) break;  // a repeated identity keeps its first row
            h = (h + 1) & mask;
        }
        if (FIndexPos[h] == std::numeric_limits<std::uint32_t>::max()) {
            FIndexKeys[h] = id;
            FIndexPos[h] = static_cast<std::uint32_t>(i);
        }
    }
    FIndexValid = true;
}

std::int64_t TDataSet::PositionOf(std::int64_t identity) const {
    if (FView.empty()) return -1;
    if (!FIndexValid) BuildIndex();
    const std::size_t mask = FIndexKeys.size() - 1;
    std::size_t h = HashIdentity(identity) & mask;
    // Walks the same probe path as BuildIndex; an empty place proves that the identity is not
    // among the rows read.
    while (FIndexPos[h] != std::numeric_limits<std::uint32_t>::max()) {
        if (FIndexKeys[h] == identity) return FIndexPos[h];
        h = (h + 1) & mask;
    }
    return -1;
}

bool TDataSet::FetchUntil(std::size_t count) {
    while (FView.size() < count && MoreRows()) {
        const std::size_t before = FView.size();
        FetchMore();
        // New rows are not in the index, so it has to be built again before its next use.
        if (FView.size() != before) FIndexValid = false;
        else if (MoreRows()) DatabaseError("reading more rows gave none");
    }
    return FView.size() >= count;
}

void TDataSet::FetchAll() { FetchUntil(std::numeric_limits<std::size_t>::max()); }

std::int64_t TDataSet::FindPosition(std::int64_t identity, std::size_t hint) {
    // The hint is verified by identity before it is believed, so a stale one merely costs the
    // longer search.
    if (hint < FView.size() && FStore.Identity(FView[hint]) == identity) return static_cast<std::int64_t>(hint);
    std::int64_t pos = PositionOf(identity);
    // Only the rows read on need looking at: a scan, no index per batch.
    while (pos < 0 && MoreRows()) {
        const std::size_t from = FView.size();
        FetchUntil(from + 1);
        for (std::size_t i = from; i < FView.size() && pos < 0; ++i)
            if (FStore.Identity(FView[i]) == identity) pos = static_cast<std::int64_t>(i);
    }
    return pos;
}

// ------------------------------------------------------- bookmark table ---

inline std::size_t TDataSet::TBookmarkTable::Home(std::uintptr_t handle) const {
    // Handles are numbers from one counter: those issued one after the other
    // (a walk's) keep together in runs of eight neighbouring slots, and the
    // runs are spread by a hash, so that probe runs stay short.
    const std::uint64_t group = HashIdentity(static_cast<std::int64_t>(handle >> 3));
    // The low three bits are kept as they are: handles 0x1000 to 0x1007 share one group and fill
    // eight slots side by side. The mask needs a table size that is a power of two.
    return static_cast<std::size_t>((group << 3) | (handle & 7)) & (FSlots.size() - 1);
}

inline void TDataSet::TBookmarkTable::Rehash(std::size_t capacity) {
    TLargeVector<TSlot> old;
    old.swap(FSlots);
    FSlots.assign(capacity, TSlot{});
    // The slot of an entry depends on the table size, so each one is placed anew. The new capacity
    // must be a power of two and leave free slots.
    for (const TSlot& s : old)
        if (s.Handle) {
            std::size_t i = Home(s.Handle);
            while (FSlots[i].Handle) i = (i + 1) & (capacity - 1);
            FSlots[i] = s;
        }
}

inline void TDataSet::TBookmarkTable::Insert(std::uintptr_t handle, const TBookmarkEntry& entry) {
    // At most half full, so that probes stay short.
    if ((FCount + 1) * 2 > FSlots.size()) Rehash(FSlots.empty() ? 16 : FSlots.size() * 2);
    std::size_t i = Home(handle);
    while (FSlots[i].Handle) i = (i + 1) & (FSlots.size() - 1);
    FSlots[i] = TSlot{handle, entry};
    ++FCount;
}

inline const TDataSet::TBookmarkEntry* TDataSet::TBookmarkTable::Find(std::uintptr_t handle) const {
    // Zero marks an empty slot, so it cannot be looked up as a handle. The pointer returned is
    // good only until the table next changes, as inserting and erasing move entries.
    if (FSlots.empty() || !handle) return nullptr;
    for (std::size_t i = Home(handle);; i = (i + 1) & (FSlots.size() - 1)) {
        if (FSlots[i].Handle == handle) return &FSlots[i].Entry;
        if (!FSlots[i].Handle) return nullptr;
    }
}

inline bool TDataSet::TBookmarkTable::Erase(std::uintptr_t handle) {
    if (FSlots.empty() || !handle) return false;
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = Home(handle);
    while (FSlots[i].Handle != handle) {
        if (!FSlots[i].Handle) return false;
        i = (i + 1) & mask;
    }
    // Backward shift: move up every later entry of the run that may sit in
    // the freed slot, so that no search stops early.
    for (std::size_t j = (i + 1) & mask; FSlots[j].Handle; j = (j + 1) & mask) {
        // Simply emptying the slot would cut the probe path of entries placed behind it. In a
        // table of 16 with slot 14 freed, an entry in slot 1 whose home is 15 may stay, since its
        // search starts after the gap; one whose home is 14 must move up.
        const std::size_t home = Home(FSlots[j].Handle);
        // Whether home lies cyclically in (i, j]: then the entry stays.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            FSlots[i] = FSlots[j];
            // The moved entry leaves a gap of its own, which the loop goes on to fill until the
            // run ends.
            i = j;
        }
    }
    FSlots[i] = TSlot{};
    --FCount;
    // Memory goes back once most bookmarks have been freed (when it can be
    // had for the smaller table; else the table stays as it is).
    if (FSlots.size() > 64 && FCount * 8 < FSlots.size()) {
        try {
            // Below one eighth full, a quarter of the slots still leaves the table less than half
            // full: 31 entries in 256 slots go into 64. The distance to the growing point keeps a
            // few inserts and erasures from resizing it back and forth.
            Rehash(FSlots.size() / 4);
        } catch (const std::bad_alloc&) {
        }
    }
    return true;
}

inline void TDataSet::TBookmarkTable::Reserve(std::size_t count) {
    // Doubles until the bookmarks expected fill at most half, so a long series of inserts causes
    // one rehash and not a whole chain of them.
    std::size_t capacity = FSlots.empty() ? 16 : FSlots.size();
    while (count * 2 > capacity) capacity *= 2;
    if (capacity > FSlots.size()) Rehash(capacity);
}

inline void TDataSet::TBookmarkTable::clear() noexcept {
    // Swapping with an empty vector gives the memory back, which clearing it would not.
    TLargeVector<TSlot>().swap(FSlots);
    FCount = 0;
}

void TDataSet::ReserveBookmarks(int count) {
    if (count > 0) FBookmarks.Reserve(FBookmarks.size() + static_cast<std::size_t>(count));
}

TBookmark TDataSet::GetBookmark() {
    if (FaultHook) FaultHook(TDataSetOperation::doGetBookmark);
    // A record being inserted has no slot yet and so no identity to remember; the caller gets
    // null, which GotoBookmark and FreeBookmark ignore.
    if (!Active() || !HasRecord() || FState == TDataSetState::dsInsert) return nullptr;
    // Relaxed order is enough: the handles only have to differ, across datasets too, and nothing
    // else is synchronised by the counter.
    const std::uintptr_t handle = gBookmarkCounter.fetch_add(1, std::memory_order_relaxed);
    // The identity names the row, the generation tells the read it came from, and the place is a
    // mere hint that lets FindPosition skip the index.
    FBookmarks.Insert(handle,
                      TBookmarkEntry{FStore.Identity(CurrentSlot()), FGeneration, static_cast<std::uint32_t>(FRecNo)});
    return reinterpret_cast<TBookmark>(handle);
}

// The reference points into the table, so it must not be used after anything that may issue or
// free a bookmark.
const TDataSet::TBookmarkEntry& TDataSet::CheckBookmark(TBookmark b, const char* what) const {
    const TBookmarkEntry* e = FBookmarks.Find(reinterpret_cast<std::uintptr_t>(b));
    if (!e)
        DatabaseError(std::string(what) +
                      ": the bookmark is not one this dataset has issued and not yet freed "
                      "(freed already, or issued by another dataset)");
    return *e;
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    if (!bookmark) return;
    if (FaultHook) FaultHook(TDataSetOperation::doGotoBookmark);
    CheckActive();
    // This first check refuses a bad bookmark before a pending edit is posted. The second one,
    // after CheckBrowseMode, is needed because posting runs handlers that may free the bookmark or
    // move the table's entries.
    CheckBookmark(bookmark, "GotoBookmark");
    CheckBrowseMode();
    const TBookmarkEntry& e = CheckBookmark(bookmark, "GotoBookmark");
    if (!StableIdentity() && e.Generation != FGeneration)
        DatabaseError("GotoBookmark: the bookmark is no longer valid: the rows have been read again since it "
                      "was taken");
    // The row is found before BeforeScroll fires, so that event does not announce a move that
    // fails, and the entry is not used once handlers may have run.
    const std::int64_t pos = FindPosition(e.Identity, e.Place);
    if (pos < 0) DatabaseError("GotoBookmark: record not found");
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(pos);
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::FreeBookmark(TBookmark bookmark) {
    if (!bookmark) return;
    if (FaultHook) FaultHook(TDataSetOperation::doFreeBookmark);
    CheckBookmark(bookmark, "FreeBookmark");
    FBookmarks.Erase(reinterpret_cast<std::uintptr_t>(bookmark));
}

bool TDataSet::BookmarkValid(TBookmark bookmark) const {
    if (!bookmark || !Active()) return false;
    const TBookmarkEntry* e = FBookmarks.Find(reinterpret_cast<std::uintptr_t>(bookmark));
    if (!e) return false;
    if (!StableIdentity() && e->Generation != FGeneration) return false;
    // Searches for the row itself, so a deleted one makes the bookmark invalid. With rows still
    // unread this may read on, which is what the const_cast is for.
    return const_cast<TDataSet*>(this)->FindPosition(e->Identity, e->Place) >= 0;
}

int TDataSet::CompareBookmarks(TBookmark a, TBookmark b) const {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const TBookmarkEntry& ea = CheckBookmark(a, "CompareBookmarks");
    const TBookmarkEntry& eb = CheckBookmark(b, "CompareBookmarks");
    // Same row from the same read, though the handles differ: two bookmarks taken on one record
    // compare equal.
    if (ea.Identity == eb.Identity && ea.Generation == eb.Generation) return 0;
    auto* self = const_cast<TDataSet*>(this);
    const std::int64_t pa = Active() ? self->FindPosition(ea.Identity, ea.Place) : -1;
    const std::int64_t pb = Active() ? self->FindPosition(eb.Identity, eb.Place) : -1;
    // The order in the view counts when both rows are found. If one is missing or the dataset is
    // closed, the identities give a definite though arbitrary order.
    if (pa >= 0 && pb >= 0) return pa < pb ? -1 : pa > pb ? 1 : 0;
    return ea.Identity < eb.Identity ? -1 : ea.Identity > eb.Identity ? 1 : 0;
}

// --------------------------------------------------------------- editing ---

void TDataSet::CheckHasRecord(const char* what) const {
    if (!HasRecord()) DatabaseError(std::string("cannot ") + what + ": the dataset has no current record");
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
        // Controls write what the user typed into the fields first, which may set FModified;
        // without this step the last entry would be cancelled as no change.
        DataEvent(TDataEvent::deUpdateRecord);
        if (FModified) Post();
        else Cancel();
    }
}

void TDataSet::BeginInsert(bool append) {
    CheckActive();
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    // An edit still open is finished first, because the new record is about to take over the same
    // buffer.
    CheckBrowseMode();
    Fire(BeforeInsert);
    const int n = FFieldDefs.Count();
    FBuffer.assign(static_cast<std::size_t>(n), TVariant{});
    FAssigned.assign(static_cast<std::size_t>(n), false);
    // Without a current record there is nothing to insert before, so the insert counts as an
    // append.
    FAppending = append || !HasRecord();
    // The state changes before the handlers run, because SetColumnValue accepts assignments only
    // in an edit or insert state.
    FState = TDataSetState::dsInsert;
    try {
        FillMasterKeysOnInsert();
        Fire(OnNewRecord);
    } catch (...) {
        FState = TDataSetState::dsBrowse;
        FBuffer.clear();
        FAssigned.clear();
        throw;
    }
    // Defaults and master keys do not count as changes: a new record the user leaves untouched is
    // cancelled, not posted. Their FAssigned marks stay, so they are written once the record is
    // posted for another reason.
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterInsert);
}

void TDataSet::Append() { BeginInsert(true); }

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
    CheckActive();
    if (static_cast<int>(values.size()) > FFieldDefs.Count())
        DatabaseError(std::to_string(values.size()) + " values given for " + std::to_string(FFieldDefs.Count()) +
                      " columns");
    Append();
    try {
        for (std::size_t c = 0; c < values.size(); ++c) {
            // A null leaves the column unassigned, so a master key or a default set by OnNewRecord
            // is kept there.
            if (VarIsNull(values[c])) continue;
            const int col = static_cast<int>(c);
            FBuffer[c] = FStore.ColumnDynamic(col)
                             ? values[c]
                             : ConvertValue(values[c], FStore.ColumnType(col),
                                            ErrorPrefix() + "field '" + FFieldDefs[col].Name + "'");
            FAssigned[c] = true;
            FModified = true;
        }
        Post();
    } catch (...) {
        // Takes the dataset back to browsing. If Post had already finished and only a later
        // handler failed, the state is Browse and Cancel does nothing.
        Cancel();
        throw;
    }
}
void TDataSet::Insert() { BeginInsert(false); }

// Gives a new detail record the key values of the current master record, so that it belongs to
// that master and shows up under it.
void TDataSet::FillMasterKeysOnInsert() {
    if (!HasMasterFilter()) return;
    std::vector<TVariant> keys;
    if (!MasterKeyValues(keys)) return;
    // Columns and keys are paired by position, in the order both name lists give them.
    std::vector<int> cols = DetailKeyColumns();
    for (std::size_t i = 0; i < cols.size() && i < keys.size(); ++i) {
        FBuffer[static_cast<std::size_t>(cols[i])] =
            FStore.ColumnDynamic(cols[i]) ? keys[i]
                                          : ConvertValue(keys[i], FStore.ColumnType(cols[i]), ErrorPrefix() + "key");
        FAssigned[static_cast<std::size_t>(cols[i])] = true;
    }
}

void TDataSet::Edit() {
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    // There is no record to edit in an empty dataset, so editing starts a new one.
    if (FView.empty()) {
        Append();
        return;
    }
    Fire(BeforeEdit);
    const int n = FFieldDefs.Count();
    FBuffer.resize(static_cast<std::size_t>(n));
    const std::uint32_t slot = CurrentSlot();
    for (int c = 0; c < n; ++c) FBuffer[static_cast<std::size_t>(c)] = FStore.Value(slot, c);
    // The buffer holds the complete record for reading, while FAssigned starts empty; just the
    // columns assigned from here on are written by Post.
    FAssigned.assign(static_cast<std::size_t>(n), false);
    FModified = false;
    FState = TDataSetState::dsEdit;
    DataEvent(TDataEvent::deUpdateState);
    Fire(AfterEdit);
}

void TDataSet::Post() {
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        DatabaseError("cannot post: the dataset is not in edit or insert mode");
    // Sent before BeforePost, so that handler already sees what the controls had pending.
    DataEvent(TDataEvent::deUpdateRecord);
    Fire(BeforePost);
    if (FState == TDataSetState::dsEdit) {
        // With no column assigned there is nothing to write, and the concrete dataset is not
        // called. If a write raises, state and buffer stay as they are, so the user can correct
        // the record and post again.
        if (std::find(FAssigned.begin(), FAssigned.end(), true) != FAssigned.end())
            InternalUpdate(CurrentSlot(), FBuffer, FAssigned);
    } else {
        // The slot of the record the new one goes in front of, or -1 to append. It is a slot for
        // the store's side, while `at` below is the matching position in the view.
        const std::int64_t before = FAppending || !HasRecord() ? -1 : static_cast<std::int64_t>(CurrentSlot());
        const std::uint32_t slot = InternalInsert(FBuffer, FAssigned, before);
        const std::int64_t at = FAppending || !HasRecord() ? static_cast<std::int64_t>(FView.size()) : FRecNo;
        FView.insert(FView.begin() + at, slot);
        // Positions behind the new row have shifted, so the index no longer fits.
        FIndexValid = false;
        SetCursor(at);
    }
    // The buffer is dropped after the state change, so field reads go to the store by the time the
    // links hear of it.
    FState = TDataSetState::dsBrowse;
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
    Fire(BeforeCancel);
    FState = TDataSetState::dsBrowse;
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    // An insert did not move FRecNo, so the cursor returns to the record it was on; in an empty
    // view this sets both end marks again.
    SetCursor(FRecNo);
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    // The new record exists only in the buffer, so deleting it means giving it up.
    if (FState == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (FView.empty()) DatabaseError("cannot delete: the dataset is empty");
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    Fire(BeforeDelete);
    const std::uint32_t slot = CurrentSlot();
    // Comes before any change to the view, so a delete that the database refuses leaves the
    // dataset as it was.
    InternalDelete(slot);
    // Remembered before the state is overwritten, since links showing an edit have to hear that it
    // ended.
    const bool wasEditing = FState == TDataSetState::dsEdit;
    FState = TDataSetState::dsBrowse;
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    FView.erase(FView.begin() + FRecNo);
    FIndexValid = false;
    // The last row read was deleted. If a next one can be fetched it takes the same index;
    // otherwise SetCursor falls back to the row before.
    if (static_cast<std::size_t>(FRecNo) >= FView.size()) {
        // The record after the deleted one may not have been read yet; the
        // delete is done, so a failed read shows at the next move instead.
        try {
            FetchUntil(static_cast<std::size_t>(FRecNo) + 1);
        } catch (const Exception&) {
        }
    }
    SetCursor(FRecNo);
    if (wasEditing) DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

// The three defaults refuse, so a dataset that overrides none of them is read-only even where
// CanModify was not asked.
std::uint32_t TDataSet::InternalInsert(const std::vector<TVariant>&, const std::vector<bool>&, std::int64_t) {
    DatabaseError("cannot modify a read-only dataset");
}

void TDataSet::InternalUpdate(std::uint32_t, const std::vector<TVariant>&, const std::vector<bool>&) {
    DatabaseError("cannot modify a read-only dataset");
}

void TDataSet::InternalDelete(std::uint32_t) { DatabaseError("cannot modify a read-only dataset"); }

// --------------------------------------------------------- master/detail ---

TDataSource* TDataSet::MasterLinkSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

void TDataSet::CheckNoCycle(TDataSource* source) const {
    TDataSet* d = source ? source->DataSet() : nullptr;
    // Follows the masters upward from the new source; meeting this dataset means a circle. The
    // step limit ends the walk in a ring that does not include it.
    for (int steps = 0; d && steps < 100000; ++steps) {
        if (d == this)
            DatabaseError("circular data link: " + DisplayName() + " would follow itself through " +
                          source->DisplayName());
        TDataSource* s = d->GetDataSource();
        d = s ? s->DataSet() : nullptr;
    }
}

void TDataSet::SetMasterLinkSource(TDataSource* source) {
    if (source == MasterLinkSource()) return;
    CheckNoCycle(source);
    // The link is made on first use, so a dataset without a master carries none.
    if (!FMasterLink) FMasterLink = std::make_unique<TMasterLink>(this);
    FMasterLink->SetDataSource(source);
    if (!source && Active()) OnMasterLinkNotice(true);  // no master any more: show every record
}

void TDataSet::SetMasterFieldNames(const std::string& names) {
    if (names == FMasterFields) return;
    FMasterFields = names;
    // Other key fields select other rows, so an open dataset reads again at once; a closed one
    // picks the names up when it opens.
    if (Active()) OnMasterLinkNotice(true);
}

void TDataSet::SetDetailFieldNames(const std::string& names) {
    if (names == FDetailFields) return;
    FDetailFields = names;
    if (Active()) OnMasterLinkNotice(true);
}

// A source without MasterFields does not filter by itself; a query may still take parameter values
// from it.
bool TDataSet::HasMasterFilter() const { return MasterLinkSource() && !SplitFieldNames(FMasterFields).empty(); }

bool TDataSet::MasterKeyValues(std::vector<TVariant>& keys) const {
    keys.clear();
    TDataSource* src = MasterLinkSource();
    TDataSet* m = src ? src->DataSet() : nullptr;
    // False means there is no master record to take keys from: source missing or disabled, master
    // closed or empty, or its current record new and not yet posted.
    if (!src || !src->Enabled() || !m || !m->Active() || m->State() == TDataSetState::dsInsert || m->FView.empty())
        return false;
    for (const std::string& n : SplitFieldNames(FMasterFields)) keys.push_back(m->FieldByName(n)->AsVariant());
    return true;
}

bool TDataSet::CurrentMasterKeys(std::vector<TVariant>& keys) const {
    keys.clear();
    return HasMasterFilter() && MasterKeyValues(keys);
}

void TDataSet::CaptureMasterKeys() {
    // What is kept here is what MasterChanged compares with later to see whether a scroll led to
    // other keys.
    FHasMasterKeys = CurrentMasterKeys(FMasterKeys);
    if (!FHasMasterKeys) FMasterKeys.clear();
}

std::vector<int> TDataSet::DetailKeyColumns() const {
    std::vector<std::string> detail = SplitFieldNames(FDetailFields);
    std::vector<std::string> master = SplitFieldNames(FMasterFields);
    // The two lists are paired by position, so different lengths leave a key without a partner and
    // raise.
    if (detail.size() != master.size())
        DatabaseError("DetailFields names " + std::to_string(detail.size()) + " fields but MasterFields names " +
                      std::to_string(master.size()));
    std::vector<int> cols;
    for (const std::string& n : detail) {
        int c = FFieldDefs.IndexOf(n);
        if (c < 0) DatabaseError("detail field '" + n + "' is not a column of this dataset");
        cols.push_back(c);
    }
    return cols;
}

// Integers compare exactly, an integer with a double as doubles, and everything else by text: 5
// equals 5.0 and also "5". A Boolean is not treated as a number, so true and 1 differ. Null equals
// nothing, not even null.
bool TDataSet::KeyEquals(const TVariant& a, const TVariant& b) {
    if (VarIsNull(a) || VarIsNull(b)) return false;
    auto number = [](const TVariant& v, double& d, std::int64_t& i, bool& isInt) {
        if (auto* p = std::get_if<std::int64_t>(&v)) return i = *p, isInt = true, true;
        if (auto* p = std::get_if<double>(&v)) return d = *p, isInt = false, true;
        return false;
    };
    double da = 0, db = 0;
    std::int64_t ia = 0, ib = 0;
    bool inta = false, intb = false;
    if (number(a, da, ia, inta) && number(b, db, ib, intb)) {
        if (inta && intb) return ia == ib;
        return (inta ? static_cast<double>(ia) : da) == (intb ? static_cast<double>(ib) : db);
    }
    return VarToStr(a) == VarToStr(b);
}

void TDataSet::OnMasterLinkNotice(bool contentChanged) {
    if (HasState(csDestroying)) return;
    MasterChanged(contentChanged);
}

void TDataSet::MasterChanged(bool contentChanged) {
    // FInMasterChange stops a second run while the notices of this one are out, and FOpening
    // leaves an opening dataset alone, as that has just taken the keys itself.
    if (!Active() || FInMasterChange || FOpening) return;
    std::vector<TVariant> keys;
    const bool has = CurrentMasterKeys(keys);
    // A scroll between two master records with the same key values needs no new read. When the
    // master's content changed the rows are read again even with equal keys.
    if (!contentChanged && has == FHasMasterKeys && (!has || keys == FMasterKeys)) return;
    // Its destructor clears the flag on every way out, exceptions included; otherwise the detail
    // would stop following its master.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInMasterChange};
    FInMasterChange = true;
    // A pending edit is finished while the old keys are still in place, since the record belongs
    // to the previous master record.
    CheckBrowseMode();
    FMasterKeys = std::move(keys);
    FHasMasterKeys = has;
    if (!StableIdentity()) ++FGeneration;
    try {
        InternalRefresh();
    } catch (...) {
        // The read failed part way. Index and cursor are brought into line with whatever rows are
        // there before the error goes on.
        FIndexValid = false;
        SetCursor(0);
        FBof = true;
        throw;
    }
    FIndexValid = false;
    SetCursor(0);
    FBof = true;
    DataEvent(TDataEvent::deDataSetChange);
    if (!FView.empty()) Fire(AfterScroll);
}

// ========================================================== class infos ===

const TClassInfo& TField::StaticClass() {
    using P = Published<TField>;
    // Built on first use, as a function-local static, so it does not matter in which order the
    // program's other static objects ask for it. The member pointers connect each property name in
    // a form text with its getter and setter.
    static const TClassInfo info = MakeClassInfo<TField, TComponent>(
        "TField", {
                      P::String("FieldName", &TField::FieldName, &TField::SetFieldName, std::nullopt),
                      P::Ref<TDataSet>("DataSet", &TField::DataSet, &TField::SetDataSet),
                      P::Boolean("ReadOnly", &TField::ReadOnly, &TField::SetReadOnly, false),
                  });
    return info;
}

// The typed fields publish nothing beyond TField; they differ in class name and in the type they
// pass to the base.
const TClassInfo& TStringField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TStringField, TField>("TStringField");
    return info;
}
const TClassInfo& TIntegerField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TIntegerField, TField>("TIntegerField");
    return info;
}
const TClassInfo& TFloatField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TFloatField, TField>("TFloatField");
    return info;
}
const TClassInfo& TBooleanField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TBooleanField, TField>("TBooleanField");
    return info;
}
const TClassInfo& TBlobField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TBlobField, TField>("TBlobField");
    return info;
}

const TClassInfo& TDataLink::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TDataLink, TPersistent>("TDataLink");
    return info;
}
const TClassInfo& TFieldDataLink::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TFieldDataLink, TDataLink>("TFieldDataLink");
    return info;
}

const TClassInfo& TDataSource::StaticClass() {
    using P = Published<TDataSource>;
    static const TClassInfo info = MakeClassInfo<TDataSource, TComponent>(
        "TDataSource", {
                           P::Ref<TDataSet>("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet),
                           P::Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled, true),
                           P::Event("OnDataChange", &TDataSource::OnDataChange),
                           P::Event("OnStateChange", &TDataSource::OnStateChange),
                           P::Event("OnUpdateData", &TDataSource::OnUpdateData),
                       });
    return info;
}

const TClassInfo& TDataSet::StaticClass() {
    using P = Published<TDataSet>;
    static const TClassInfo info = MakeClassInfo<TDataSet, TComponent>(
        "TDataSet", {
                        P::Boolean("Active", &TDataSet::Active, &TDataSet::SetActive, false),
                        P::Event("BeforeOpen", &TDataSet::BeforeOpen),
                        P::Event("AfterOpen", &TDataSet::AfterOpen),
                        P::Event("BeforeClose", &TDataSet::BeforeClose),
                        P::Event("AfterClose", &TDataSet::AfterClose),
                        P::Event("BeforeInsert", &TDataSet::BeforeInsert),
                        P::Event("AfterInsert", &TDataSet::AfterInsert),
                        P::Event("BeforeEdit", &TDataSet::BeforeEdit),
                        P::Event("AfterEdit", &TDataSet::AfterEdit),
                        P::Event("BeforePost", &TDataSet::BeforePost),
                        P::Event("AfterPost", &TDataSet::AfterPost),
                        P::Event("BeforeCancel", &TDataSet::BeforeCancel),
                        P::Event("AfterCancel", &TDataSet::AfterCancel),
                        P::Event("BeforeDelete", &TDataSet::BeforeDelete),
                        P::Event("AfterDelete", &TDataSet::AfterDelete),
                        P::Event("BeforeScroll", &TDataSet::BeforeScroll),
                        P::Event("AfterScroll", &TDataSet::AfterScroll),
                        P::Event("OnNewRecord", &TDataSet::OnNewRecord),
                    });
    return info;
}

namespace {
// Runs at program start and makes the classes known by name. The two link classes are not among
// them.
TClassRegistrar gRegistrar({&TField::StaticClass(), &TStringField::StaticClass(), &TIntegerField::StaticClass(),
                            &TFloatField::StaticClass(), &TBooleanField::StaticClass(), &TBlobField::StaticClass(),
                            &TDataSource::StaticClass(), &TDataSet::StaticClass()});
}

// ============================================================= parameters ===

TParam* TParams::FindParam(std::string_view name) {
    for (TParam& p : FItems)
        if (SameText(p.Name, name)) return &p;
    return nullptr;
}

const TParam* TParams::FindParam(std::string_view name) const {
    // The const_cast lets one search serve both forms; the other overload changes nothing itself.
    return const_cast<TParams*>(this)->FindParam(name);
}

void TParams::LoadFromLines(const std::vector<std::string>& lines, const std::string& owner) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        // Reports lines counted from 1, both in the message and as the error's line number.
        auto fail = [&](const std::string& what) {
            throw EReadError("Query " + owner + ": parameter line " + std::to_string(i + 1) + ": " + what, {},
                             static_cast<int>(i) + 1);
        };
        auto eq = line.find('=');
        if (eq == std::string::npos) fail("'name = value' expected");
        std::string name = line.substr(0, eq);
        // A colon before the name is dropped, so ":id = 5" and "id = 5" name the same parameter.
        name.erase(0, name.find_first_not_of(" \t:"));
        // For an empty name find_last_not_of gives npos, and npos + 1 is 0, so the text stays
        // empty and the search below reports it.
        name.erase(name.find_last_not_of(" \t") + 1);
        TParam* p = FindParam(name);
        if (!p) fail("the SQL has no parameter :" + name);
        try {
            std::vector<TValueText> items = SplitValueLine(line.substr(eq + 1));
            if (items.size() != 1) fail("one value expected");
            p->SetValue(ValueOfText(items[0]));
        } catch (const EConvertError& e) {
            // A conversion error knows the column but not the line, so it is raised again with the
            // line added.
            fail(e.what());
        }
    }
}

TVariant TParams::ValueOf(const std::string& name, const TDataSource* master) const {
    const TParam* p = FindParam(name);
    // A value bound by the program comes first, then the master's field of the same name, and last
    // whatever an unbound parameter holds, or null. That is how a detail query follows its master
    // without any code.
    if (p && p->Bound) return p->Value;
    TDataSet* m = master ? master->DataSet() : nullptr;
    if (m && master->Enabled() && m->Active())
        if (TField* f = m->FindField(name)) return f->AsVariant();
    return p ? p->Value : TVariant{};
}

std::vector<std::string> TParams::SaveToLines() const {
    std::vector<std::string> lines;
    // Unbound parameters are left out, as they take their value from the master or stay null. The
    // lines have the form LoadFromLines reads.
    for (const TParam& p : FItems)
        if (p.Bound) lines.push_back(p.Name + " = " + ValueToText(p.Value));
    return lines;
}

} // namespace vcl
