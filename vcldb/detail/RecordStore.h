// RecordStore: the rows a dataset holds (private to the data-access library:
// the dataset and the concrete datasets' sources include it, no public
// header does).
#pragma once

#include "../DBTypes.h"
#include "PodArray.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vcl {

// The rows a dataset holds, stored by column: integers and Booleans in one
// integer array (32 bits a value while every value fits), floats in another,
// texts and blobs in one character buffer (length-prefixed) with an offset
// per row (32 bits while the buffer is under 2 GB), nulls in one bit per row
// (texts by a reserved offset). Each row carries its identity (rowid or
// record number), which bookmarks name. Rows are addressed by slot; slots are
// never reused until the store is cleared.
//
// A fixed column converts what it is given to its type (EConvertError when it
// cannot); a dynamic column (values read from a database without a strict
// type) widens its type instead so that nothing is lost: Boolean -> Integer,
// Integer -> Float (while the integers are exact as floats), anything -> String.
class TRecordStore {
public:
    void Reset(const std::vector<TFieldType>& types, bool dynamic);
    void ClearRows();
    void AddColumn(TFieldType type, bool dynamic);  // existing rows get nulls
    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    TFieldType ColumnType(int c) const { return FColumns[static_cast<std::size_t>(c)].Type; }
    bool ColumnDynamic(int c) const { return FColumns[static_cast<std::size_t>(c)].Dynamic; }
    std::uint32_t RowCount() const { return static_cast<std::uint32_t>(FIdentity.size()); }
    void Reserve(std::size_t rows);
    // The bytes each column's texts take, and room for as many.
    std::vector<std::size_t> TextBytes() const;
    void ReserveText(const std::vector<std::size_t>& bytes);
    void ShrinkToFit();
    // Bytes held for rows (capacity of every array).
    std::size_t MemoryBytes() const;

    // Appends a row of nulls and returns its slot.
    std::uint32_t AddRow(std::int64_t identity);
    // Appends a row whose values follow, one Append call per column in their
    // order, and returns its slot; EndRow after the last (or after a failed
    // one: the columns not given are null).
    std::uint32_t BeginRow(std::int64_t identity);
    void AppendNull(int c) { PushNull(FColumns[static_cast<std::size_t>(c)]); }
    void AppendInt(int c, std::int64_t v) {
        TColumn& col = FColumns[static_cast<std::size_t>(c)];
        if (col.Type == TFieldType::ftInteger) {
            if (!col.Mirror) {
                col.Ints.push_back(v);
                col.Nulls.push_back(false);
                return;
            }
            if (v == FIdentity[FIdentity.size() - 1]) {
                col.Nulls.push_back(false);
                return;
            }
        }
        AppendConverted(c, TVariant(v));
    }
    void AppendFloat(int c, double v) {
        TColumn& col = FColumns[static_cast<std::size_t>(c)];
        if (col.Type != TFieldType::ftFloat) return AppendConverted(c, TVariant(v));
        col.Floats.push_back(v);
        col.Nulls.push_back(false);
    }
    void AppendText(int c, std::string_view v) {
        TColumn& col = FColumns[static_cast<std::size_t>(c)];
        if (col.Type != TFieldType::ftString && col.Type != TFieldType::ftBlob) return AppendConvertedText(c, v);
        col.Texts.push_back(kNullText);
        PutText(col, static_cast<std::uint32_t>(FIdentity.size() - 1), v);
    }
    void EndRow();
    std::int64_t Identity(std::uint32_t slot) const { return FIdentity[slot]; }
    void SetIdentity(std::uint32_t slot, std::int64_t identity);

    bool IsNull(std::uint32_t slot, int c) const {
        const TColumn& col = FColumns[static_cast<std::size_t>(c)];
        if (col.Type == TFieldType::ftString || col.Type == TFieldType::ftBlob) return col.Texts[slot] == kNullText;
        return col.Nulls[slot];
    }
    TVariant Value(std::uint32_t slot, int c) const;
    // Text of a String or Blob cell (empty for null); only for those types.
    std::string_view Text(std::uint32_t slot, int c) const {
        return TextAt(FColumns[static_cast<std::size_t>(c)], slot);
    }
    std::int64_t Int(std::uint32_t slot, int c) const { return IntAt(FColumns[static_cast<std::size_t>(c)], slot); }

    void SetNull(std::uint32_t slot, int c);
    void SetInt(std::uint32_t slot, int c, std::int64_t v);
    void SetFloat(std::uint32_t slot, int c, double v);
    void SetBool(std::uint32_t slot, int c, bool v);
    void SetText(std::uint32_t slot, int c, std::string_view v);
    void SetValue(std::uint32_t slot, int c, const TVariant& v);

private:
    struct TColumn {
        TFieldType Type = TFieldType::ftString;
        bool Dynamic = false;
        dbdetail::TIntArray Ints;            // Integer, Boolean
        dbdetail::TPodArray<double> Floats;  // Float
        dbdetail::TIntArray Texts;           // String, Blob: offset into Chars
        dbdetail::TBitArray Nulls;           // Integer, Boolean, Float
        dbdetail::TPodArray<char> Chars;
        // An Integer column whose every value so far is its row's identity
        // (a rowid's alias, as INTEGER PRIMARY KEY is) keeps no values of its
        // own; the first value that differs gives it its own.
        bool Mirror = false;
    };
    std::int64_t IntAt(const TColumn& col, std::uint32_t slot) const {
        return col.Mirror ? FIdentity[slot] : col.Ints[slot];
    }
    void Materialize(TColumn& col);
    static void PushNull(TColumn& col);
    // A value of another type than its column's: a null, then set.
    void AppendConverted(int c, const TVariant& v);
    void AppendConvertedText(int c, std::string_view v);
    static std::size_t Length(const TColumn& col);
    static constexpr std::int64_t kNullText = -1;
    void Retype(TColumn& col, TFieldType type);
    static void PutText(TColumn& col, std::uint32_t slot, std::string_view v) {
        // Appends; a replaced text stays behind until the rows are cleared.
        col.Texts.Set(slot, static_cast<std::int64_t>(col.Chars.size()));
        char head[10];
        std::size_t n = 0;
        std::uint64_t len = v.size();
        do {
            auto b = static_cast<char>(len & 0x7f);
            len >>= 7;
            if (len) b = static_cast<char>(b | 0x80);
            head[n++] = b;
        } while (len);
        col.Chars.append(head, n);
        col.Chars.append(v.data(), v.size());
    }
    static std::string_view TextAt(const TColumn& col, std::uint32_t slot) {
        const std::int64_t off = col.Texts[slot];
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

    std::vector<TColumn> FColumns;
    dbdetail::TIntArray FIdentity;
    int FMirrors = 0;  // columns with Mirror set
};

}  // namespace vcl
