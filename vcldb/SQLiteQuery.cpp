// SQLiteQuery: an SQLite query over SQL text with named parameters.
#include "SQLiteDB.h"

#include "Filer.h"
#include "detail/RecordStore.h"
#include "detail/SQLiteSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vcl {

using namespace sqlitedetail;

namespace {

// The parameter names of SQL text (`:name`, `@name`, `$name`) outside quotes
// and comments, in order of first appearance.
std::vector<std::string> ParamNames(std::string_view sql) {
    // One pass over the text in which every branch moves i forward. For "SELECT ':x', :id, :id"
    // the quoted part is skipped and the result is the single name "id".
    std::vector<std::string> names;
    // The cast is needed because std::isalnum is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t i = 0;
    const std::size_t n = sql.size();
    auto skipTo = [&](char close) {
        ++i;
        while (i < n) {
            if (sql[i] == close) {
                // A doubled quote is an escaped one and does not end the text, so 'it''s :x' is
                // skipped whole. Brackets have no such escape. An unclosed quote runs to the end
                // of the SQL.
                if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') skipTo(c);
        else if (c == '[') skipTo(']');
        else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if ((c == ':' || c == '@' || c == '$') && i + 1 < n && isName(sql[i + 1])) {
            // Steps over the prefix character, so names are kept without it. Run strips the prefix
            // the same way when it looks up a value.
            std::size_t start = ++i;
            while (i < n && isName(sql[i])) ++i;
            std::string name(sql.substr(start, i - start));
            if (std::none_of(names.begin(), names.end(), [&](const std::string& x) { return SameText(x, name); }))
                names.push_back(name);
        } else {
            ++i;
        }
    }
    return names;
}

}  // namespace

// ========================================================== TSQLiteQuery ===

TSQLiteQuery::TSQLiteQuery(TComponent* owner) : TQueryBase(owner) {}

// Closes here, while virtual calls still reach this class's InternalClose, which finalizes
// FSelect.
TSQLiteQuery::~TSQLiteQuery() { CloseForDestruction(); }

std::vector<std::string> TSQLiteQuery::TakeSQL(const std::string& sql) { return ParamNames(sql); }

void TSQLiteQuery::InternalOpen() {
    TSQLiteConnection& conn = CheckConnection();
    CheckSQLGiven();
    std::string tail;
    FSelect = conn.Prepare(SQL(), DisplayName(), "cannot prepare the SQL", &tail);
    if (!FSelect) DatabaseError("cannot open: the SQL holds no statement");
    if (!IsBlankText(tail)) {
        // Preparing the rest tells comments from a real statement: "SELECT 1; -- done" yields no
        // second statement and opens, while "SELECT 1; SELECT 2" is refused.
        TStmt next(conn.Prepare(tail, DisplayName(), "cannot prepare the SQL"));
        if (next.S) DatabaseError("cannot open: the SQL holds more than one statement (ExecSQL runs several)");
    }
    const int n = sqlite3_column_count(FSelect);
    if (n == 0) DatabaseError("cannot open: the SQL returns no rows (ExecSQL runs it)");
    // The column test above is not enough: an INSERT with RETURNING has result columns and still
    // writes. Since Run repeats the statement on each refresh, it would write again each time.
    if (!sqlite3_stmt_readonly(FSelect)) DatabaseError("cannot open: the SQL changes the database (ExecSQL runs it)");
    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    std::vector<TFieldType> types;
    for (int i = 0; i < n; ++i) {
        const char* raw = sqlite3_column_name(FSelect, i);
        std::string name = raw ? raw : "";
        if (name.empty()) name = "Column" + std::to_string(i + 1);
        std::string unique = name;
        // Field names must be distinct, so repeated result names get a suffix: id, id, id become
        // id, id_1, id_2.
        for (int k = 1; defs.IndexOf(unique) >= 0; ++k) unique = name + "_" + std::to_string(k);
        // Null for an expression, which has no declared type. The definition then gets an empty
        // DeclaredType and starts as ftInteger until rows are read.
        const char* declared = sqlite3_column_decltype(FSelect, i);
        TFieldType t = TypeOfDeclared(declared);
        defs.Add(unique, t, declared ? declared : "");
        types.push_back(t);
    }
    // The store must have its columns before Run, because AppendRow fills one value for each of
    // them.
    Store().Reset(types, true);
    TakeKeyColumns();
    FReadCount = 0;
    Run();
}

// Runs the statement prepared by InternalOpen again without a new prepare. The old rows go first
// because ReadRows only appends, and the reset comes before binding because SQLite rejects
// bindings on a running statement.
void TSQLiteQuery::Run() {
    ResetRows();
    sqlite3_reset(FSelect);
    sqlite3_clear_bindings(FSelect);
    for (int i = 1; i <= sqlite3_bind_parameter_count(FSelect); ++i) {
        const char* name = sqlite3_bind_parameter_name(FSelect, i);
        // SQLite counts parameters from 1 and gives the name with its prefix, so name + 1 skips
        // the ":", "@" or "$". A bare "?" has no name and binds null.
        BindValue(FSelect, i, name ? ValueFor(name + 1) : TVariant{}, false);
    }
    // Without key columns the rows get fresh sequence numbers on every run, so an identity from an
    // earlier run does not match a row of this one.
    ReadRows(FSelect, KeyColumns().empty() ? TIdentity::Sequence : TIdentity::Key, KeyColumns());
    // Resetting at once ends the statement's read, so an open query does not keep a read lock
    // between runs.
    sqlite3_reset(FSelect);
    ++FReadCount;
    ShowRowsRead();
}

void TSQLiteQuery::InternalClose() noexcept {
    Finalize(FSelect);
    ReleaseRows(true);
}

// Parameter values are looked up again in Run, so a refresh picks up changed ones.
void TSQLiteQuery::InternalRefresh() { Run(); }

// Works apart from FSelect: the connection prepares and runs the text itself, so the dataset need
// not be open.
int TSQLiteQuery::ExecSQL() {
    TSQLiteConnection& conn = CheckConnection();
    std::vector<std::pair<std::string, TVariant>> values;
    for (const TParam& p : Params().Items()) values.emplace_back(p.Name, ValueFor(p.Name));
    try {
        return conn.Execute(SQL(), values);
    } catch (const ESQLiteError& e) {
        // Name this query rather than the connection.
        std::string msg = e.what();
        // rfind with position 0 tests only the start of the message, so the same text further on
        // is left alone. The error code is passed on unchanged.
        const std::string prefix = conn.DisplayName() + ": ";
        if (msg.rfind(prefix, 0) == 0) msg.erase(0, prefix.size());
        throw ESQLiteError(ErrorPrefix() + msg, e.ErrorCode());
    }
}
// ============================================================ class info ===

const TClassInfo& TSQLiteQuery::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TSQLiteQuery, TSQLiteDataSet>(
        "TSQLiteQuery", QueryProperties<TSQLiteQuery>(), {}, {ParamsBlock<TSQLiteQuery>()});
    return info;
}

}  // namespace vcl
