// SQLiteDB: datasets over SQLite databases, through the SQLite C library.
//
//  - TSQLiteConnection: one open database file (DatabaseName, Connected).
//  - TSQLiteTable: the rows of one table or view (Connection, TableName,
//    optional IndexFieldNames ordering, optional master/detail through
//    MasterSource + MasterFields + DetailFields).
//  - TSQLiteQuery: the rows of one SELECT statement (SQL with named
//    parameters `:name`, Params, optional DataSource from whose current record
//    parameters of the same names take their values; re-run when it moves).
//
// Ownership: a connection borrows the datasets that use it and closes them
// when it disconnects or is destroyed; a dataset borrows its connection (a
// removal notice clears it). Prepared statements belong to the dataset that
// prepared them and are finalized when it closes, before the connection can
// close the database.
//
// Safety: identifiers that come from properties (table, column, ordering and
// key names) are checked against the table's columns and quoted; every value
// is bound as a parameter. No SQL text is ever assembled from data.
//
// Opening: the database file must exist (SQLite's read-write mode without
// create) unless CreateIfMissing is set; a missing or corrupt file is an
// ESQLiteError carrying SQLite's message and code. A relative DatabaseName
// set while a form is being read is relative to that form's folder (BaseDir
// takes CurrentFormFolder()); set from code it is relative to BaseDir when
// given, else to the current folder.
//
// Rows are read completely on open (and on each master move, or when a
// deferred re-read is made; see TDataSet::DeferDetailReads) into the
// dataset's column store; inside a read batch a detail table may serve its
// master's keys from one read of the whole table (DetailFromOneRead). Table rows are named by their rowid (a WITHOUT
// ROWID table's by its primary key), so bookmarks survive re-reads. A view,
// and a query without KeyFields, has no stable identity: its bookmarks are
// refused after a re-run. A query with KeyFields (`;`-separated columns that
// identify its rows) names rows by those values.
//
// Editing a table writes through the row's identity, each post or delete in
// its own savepoint (so it nests inside a transaction the application opened).
// A failed write (a constraint, a type a STRICT table refuses) is rolled back
// and raises ESQLiteError naming the dataset and quoting SQLite; the dataset
// stays in edit or insert state with the values as they were.
#pragma once

#include "Connection.h"
#include "DB.h"
#include "MasterDetail.h"
#include "QueryBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vcl {

class TSQLiteDataSet;

// An error that SQLite reported: the message quotes SQLite's own text;
// ErrorCode is SQLite's extended result code.
class ESQLiteError : public EDatabaseError {
public:
    ESQLiteError(const std::string& message, int errorCode) : EDatabaseError(message), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

class TSQLiteConnection : public TCustomConnection {
    VCL_DECLARE_CLASS(TSQLiteConnection)
    friend class TSQLiteDataSet;
    friend class TSQLiteTable;

public:
    explicit TSQLiteConnection(TComponent* owner);
    ~TSQLiteConnection() override;

    // The database file name (":memory:" for a private in-memory database).
    // Raises EDatabaseError while connected.
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& name);
    // The folder a relative DatabaseName is relative to (empty: the current
    // folder). Set from the form's folder when DatabaseName is read from a form.
    const std::string& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const std::string& dir) { FBaseDir = dir; }
    // The file that is (or would be) opened.
    std::string FileName() const;

    bool Connected() const override { return FHandle != nullptr; }

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // Create the file when it does not exist (default: a missing file is an error).
    bool CreateIfMissing() const { return FCreateIfMissing; }
    void SetCreateIfMissing(bool value);

    // Runs SQL text of one or more statements without parameters (a script).
    void ExecuteDirect(const std::string& sql);
    // Runs SQL text of one or more statements, binding named parameters
    // (`:name`, `@name`, `$name`; unknown names bind null); returns the
    // number of rows changed.
    int Execute(const std::string& sql, const std::vector<std::pair<std::string, TVariant>>& params = {});
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // The datasets that use this connection.
    TSQLiteDataSet* GetDataSet(int index) const;    // raises EListError
    const TClassInfo* TableClass() const override;  // TSQLiteTable
    const TClassInfo* QueryClass() const override;  // TSQLiteQuery
    // The open database (nullptr when disconnected), for direct use.
    sqlite3* Handle() const { return FHandle; }
    // How many statements have been prepared through this connection.
    std::int64_t PrepareCount() const { return FPrepareCount; }

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

    // ----- for the datasets
    // Prepares one statement; `tail` (when given) receives the rest of the
    // text. Raises ESQLiteError "<who>: <what>: <SQLite message>".
    sqlite3_stmt* Prepare(const std::string& sql, const std::string& who, const char* what,
                          std::string* tail = nullptr);
    [[noreturn]] void RaiseError(const std::string& who, const std::string& what, int rc) const;
    // Read batches of the datasets: while one is held and no transaction of
    // the application's is open, the connection keeps one read transaction.
    // It ends with the last batch, before any write and on disconnecting.
    void HoldReadTransaction();
    void ReleaseReadTransaction() noexcept;
    // Ends the held read transaction now (a write or a transaction follows).
    void EndImplicitRead() noexcept;
    // While the connection holds its own read transaction, a number naming
    // that transaction (what every statement of it reads is the same data,
    // unless this connection writes); 0 when it holds none.
    std::uint64_t ReadSnapshot() const { return FImplicitRead ? FReadSnapshot : 0; }

