/*
 * Keeps a dataset's rows in memory, column by column, with one identity number per row and cells
 * addressed by row slot and column index. An Integer column stores no numbers of its own while its
 * values equal the row identities (Mirror); the first value that differs makes Materialize copy
 * the identities into it. Setters convert a value to the column's type, or in a Dynamic column
 * widen the type through Retype and store again. Rows come from AddRow, filled with nulls, or from
 * BeginRow, appended cells and EndRow. FMirrors must match the number of mirrored columns, because
 * SetIdentity relies on it.
 */
#include "detail/RecordStore.h"

#include "detail/Values.h"

#include <limits>
#include <string>

namespace vcl {

using namespace dbdetail;

// The identities are cleared before the columns are added, so AddColumn sees zero rows and lets
// Integer columns start as mirrors.
void TRecordStore::Reset(const std::vector<TFieldType>& types, bool dynamic) {
    FColumns.clear();
    FIdentity.clear();
    FMirrors = 0;
    for (TFieldType t : types) AddColumn(t, dynamic);
}

// Columns keep their types, including types widened by earlier values. With no rows left an
// Integer column can mirror again, so FMirrors is recounted from zero.
void TRecordStore::ClearRows() {
    FIdentity.clear();
    FMirrors = 0;
    for (TColumn& c : FColumns) {
        c.Ints.clear();
        c.Mirror = c.Type == TFieldType::ftInteger;
        FMirrors += c.Mirror;
        c.Floats.clear();
        c.Texts.clear();
        c.Nulls.clear();
        c.Chars.clear();
    }
}

void TRecordStore::AddColumn(TFieldType type, bool dynamic) {
    TColumn c;
    c.Type = type == TFieldType::ftUnknown ? TFieldType::ftString : type;
    c.Dynamic = dynamic;
    const std::size_t n = FIdentity.size();
    switch (c.Type) {
        case TFieldType::ftString:
        // A text cell marks null with kNullText itself, so text columns leave Nulls empty; the
        // other types need the separate flags.
        case TFieldType::ftBlob: c.Texts.assign(n, kNullText); break;
        case TFieldType::ftFloat:
            c.Floats.assign(n, 0.0);
            c.Nulls.assign(n, true);
            break;
        default:
            // Mirroring starts only in an empty store. With rows present the column gets real
            // zeros, each flagged null.
            c.Mirror = n == 0 && c.Type == TFieldType::ftInteger;
            if (!c.Mirror) c.Ints.assign(n, 0);
            c.Nulls.assign(n, true);
            break;
    }
    FColumns.push_back(std::move(c));
    // c has been moved from by now, so the flag is read from the stored column.
    FMirrors += FColumns.back().Mirror;
}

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
                // A mirror keeps Ints empty, so just its null flags need room.
                if (!c.Mirror) c.Ints.reserve(rows);
                c.Nulls.reserve(rows);
                break;
        }
    }
}

std::vector<std::size_t> TRecordStore::TextBytes() const {
    std::vector<std::size_t> bytes;
    bytes.reserve(FColumns.size());
    for (const TColumn& c : FColumns) bytes.push_back(c.Chars.size());
    return bytes;
}

// Entries pair with columns by index, in the order TextBytes returns them; surplus entries or
// columns are ignored.
void TRecordStore::ReserveText(const std::vector<std::size_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size() && i < FColumns.size(); ++i) FColumns[i].Chars.reserve(bytes[i]);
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

// Counts capacity rather than size, so room kept by ClearRows or Reserve is included. A double
// takes 8 bytes.
std::size_t TRecordStore::MemoryBytes() const {
    std::size_t b = FIdentity.CapacityBytes();
    for (const TColumn& c : FColumns)
        b += c.Ints.CapacityBytes() + c.Floats.capacity() * 8 + c.Texts.CapacityBytes() + c.Nulls.CapacityBytes() +
             c.Chars.capacity();
    return b;
}

// Adds one null cell to one column. A number column also gets a placeholder 0, which keeps its
// values and null flags equally long; a mirror gets the flag alone.
void TRecordStore::PushNull(TColumn& c) {
    switch (c.Type) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: c.Texts.push_back(kNullText); break;
        case TFieldType::ftFloat:
            c.Floats.push_back(0.0);
            c.Nulls.push_back(true);
            break;
        default:
            if (!c.Mirror) c.Ints.push_back(0);
            c.Nulls.push_back(true);
            break;
    }
}

