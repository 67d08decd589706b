// Builds an SQLite database file from an SQL script, for the run host's tests:
//   vesker_test_makedb SCRIPT DATABASE
// An existing DATABASE is replaced.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vesker_test_makedb SCRIPT DATABASE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream script;
    script << in.rdbuf();
    // Opening with SQLITE_OPEN_CREATE keeps an existing file, so the old one goes first; otherwise
    // the script would run on top of its tables. Failure is ignored, as there may be nothing to
    // remove.
    std::remove(argv[2]);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[2], db ? sqlite3_errmsg(db) : "out of memory");
        // A failed open can still hand back a handle, which must be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return 1;
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, &error);
    // When there is no message text, the result code supplies one.
    if (rc != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", argv[1], error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    if (sqlite3_close(db) != SQLITE_OK) rc = SQLITE_ERROR;
    return rc == SQLITE_OK ? 0 : 1;
}
