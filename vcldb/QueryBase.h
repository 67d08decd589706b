// QueryBase: what the query of every database shares.
//
// TQueryBase<TBase> is a query over the dataset class TBase of one database:
// SQL with named parameters and their Params (values of names that stay are
// kept when the SQL changes), ParamByName, a DataSource whose current record
// gives the values of parameters not assigned (the query runs again when
// those values change), and KeyFields naming the result columns that
// identify a row. A query for one database derives from it, finds the
// parameter names by its own syntax (TakeSQL) and does the preparing and
// reading.
//
// It is a template over the database's dataset class, so that each query
// keeps the dataset class of its database as its base (a connection lists
// its datasets as that class). It has no class information of its own: the
// concrete query publishes the properties from QueryProperties().
#pragma once

#include "Connection.h"
#include "DB.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

template <class TBase>
class TQueryBase : public TBase {
public:
    // One SELECT statement (for Open) or statements for ExecSQL. Setting it
    // closes the query and lists its parameters anew (values of names that
    // stay are kept).
    const std::string& SQL() const { return FSQL; }
    void SetSQL(const std::string& sql) {
        if (sql == FSQL) return;
        if (this->Active()) this->Close();
        FSQL = sql;
        std::vector<TParam> old = std::move(FParams.Items());
        FParams.Items().clear();
        for (const std::string& n : TakeSQL(FSQL)) {
            TParam p;
            p.Name = n;
            for (const TParam& o : old)
                if (SameText(o.Name, n)) p = TParam{n, o.Value, o.Bound};
            FParams.Items().push_back(std::move(p));
        }
    }
    TParams& Params() { return FParams; }
    const TParams& Params() const { return FParams; }
    // Raises EDatabaseError naming the parameter and the query when missing.
    TParam& ParamByName(std::string_view name) {
        if (TParam* p = FParams.FindParam(name)) return *p;
        this->DatabaseError("parameter '" + std::string(name) + "' not found in the SQL");
    }
    // The data source whose current record gives the values of parameters of
    // the same names that have not been assigned; the query runs again when
    // it moves to a record with other values.
    TDataSource* DataSource() const { return this->MasterLinkSource(); }
    void SetDataSource(TDataSource* source) { this->SetMasterLinkSource(source); }
    TDataSource* GetDataSource() const override { return DataSource(); }
    // `;`-separated result columns that identify a row (optional).
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& names) {
        if (names == FKeyFields) return;
        this->CheckInactive("change KeyFields");
        FKeyFields = names;
    }
    bool CanModify() const override { return false; }

protected:
    using TBase::TBase;

    // Takes new SQL text: returns its parameter names in order of first
    // appearance, found by the database's own rules.
    virtual std::vector<std::string> TakeSQL(const std::string& sql) = 0;

    bool StableIdentity() const override { return !FKeyFields.empty(); }
    // The rows depend on the values of every parameter.
    bool CurrentMasterKeys(std::vector<TVariant>& keys) const override {
        keys.clear();
        for (const TParam& p : FParams.Items()) keys.push_back(ValueFor(p.Name));
        return true;
    }
    // The value parameter `name` takes now.
    TVariant ValueFor(const std::string& name) const { return FParams.ValueOf(name, DataSource()); }
    // Raises when there is no SQL to open.
    void CheckSQLGiven() const {
        if (IsBlankText(FSQL)) this->DatabaseError("cannot open: SQL is empty");
    }
    // The columns of the result that KeyFields names, for KeyColumns()
    // (raises naming one the result lacks).
    void TakeKeyColumns() {
        FKeyColumns.clear();
        for (const std::string& k : SplitFieldNames(FKeyFields)) {
            const int c = this->FieldDefs().IndexOf(k);
            if (c < 0) this->DatabaseError("KeyFields: the result has no column '" + k + "'");
            FKeyColumns.push_back(c);
        }
    }
    const std::vector<int>& KeyColumns() const { return FKeyColumns; }

    // The published SQL, DataSource and KeyFields of query class C, and its
    // `Params` block: one line `name = value` per assigned parameter.
    template <class C>
    static std::vector<TPropInfo> QueryProperties() {
        using P = Published<C>;
        return {
            P::String("SQL", &C::SQL, &C::SetSQL, std::string())
                .Doc("The statement: one SELECT for Open, or statements for ExecSQL; :name marks a parameter. Setting "
                     "it closes the query and lists its parameters anew."),
            P::template Ref<TDataSource>("DataSource", &C::DataSource, &C::SetDataSource)
                .Doc("A data source whose current record gives the values of the parameters of the same names that "
                     "have none; the query runs again when that record moves (nil: none)."),
            P::String("KeyFields", &C::KeyFields, &C::SetKeyFields, std::string())
                .Doc("Result columns that identify a row, separated by ';', so that bookmarks outlive a re-run (empty: "
                     "they do not); only while closed."),
        };
    }
    template <class C>
    static TCustomDataInfo ParamsBlock() {
        TCustomDataInfo params;
        params.Name = "Params";
        params.Read = [](TObject& o, const std::vector<std::string>& lines) {
            auto& q = As<C>(o);
            q.Params().LoadFromLines(lines, q.DisplayName());
        };
        params.Write = [](const TObject& o) -> std::optional<std::vector<std::string>> {
            auto lines = dynamic_cast<const C&>(o).Params().SaveToLines();
            if (lines.empty()) return std::nullopt;
            return lines;
        };
        return params;
    }

private:
    std::string FSQL;
    TParams FParams;
    std::string FKeyFields;
    std::vector<int> FKeyColumns;
};

}  // namespace vcl