// Measured by Nulls for the number types, because the Ints of a mirror are empty whatever the row
// count.
std::size_t TRecordStore::Length(const TColumn& c) {
    return c.Type == TFieldType::ftString || c.Type == TFieldType::ftBlob ? c.Texts.size() : c.Nulls.size();
}

// Adds just the identity. The columns are one cell short until the caller appends to them and
// calls EndRow.
std::uint32_t TRecordStore::BeginRow(std::int64_t identity) {
    // Slots are 32-bit. The check throws once 4294967294 rows exist, so the highest slot handed
    // out is 4294967293.
    if (FIdentity.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw EDatabaseError("Too many records for one dataset");
    FIdentity.push_back(identity);
    return static_cast<std::uint32_t>(FIdentity.size() - 1);
}

std::uint32_t TRecordStore::AddRow(std::int64_t identity) {
    const std::uint32_t slot = BeginRow(identity);
    for (TColumn& c : FColumns) PushNull(c);
    return slot;
}

// Gives a null to each column that received no cell for the open row. It adds at most one cell per
// column, so it has to run before the next BeginRow.
void TRecordStore::EndRow() {
    for (TColumn& c : FColumns)
        if (Length(c) < FIdentity.size()) PushNull(c);
}

// The null goes in first so that the column is as long as FIdentity: SetValue may widen the
// column, and Materialize and Retype walk one cell per identity.
void TRecordStore::AppendConverted(int c, const TVariant& v) {
    PushNull(FColumns[static_cast<std::size_t>(c)]);
    SetValue(static_cast<std::uint32_t>(FIdentity.size() - 1), c, v);
}

void TRecordStore::AppendConvertedText(int c, std::string_view v) {
    PushNull(FColumns[static_cast<std::size_t>(c)]);
    SetText(static_cast<std::uint32_t>(FIdentity.size() - 1), c, v);
}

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
            return IntAt(col, slot) != 0;
        default:
            if (col.Nulls[slot]) return {};
            return IntAt(col, slot);
    }
}

// Turns a mirror into a column with its own numbers. It copies FIdentity as it is now, so it must
// run before an identity changes. Null flags are untouched.
void TRecordStore::Materialize(TColumn& col) {
    const std::size_t n = FIdentity.size();
    col.Ints.clear();
    col.Ints.reserve(n);
    for (std::size_t i = 0; i < n; ++i) col.Ints.push_back(FIdentity[i]);
    col.Mirror = false;
    --FMirrors;
}

void TRecordStore::SetIdentity(std::uint32_t slot, std::int64_t identity) {
    // A mirrored cell reads its value from FIdentity. If identity 7 became 9 without this copy,
    // the cell would change from 7 to 9 as well. A null cell has no value to protect.
    if (FMirrors > 0 && FIdentity[slot] != identity)
        for (TColumn& col : FColumns)
            if (col.Mirror && !col.Nulls[slot]) Materialize(col);
    FIdentity.Set(slot, identity);
}

// Converts the whole column: numbers to text, Integer or Boolean to Float, Boolean to Integer.
// Other requests leave the type as it is. A mirror is materialized first because the conversions
// read Ints.
void TRecordStore::Retype(TColumn& col, TFieldType type) {
    if (col.Type == type) return;
    if (col.Mirror) Materialize(col);
    const std::size_t n = FIdentity.size();
    if (type == TFieldType::ftString || type == TFieldType::ftBlob) {
        // String and Blob share the same storage, so only the label changes.
        if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) {
            col.Type = type;
            return;
        }
        // The texts are built before the number arrays are released. A Boolean cell becomes "1" or
        // "0".
        std::vector<std::string> texts(n);
        std::vector<bool> nulls(n);
        for (std::size_t i = 0; i < n; ++i) {
            nulls[i] = col.Nulls[i];
            if (!nulls[i])
                texts[i] = col.Type == TFieldType::ftFloat ? FloatToStr(col.Floats[i]) : std::to_string(col.Ints[i]);
        }
        col.Ints.release();
        col.Floats.release();
        col.Nulls.release();
        col.Chars.clear();
        col.Texts.assign(n, kNullText);
        col.Type = type;
        for (std::size_t i = 0; i < n; ++i)
            if (!nulls[i]) PutText(col, static_cast<std::uint32_t>(i), texts[i]);
    } else if (type == TFieldType::ftFloat) {  // from Integer or Boolean
        col.Floats.resize(n);
        for (std::size_t i = 0; i < n; ++i) col.Floats[i] = static_cast<double>(col.Ints[i]);
        col.Ints.release();
        col.Type = type;
    } else if (type == TFieldType::ftInteger && col.Type == TFieldType::ftBoolean) {
        col.Type = type;
    }
}