protected:
    void DoConnect() override;
    void DoDisconnect(bool events) override;

private:
    void Exec(const char* sql, const char* what);

    std::string FDatabaseName;
    std::string FBaseDir;
    sqlite3* FHandle = nullptr;
    bool FReadOnly = false;
    bool FCreateIfMissing = false;
    std::int64_t FPrepareCount = 0;
    int FReadHolds = 0;
    bool FImplicitRead = false;       // the open transaction is the connection's own read
    std::uint64_t FReadSnapshot = 0;  // counts the read transactions held
};

// What the table and the query share: the connection and reading rows.
class TSQLiteDataSet : public TConnectionDataSet {
    VCL_DECLARE_CLASS(TSQLiteDataSet)
    friend class TSQLiteConnection;

public:
    ~TSQLiteDataSet() override;
    TSQLiteConnection* Connection() const { return static_cast<TSQLiteConnection*>(BaseConnection()); }
    // Raises EDatabaseError while open.
    void SetConnection(TSQLiteConnection* connection) { SetBaseConnection(connection); }

protected:
    explicit TSQLiteDataSet(TComponent* owner);
    TSQLiteConnection& CheckConnection();

    enum class TIdentity { Rowid, Key, Sequence };
    // Steps `stmt` to its end, appending every row to the store. With
    // TIdentity::Rowid column 0 is the rowid and the values start at 1; with
    // Key the identity comes from the values of `keyColumns` (store columns).
    void ReadRows(sqlite3_stmt* stmt, TIdentity identity, const std::vector<int>& keyColumns = {});
    // Reads the current row of a stepped statement into an existing slot.
    // With `types`, each column's SQLite type goes to types[column].
    void ReadRowInto(sqlite3_stmt* stmt, std::uint32_t slot, int firstColumn, int* types = nullptr);
    // As ReadRowInto into a new row of this identity; returns its slot.
    std::uint32_t AppendRow(sqlite3_stmt* stmt, std::int64_t identity, int firstColumn, int* types = nullptr);
    // Binds one value to parameter `index` (1-based).
    void BindValue(sqlite3_stmt* stmt, int index, const TVariant& v, bool blob);
    // Identity of the key values of a store slot (interned, stable for the
    // dataset's lifetime).
    std::int64_t KeyIdentity(std::uint32_t slot, const std::vector<int>& keyColumns);
    // After a read: every row read is shown, in the order read, and the
    // field types follow what the rows hold.
    void ShowRowsRead();
    // Raises ESQLiteError "<dataset>: <what>: <SQLite's message> (SQLite error N)".
    [[noreturn]] void SQLiteError(const std::string& what, int rc) const;
    static void Finalize(sqlite3_stmt*& stmt) noexcept;
    // Column type from a declared SQL type, by SQLite's affinity rules.
    static TFieldType TypeOfDeclared(const char* declared);
    // A column with a declared type takes the fields that can hold what that
    // type stores (the table in the README); one without takes any field.
    bool FieldFitsColumn(const TField& field, const TFieldDef& column) const override;
    void InternalBeginReadBatch() override;
    void InternalEndReadBatch() noexcept override;
    bool CanDeferMasterRead() const override { return true; }

private:
    TGuard<TSQLiteConnection> FBatchConnection;  // the connection holding this dataset's batch
};

