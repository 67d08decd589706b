// The example database in a SQLite file of a test's own: a fresh folder
// that goes with the object.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace dbtest {

// Gives a running test its own SQLite file and a way to check that file independently of the code
// under test. The constructor names a folder after the process id and the current test, loads
// example.sql through a connection it closes again, and leaves just Dir and DbFile behind. Scalar
// then opens a read-only connection for each query, and the destructor deletes the folder.
// Construct it while a test is running, because current_test_info() is null outside one.
class TSQLiteScratch {
public:
    TSQLiteScratch() {
        namespace fs = std::filesystem;
        Dir = fs::temp_directory_path() / ("vcldb_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would bring its old tables into the
        // script's run.
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        DbFile = (Dir / "shop.db").string();
        sqlite3* db = nullptr;
        sqlite3_open_v2(DbFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        char* error = nullptr;
        if (sqlite3_exec(db, ReadFile(fs::path(VESKER_EXAMPLES_DIR) / "example.sql").c_str(), nullptr, nullptr,
                         &error) != SQLITE_OK)
            ADD_FAILURE() << "cannot load the example database: " << (error ? error : "?");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    ~TSQLiteScratch() {
        // The error_code overload reports file system errors without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TSQLiteScratch(const TSQLiteScratch&) = delete;
    TSQLiteScratch& operator=(const TSQLiteScratch&) = delete;

    // A value straight from the file, through a connection of its own.
    std::string Scalar(const std::string& sql) const {
        sqlite3* db = nullptr;
        sqlite3_open_v2(DbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        // Stays when the query yields no row; an SQL NULL gives "<null>" instead, so neither looks
        // like an empty string.
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<null>";
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    static std::string ReadFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path Dir;
    std::string DbFile;
};

}  // namespace dbtest