void TRecordStore::SetNull(std::uint32_t slot, int c) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) col.Texts.Set(slot, kNullText);
    else col.Nulls.Set(slot, true);
}

void TRecordStore::SetInt(std::uint32_t slot, int c, std::int64_t v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    switch (col.Type) {
        case TFieldType::ftInteger:
            if (col.Mirror) {
                // The value equals the identity, so clearing the null flag is enough to store it.
                if (v == FIdentity[slot]) {
                    col.Nulls.Set(slot, false);
                    return;
                }
                Materialize(col);
            }
            col.Ints.Set(slot, v);
            col.Nulls.Set(slot, false);
            return;
        case TFieldType::ftBoolean:
            // In a fixed Boolean column 2 throws; in a Dynamic one it turns the column into
            // Integer, and the repeated call then stores 2.
            if (v == 0 || v == 1 || !col.Dynamic) {
                if (v != 0 && v != 1) throw EConvertError(std::to_string(v) + " is not a valid Boolean value");
                col.Ints.Set(slot, v);
                col.Nulls.Set(slot, false);
                return;
            }
            Retype(col, TFieldType::ftInteger);
            return SetInt(slot, c, v);
        case TFieldType::ftFloat:
            // 9007199254740993 (2^53 + 1) has no exact double, so a Dynamic column turns to text
            // rather than round it.
            if (FitsDouble(v) || !col.Dynamic) {
                col.Floats[slot] = static_cast<double>(v);
                col.Nulls.Set(slot, false);
                return;
            }
            Retype(col, TFieldType::ftString);
            return SetInt(slot, c, v);
        default: PutText(col, slot, std::to_string(v)); return;
    }
}

void TRecordStore::SetFloat(std::uint32_t slot, int c, double v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    switch (col.Type) {
        case TFieldType::ftFloat:
            col.Floats[slot] = v;
            col.Nulls.Set(slot, false);
            return;
        case TFieldType::ftInteger:
        case TFieldType::ftBoolean: {
            std::int64_t i;
            // A fixed column takes 3.0 as 3 and rejects 2.5. A Dynamic one widens even for 3.0.
            if (!col.Dynamic) {
                if (!IntegralDouble(v, i)) throw EConvertError(Quote(FloatToStr(v)) + " is not a valid integer value");
                return SetInt(slot, c, i);
            }
            // Widen to Float when every integer so far is exact as a float.
            bool exact = true;
            for (std::size_t r = 0; r < FIdentity.size() && exact; ++r)
                if (!col.Nulls[r] && !FitsDouble(IntAt(col, static_cast<std::uint32_t>(r)))) exact = false;
            Retype(col, exact ? TFieldType::ftFloat : TFieldType::ftString);
            return SetFloat(slot, c, v);
        }
        default: PutText(col, slot, FloatToStr(v)); return;
    }
}

void TRecordStore::SetBool(std::uint32_t slot, int c, bool v) {
    TColumn& col = FColumns[static_cast<std::size_t>(c)];
    if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) {
        // Dynamic columns use the same "1" and "0" that Retype writes for earlier Boolean cells.
        PutText(col, slot, col.Dynamic ? (v ? "1" : "0") : (v ? "True" : "False"));
        return;
    }
    if (col.Type == TFieldType::ftFloat) return SetFloat(slot, c, v ? 1.0 : 0.0);
    // SetInt decides whether the mirror can stay; writing to Ints directly would hit an empty
    // array.
    if (col.Mirror) return SetInt(slot, c, v ? 1 : 0);
    col.Ints.Set(slot, v ? 1 : 0);
    col.Nulls.Set(slot, false);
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
    // A fixed number column converts the text to its own type first, then stores it through the
    // matching setter.
    TVariant conv = ConvertValue(std::string(v), col.Type, "Value");
    SetValue(slot, c, conv);
}

// The case numbers are positions in TVariant: null, integer, float, Boolean, text. Changing their
// order there breaks this switch.
void TRecordStore::SetValue(std::uint32_t slot, int c, const TVariant& v) {
    switch (v.index()) {
        case 0: SetNull(slot, c); break;
        case 1: SetInt(slot, c, std::get<std::int64_t>(v)); break;
        case 2: SetFloat(slot, c, std::get<double>(v)); break;
        case 3: SetBool(slot, c, std::get<bool>(v)); break;
        default: SetText(slot, c, std::get<std::string>(v)); break;
    }
}

}  // namespace vcl
