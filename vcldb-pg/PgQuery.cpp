// PgQuery: a PostgreSQL query over SQL text with named parameters.
#include "PgDB.h"

#include "Filer.h"
#include "detail/PgSupport.h"
#include "detail/RecordStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include <poll.h>

#include <system_error>
#include <thread>

namespace vcl {

using namespace pgdetail;

// ============================================================== TPgQuery ===

TPgQuery::TPgQuery(TComponent* owner) : TQueryBase(owner) {}

TPgQuery::~TPgQuery() { CloseForDestruction(); }

// FServerSQL and FOrder are set together and must stay a pair: each distinct name gets one number,
// so "a = :x OR b = :y OR c = :x" becomes "a = $1 OR b = $2 OR c = $1" with FOrder {x, y}.
std::vector<std::string> TPgQuery::TakeSQL(const std::string& sql) {
    FServerSQL = PgPositionalSQL(sql, FOrder);
    return FOrder;
}

// One value for each entry of FOrder, in its order, so v[0] is bound to $1 and a name used twice
// is still sent once.
std::vector<TVariant> TPgQuery::Values() const {
    std::vector<TVariant> v;
    for (const std::string& n : FOrder) v.push_back(ValueFor(n));
    return v;
}

void TPgQuery::InternalOpen() {
    TPgConnection& conn = CheckConnection();
    CheckSQLGiven();
    const std::string word = LeadingWord(FServerSQL);
    // Tested before Prepare, so these statements are refused even with a RETURNING clause, which
    // would give them columns and get them past the field count test below.
    if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE")
        DatabaseError("cannot open: the SQL changes the database (ExecSQL runs it)");
    FSelect = Prepare(FServerSQL, static_cast<int>(FOrder.size()), "cannot prepare the SQL");
    {
        TResult desc(conn.Describe(FSelect, DisplayName(), "cannot prepare the SQL"));
        if (PQnfields(desc) == 0) DatabaseError("cannot open: the SQL returns no rows (ExecSQL runs it)");
        DefineColumns(desc, 0);
    }
    TakeKeyColumns();
    FReadCount = 0;
    Run();
}

void TPgQuery::Run() {
    ResetRows();
    TResult res(RunPrepared(FSelect, Values(), "cannot read the rows"));
    AppendRows(res, KeyColumns().empty() ? TIdentity::Sequence : TIdentity::Key, KeyColumns(), 0);
    ++FReadCount;
    ShrinkLargeStore();
}

void TPgQuery::InternalClose() noexcept {
    Unprepare(FSelect);
    ReleaseRows(false);
}

// The prepared statement stays; only the parameter values are gathered again.
void TPgQuery::InternalRefresh() { Run(); }

int TPgQuery::ExecSQL() {
    if (!Connection()) DatabaseError("cannot run the SQL: no Connection");
    TPgConnection& conn = CheckConnection();
    TResult res;
    if (FOrder.empty()) {
        // Without parameters the text may hold several statements.
        res.R = conn.RunDirect(FServerSQL, DisplayName(), "cannot run the SQL");
    } else {
        // PostgreSQL accepts a single statement when parameters are bound, hence the two paths.
        res.R = TPgDataSet::Run(FServerSQL, Values(), {}, "cannot run the SQL");
    }
    // libpq gives an empty string for a command without a row count, such as CREATE TABLE; that is
    // reported as 0.
    const char* changed = PQcmdTuples(res);
    return changed && *changed ? std::atoi(changed) : 0;
}
// ============================================================ class info ===

const TClassInfo& TPgQuery::StaticClass() {
    static const TClassInfo info =
        MakeClassInfo<TPgQuery, TPgDataSet>("TPgQuery", QueryProperties<TPgQuery>(), {}, {ParamsBlock<TPgQuery>()});
    return info;
}

}  // namespace vcl