class TSQLiteTable : public TMasterDetailBase<TSQLiteDataSet> {
    VCL_DECLARE_CLASS(TSQLiteTable)
public:
    explicit TSQLiteTable(TComponent* owner);
    ~TSQLiteTable() override;

    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& name);  // raises while open
    // `;`-separated columns the rows are ordered by (default: the rowid).
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const std::string& names);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // MasterSource, MasterFields, DetailFields: TMasterDetailBase.

    bool CanModify() const override;
    // How many times the rows have been read with the one prepared statement
    // of this opening (for tests and benchmarks).
    std::int64_t ReadCount() const {
        CatchUp();
        return FReadCount;
    }

    // Serving a detail from one read (on by default). While the connection
    // holds a read batch, a detail table that has read its rows for many
    // master records in a row reads the whole table once, in its own order,
    // and from then on shows each master record's rows from that read:
    // the same rows, in the same order, with the same values, as the keyed
    // query would give, since nothing can change the table until the batch
    // ends or this connection writes, and either drops that read. Key values
    // whose comparison with the column cannot be matched exactly (a text key
    // against a numeric column, a collation other than BINARY, values that
    // change a column's type) make the table go back to the keyed query
    // until the batch ends. When the table's own read batch ends the one read
    // goes and only the rows shown stay. Off: every master move runs the
    // keyed query.
    bool DetailFromOneRead() const { return FDetailFromOneRead; }
    void SetDetailFromOneRead(bool value);

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override;
    void InternalRefresh() override;
    std::uint32_t InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                 std::int64_t beforeSlot) override;
    void InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                        const std::vector<bool>& assigned) override;
    void InternalDelete(std::uint32_t slot) override;
    bool StableIdentity() const override { return FIdentity != TIdentity::Sequence; }
    void MasterChanged(bool contentChanged) override;
    // The batch is over: the whole table read for it goes, the rows shown stay.
    void InternalEndReadBatch() noexcept override;

private:
    struct TDetailIndex;
    // The rows for the master's keys from the one read, when it can serve
    // them (reading the table first once enough keyed reads have been made
    // in this read transaction); false: the keyed query must run.
    bool ServeFromDetailIndex();
    bool BuildDetailIndex(std::uint64_t snapshot, std::int64_t changes);
    void DropDetailIndex() noexcept;
    // About how many rows the table holds (the last one read's, else the
    // largest rowid).
    std::int64_t EstimateRows();
    // Keeps only the rows shown, in a store of their own; the one read goes.
    void KeepOnlyRowsShown() noexcept;
    // The steps of an opening: the column definitions, key and column list;
    // the row identity (returns whether the rows are read with their rowid);
    // the statement the rows are read with.
    void ReadColumnDefs(TSQLiteConnection& conn, const std::string& who);
    bool ChooseIdentity(TSQLiteConnection& conn, const std::string& who);
    std::string SelectSQL(bool hasRowid);
    void Read();
    std::string Quoted() const;
    // Binds the identity of `slot` from parameter `first` on; returns the
    // WHERE condition text for it.
    std::string IdentityCondition(int first) const;
    void BindIdentity(sqlite3_stmt* stmt, std::uint32_t slot, int first);
    // Reads the row that `where`+binding selects back into `slot`.
    bool Reread(std::uint32_t slot, const std::vector<TVariant>* keyValues, std::int64_t rowid);
    void Savepoint(const char* what);
    void Release();
    void RollbackSavepoint() noexcept;

    std::string FTableName;
    std::string FIndexFieldNames;
    bool FReadOnly = false;
    // State of an opening:
    sqlite3_stmt* FSelect = nullptr;  // the one statement the rows are read with
    std::string FColumnList;          // quoted columns, in store order
    std::string FIdColumn;            // rowid alias used, when the table has a rowid
    std::vector<int> FKeyColumns;     // primary key columns (store order) without a rowid
    int FRowidAlias = -1;             // the INTEGER PRIMARY KEY column, if any
    TIdentity FIdentity = TIdentity::Rowid;
    bool FView = false;
    std::int64_t FReadCount = 0;
    // Serving a detail from one read:
    bool FDetailFromOneRead = true;
    bool FMasterMove = false;  // the read under way follows a master move
    std::unique_ptr<TDetailIndex> FDetailIndex;
    std::uint64_t FKeyedReadsSnapshot = 0;  // the read transaction FKeyedReads counts in
    std::int64_t FKeyedReads = 0;
    std::uint64_t FRefusedSnapshot = 0;     // one read cannot serve in this read transaction
    std::size_t FOneReadRows = 0;           // rows of the last one read
    std::vector<std::size_t> FOneReadText;  // ... and the bytes of each column's texts
    std::int64_t FRowEstimate = -1;         // the table's size as EstimateRows found it (-1: not asked)
};

// SQL, Params, ParamByName, DataSource and KeyFields: TQueryBase. The
// parameters are SQLite's named ones: `:name`, `@name`, `$name`.
class TSQLiteQuery : public TQueryBase<TSQLiteDataSet> {
    VCL_DECLARE_CLASS(TSQLiteQuery)
public:
    explicit TSQLiteQuery(TComponent* owner);
    ~TSQLiteQuery() override;

    // Runs the SQL (one or more statements) with the parameters bound;
    // returns the number of rows changed.
    int ExecSQL();
    std::int64_t ReadCount() const {
        CatchUp();
        return FReadCount;
    }

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override;
    void InternalRefresh() override;
    std::vector<std::string> TakeSQL(const std::string& sql) override;

private:
    void Run();

    sqlite3_stmt* FSelect = nullptr;
    std::int64_t FReadCount = 0;
};

}  // namespace vcl
