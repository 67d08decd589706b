// MemTable: TMemTable, a dataset whose records live in memory.
//
// Columns are defined with AddFieldDef while the table is closed; records are
// added from code (AppendRecord, or Append/Insert + field assignment + Post
// while open) or read from a form file, where the table stores them in its
// custom data block `Data`. The records stay while the table is closed.
//
// The `Data` block, one line each (in a form file each line is one string of
// the block's list):
//   - first line: the columns, `Name: Type` separated by commas, the types
//     being String, Integer, Float, Boolean or Blob:
//         ID: Integer, Caption: String, ParentID: Integer
//   - then one line per record, the values in column order, separated by
//     commas: `null`, integers (-12), floats (2.5, 1e-3), True / False, and
//     texts in double quotes with "" for a quote inside; a character code
//     (below 32, or any byte of a blob) is written #nn between quoted parts:
//         1, "Board", null
//         2, "O'Neil ""Jr""", 1
//         3, "one"#10"two", 1
//   In a form:
//     object Staff: TMemTable
//       Data = (
//         'ID: Integer, Caption: String, ParentID: Integer'
//         '1, "Board", null'
//         '2, "Sales", 1')
//     end
//
// Master/detail: MasterSource names the master's data source, MasterFields the
// master's key fields and DetailFields this table's (both `;`-separated, same
// count). The table then shows the records whose detail fields equal the
// master's current key values; a record appended or inserted gets the master's
// key values in its detail fields.
//
// Identity: every record has a number that is never reused in the table's
// lifetime; bookmarks name it, so they stay valid across closing, reopening
// and master moves while the record exists.
#pragma once

#include "DB.h"
#include "MasterDetail.h"

#include <string>
#include <vector>

namespace vcl {

class TMemTable : public TMasterDetailBase<TDataSet> {
    VCL_DECLARE_CLASS(TMemTable)
public:
    explicit TMemTable(TComponent* owner);
    ~TMemTable() override;

    // ----- columns (only while closed)
    void AddFieldDef(const std::string& name, TFieldType type);
    // Removes every column and every record.
    void ClearFieldDefs();

    // ----- records
    // Appends one record, values in column order (fewer values leave the
    // rest null). While open it goes through Append and Post (events, notices);
    // while closed it is stored directly.
    void AppendRecord(const std::vector<TVariant>& values) override;
    // Removes every record.
    void EmptyTable();
    // Every record of the table, whatever the master shows.
    int TotalRecordCount() const { return static_cast<int>(FOrder.size()); }

    // ----- the `Data` block (only while closed); EReadError names the line
    void LoadFromLines(const std::vector<std::string>& lines);
    std::vector<std::string> SaveToLines() const;

    // ----- master/detail: MasterSource, MasterFields, DetailFields (TMasterDetailBase)

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override {}
    void InternalRefresh() override;
    std::uint32_t InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                 std::int64_t beforeSlot) override;
    void InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                        const std::vector<bool>& assigned) override;
    void InternalDelete(std::uint32_t slot) override;

private:
    void BuildView();
    std::vector<TVariant> ConvertRow(const std::vector<TVariant>& values, const std::vector<bool>* assigned) const;
    std::uint32_t StoreRow(const std::vector<TVariant>& row);

    std::vector<std::uint32_t> FOrder;  // live slots in table order
    std::int64_t FNextIdentity = 1;
};

}  // namespace vcl
