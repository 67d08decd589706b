// SQLiteSupport: what the SQLite datasets' sources share (private to the
// data-access library: no public header includes it).
#pragma once

#include "../SQLiteDB.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace vcl::sqlitedetail {

// The identifiers of the SQL this file builds.
inline std::string QuoteIdent(std::string_view name) { return QuoteIdentifier(name); }

inline std::string ErrorText(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    return std::string(msg ? msg : "unknown error") + " (SQLite error " + std::to_string(code) + ")";
}

// Finalizes on scope exit.
struct TStmt {
    sqlite3_stmt* S = nullptr;
    TStmt() = default;
    explicit TStmt(sqlite3_stmt* s) : S(s) {}
    TStmt(const TStmt&) = delete;
    TStmt& operator=(const TStmt&) = delete;
    ~TStmt() {
        if (S) sqlite3_finalize(S);
    }
    operator sqlite3_stmt*() const { return S; }
};

}  // namespace vcl::sqlitedetail
