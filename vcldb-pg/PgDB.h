// PgDB: datasets over PostgreSQL databases, through libpq.
//
//  - TPgConnection: one session with a server. Its settings are libpq's:
//    Host (a name, an address or a socket folder), Port, Database, User,
//    Service (a section of the service file), and ConnectionString for
//    anything else (libpq's "key=value ..." text or a postgresql:// URI); a
//    property that is set overrides the same setting in the string. There is
//    no password property, and a ConnectionString holding a password is
//    refused: libpq takes passwords from its own sources only (the password
//    file ~/.pgpass or PGPASSFILE, the PGPASSWORD environment variable, a
//    service file), so none is ever stored in a form file.
//  - TPgTable: the rows of one table or view (Connection, TableName with an
//    optional SchemaName, optional IndexFieldNames ordering, optional
//    master/detail through MasterSource + MasterFields + DetailFields).
//  - TPgQuery: the rows of one SELECT statement (SQL with named parameters
//    `:name`, sent to the server as $1, $2, ...; Params; an optional
//    DataSource from whose current record parameters of the same names take
//    their values, re-run when it moves; optional KeyFields). Open refuses
//    SQL that starts with INSERT, UPDATE, DELETE or MERGE (ExecSQL runs it);
//    a query that changes data otherwise (a data-changing WITH) is the
//    application's to avoid.
//
// Ownership: a connection borrows the datasets that use it and closes them
// when it disconnects or is destroyed; a dataset borrows its connection (a
// removal notice clears it). The server-side statements a dataset prepares
// are its own and are released when it closes.
//
// Safety: identifiers that come from properties (schema, table, column,
// ordering and key names) are matched against the catalog and always sent
// quoted; every value is bound as a parameter, never written into SQL text.
// A text value holding a zero byte is refused (PostgreSQL text cannot hold
// one; binding it would cut it short).
//
// Reading: a table ordered by its primary key (IndexFieldNames empty or
// naming exactly the key columns) reads its rows in batches: the first batch
// on open and on every master move, each further batch when the cursor
// reaches the end of the rows read, as a statement of its own that continues
// after the last key read. No transaction or server cursor stays open in
// between, so writes, other datasets and the application's transactions are
// free to run; a batch that fails (a lost connection, a timeout) raises and
// can be tried again by moving on. Last, RecordCount, Locate and a bookmark
// of a record not read yet read on as far as needed. Tables in another order,
// tables without a primary key, views and queries read all their rows on
// open and on each re-read.
//
// Identity: a table's rows are named by their primary key (the value of a
// single integer key, else a number for the key values), so bookmarks
// survive re-reads and master moves. A table without a primary key names its
// rows by their physical place (ctid), which stays while the row is not
// changed. A view, and a query without KeyFields, has no stable identity.
//
// Editing: tables with a primary key. Each post or delete is one statement
// that reads the stored row back (defaults, generated keys); inside a
// transaction of the application it runs in a savepoint, so that a refused
// write leaves the transaction usable. A refused write raises EPgError naming
// the dataset and quoting the server; the dataset stays in edit or insert
// state with its values. Tables without a primary key and views are
// read-only.
//
// Errors: every failure the server or libpq reports is an EPgError whose
// message names the dataset or connection and quotes the server's message;
// SQLState() is the server's five-character code. A connection that has been
// lost stays lost: every use raises until it is closed and opened again.
#pragma once

#include "../vcldb/Connection.h"
#include "../vcldb/DB.h"
#include "../vcldb/MasterDetail.h"
#include "../vcldb/QueryBase.h"
#include "../vcldb/SQLiteDB.h"  // kept: code that includes this header has always seen the SQLite datasets too

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace vcl {

class TPgDataSet;

// An error that the server or libpq reported. SQLState is the server's code
// ("40001" serialization failure, "57014" statement timeout, "28P01" wrong
// password, "08..." connection problems).
class EPgError : public EDatabaseError {
public:
    EPgError(const std::string& message, std::string sqlState)
        : EDatabaseError(message), FSQLState(std::move(sqlState)) {}
    const std::string& SQLState() const { return FSQLState; }

private:
    std::string FSQLState;
};

enum class TPgIsolation { tiReadCommitted, tiRepeatableRead, tiSerializable };

class TPgConnection : public TCustomConnection {
    VCL_DECLARE_CLASS(TPgConnection)
    friend class TPgDataSet;

public:
    explicit TPgConnection(TComponent* owner);
    ~TPgConnection() override;

    // Settings; each raises EDatabaseError while connected. Empty (Port 0):
    // libpq's default (its environment variables, then its built-ins).
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& v);
    int Port() const { return FPort; }
    void SetPort(int v);
    const std::string& Database() const { return FDatabase; }
    void SetDatabase(const std::string& v);
    const std::string& User() const { return FUser; }
    void SetUser(const std::string& v);
    const std::string& Service() const { return FService; }
    void SetService(const std::string& v);
    // libpq connection text or URI. Raises EDatabaseError for text libpq
    // cannot parse and for one that holds a password.
    const std::string& ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const std::string& v);
    // A read-only session: the server refuses every write, and the tables
    // of the connection cannot be edited. Raises while connected.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    // The isolation level of StartTransaction.
    TPgIsolation TransIsolation() const { return FIsolation; }
    void SetTransIsolation(TPgIsolation v) { FIsolation = v; }

    bool Connected() const override { return FHandle != nullptr; }
    // Connected, but the server has ended the session or can no longer be
    // reached (known once a statement has failed, or the socket shows it).
    bool ConnectionLost() const;

    // Runs SQL text of one or more statements without parameters.
    void ExecuteDirect(const std::string& sql);
    // Runs one statement, binding named parameters (`:name`; unknown names
    // bind null); returns the number of rows it changed.
    int Execute(const std::string& sql, const std::vector<std::pair<std::string, TVariant>>& params = {});
    void StartTransaction();
    void Commit();
    void Rollback();
    // A transaction of the application's is open (also when it has failed
    // and only a rollback is left).
    bool InTransaction() const;

    TPgDataSet* GetDataSet(int index) const;        // raises EListError
    const TClassInfo* TableClass() const override;  // TPgTable
    const TClassInfo* QueryClass() const override;  // TPgQuery
    // The server's process for this session (0 when disconnected).
    int BackendPID() const;
    // The libpq connection (nullptr when disconnected), for direct use; a
    // batch being read ahead is waited for and dropped first.
    pg_conn* Handle() const;
    // How many statements have been run through this connection.
    std::int64_t StatementCount() const { return FStatementCount; }
    // How many batches read ahead have been taken by their datasets.
    std::int64_t ReadAheadsTaken() const { return FReadAheadsTaken; }

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

    // ----- for the datasets
    // Runs one statement with parameters (text; a blob's bytes in binary)
    // and returns its result (the caller frees it with PQclear). Raises
    // EPgError "<who>: <what>: <server's message> (SQLSTATE xxxxx)".
    // `reads`: the statement only reads (a table's rows, the catalog), so a
    // batch read ahead for a dataset is kept for it; any other statement
    // drops that batch, which its dataset then reads again when it needs it.
    pg_result* Run(const std::string& sql, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                   const std::string& who, const std::string& what, bool reads = false);
    // Prepares a named statement; the name is the connection's to give.
    std::string Prepare(const std::string& sql, int paramCount, const std::string& who, const std::string& what);
    pg_result* RunPrepared(const std::string& name, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                           const std::string& who, const std::string& what, bool reads = false);
    // Reading ahead: a dataset that reads a large table batch by batch has
    // the next batch's prepared statement run on a worker thread while it
    // takes in the batch it has. The session is used by one thread at a
    // time: every other use of it waits for that statement to finish. Only
    // outside a transaction of the application's, so that a batch that
    // fails or is dropped leaves nothing behind. Returns the ticket that
    // takes the result, 0 when no read-ahead was started.
    std::uint64_t StartReadAhead(const std::string& name, const std::vector<TVariant>& params, const std::string& who,
                                 const std::string& what);
    // The result of the read-ahead of `ticket` (freed by the caller), raising
    // for a failed statement as RunPrepared does; nullptr when it has been
    // dropped meanwhile.
    pg_result* TakeReadAhead(std::uint64_t ticket, const std::string& who, const std::string& what);
    // Drops the read-ahead of `ticket`, if it is still held.
    void DropReadAhead(std::uint64_t ticket) noexcept;
    pg_result* Describe(const std::string& name, const std::string& who, const std::string& what);
    // Runs SQL text of one or more statements without parameters; the
    // result is the last statement's.
    pg_result* RunDirect(const std::string& sql, const std::string& who, const std::string& what);
    // Releases a prepared statement; errors are ignored (the session keeps
    // an unreleased one until it ends, under a name never given again).
    void Unprepare(const std::string& name) noexcept;
    [[noreturn]] void RaiseResult(pg_result* res, const std::string& who, const std::string& what) const;

protected:
    void DoConnect() override;
    void DoDisconnect(bool events) override;

private:
    struct TReadAhead;
    void CheckDisconnected(const char* what) const;
    pg_result* Check(pg_result* res, const std::string& who, const std::string& what);
    // The session for a use of it: a read-ahead under way is waited for,
    // and dropped unless the use only reads (`keep`).
    pg_conn* Session(bool keep) const noexcept;

    std::string FHost, FDatabase, FUser, FService, FConnectionString;
    int FPort = 0;
    bool FReadOnly = false;
    TPgIsolation FIsolation = TPgIsolation::tiReadCommitted;
    pg_conn* FHandle = nullptr;
    std::int64_t FStatementCount = 0;
    std::int64_t FNextStatement = 1;
    std::int64_t FReadAheadsTaken = 0;
    std::uint64_t FNextTicket = 1;
    // The one read-ahead, under way or done and not yet taken; owned.
    mutable std::unique_ptr<TReadAhead> FReadAhead;
};

// What the table and the query share: the connection and reading rows.
class TPgDataSet : public TConnectionDataSet {
    VCL_DECLARE_CLASS(TPgDataSet)
    friend class TPgConnection;

public:
    ~TPgDataSet() override;
    TPgConnection* Connection() const { return static_cast<TPgConnection*>(BaseConnection()); }
    // Raises EDatabaseError while open.
    void SetConnection(TPgConnection* connection) { SetBaseConnection(connection); }
    // Rows read so far (all of them once there are no more to read).
    std::uint32_t RowsRead() const;
    // How many statements have read rows since the dataset opened.
    std::int64_t ReadCount() const { return FReadCount; }

protected:
    explicit TPgDataSet(TComponent* owner);
    // The connection, connected; a failure to connect raises naming this
    // dataset and quoting libpq.
    TPgConnection& CheckConnection();

    enum class TIdentity { IntKey, Key, Ctid, Sequence };
    // The store's columns and the field definitions from a described
    // statement, from result column `first` on.
    void DefineColumns(pg_result* desc, int first);
    // A column of a type listed in the README takes the fields that can hold
    // its values; a column of any other type takes any field.
    bool FieldFitsColumn(const TField& field, const TFieldDef& column) const override;
    // Appends the rows of a result; with Ctid column 0 is the ctid and the
    // values start at 1. Rows whose identity is in `skip` are left out.
    // Returns how many rows the result had.
    int AppendRows(pg_result* res, TIdentity identity, const std::vector<int>& keyColumns, int first,
                   std::unordered_set<std::int64_t>* skip = nullptr);
    // Reads one result row into an existing slot (values from column `first`).
    void ReadRowInto(pg_result* res, int row, std::uint32_t slot, int first);
    // The identity of a result row, from the server's texts of its key
    // columns (store columns, values from result column `first`): the value
    // of an integer key, a number interned for other keys (stable for the
    // dataset's lifetime), the packed ctid of column 0, or the next number.
    std::int64_t IdentityOf(pg_result* res, int row, TIdentity identity, const std::vector<int>& keyColumns, int first);
    // Runs through the connection, naming this dataset in errors.
    pg_result* Run(const std::string& sql, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                   const std::string& what, bool reads = false);
    pg_result* RunPrepared(const std::string& name, const std::vector<TVariant>& params, const std::string& what,
                           bool reads = false);
    std::string Prepare(const std::string& sql, int paramCount, const std::string& what);
    void Unprepare(std::string& name) noexcept;
    std::int64_t FReadCount = 0;
};

class TPgTable : public TMasterDetailBase<TPgDataSet> {
    VCL_DECLARE_CLASS(TPgTable)
public:
    explicit TPgTable(TComponent* owner);
    ~TPgTable() override;

    // The table's name as the catalog spells it (a name that matches only
    // without letter case is taken too). Raises while open.
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& name);
    // The schema (empty: the first of the search path that has the table).
    const std::string& SchemaName() const { return FSchemaName; }
    void SetSchemaName(const std::string& name);
    // `;`-separated columns the rows are ordered by (default: the primary key).
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const std::string& names);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // MasterSource, MasterFields, DetailFields: TMasterDetailBase.

    bool CanModify() const override;
    // Whether the open table reads its rows in batches.
    bool ReadsInBatches() const { return FBatched; }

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
    bool MoreRows() const override { return FMore; }
    void FetchMore() override;
    // The planner's count of the table's rows (none for a detail).
    std::int64_t EstimatedRowCount() const override { return FEstimate; }

private:
    // The steps of an opening: the relation named (returns its kind, sets
    // `oid`); its columns (returns the primary key's); the statements the
    // rows are read with.
    char FindRelation(const std::string& shown, std::string& oid);
    std::vector<std::string> ReadColumns(const std::string& oid, const std::string& shown);
    void PrepareSelects(const std::vector<std::string>& pk, const std::vector<std::string>& order,
                        const std::string& what);
    void Read();
    // The master's key values as parameters (empty without a master filter).
    std::vector<TVariant> MasterParams() const;
    void ReadBatch(const std::string& statement, std::vector<TVariant> params);
    // Takes in a batch's rows; the next batch of a long read is read ahead.
    void TakeBatch(pg_result* res);
    // The parameters of the batch after the last row read.
    std::vector<TVariant> NextBatchParams() const;
    // WHERE text for the record's identity, parameters from `first` on, and
    // the values for it.
    std::string KeyCondition(int first) const;
    std::vector<TVariant> KeyValues(std::uint32_t slot) const;
    // A write in the application's transaction runs in a savepoint.
    bool BeginWrite();
    void EndWrite(bool savepoint);
    void UndoWrite(bool savepoint) noexcept;
    // Reads the returned row into `slot`; the identity follows the key.
    void TakeReturned(pg_result* res, std::uint32_t slot);

    std::string FTableName;
    std::string FSchemaName;
    std::string FIndexFieldNames;
    bool FReadOnly = false;
    // State of an opening:
    std::string FQualified;        // "schema"."table"
    std::string FColumnList;       // quoted columns, in store order
    std::vector<int> FKeyColumns;  // primary key columns (store order)
    TIdentity FIdentity = TIdentity::Sequence;
    bool FEditable = false;
    bool FBatched = false;
    std::string FSelect;      // prepared: all rows, or the first batch
    std::string FSelectNext;  // prepared: the batch after a key
    int FFirst = 0;           // result column of the first value
    bool FMore = false;
    std::int64_t FBatch = 0;            // rows the next batch asks for
    std::vector<std::string> FLastKey;  // key texts of the last row read
    std::uint64_t FReadAhead = 0;       // ticket of the next batch read ahead (0: none)
    std::int64_t FEstimate = 0;         // the planner's count of rows at the opening
    // Identities of rows posted while more rows were still to be read: a
    // later batch may meet them again.
    std::unordered_set<std::int64_t> FPostedAhead;
};

// SQL, Params, ParamByName, DataSource and KeyFields: TQueryBase. The
// parameters are written `:name`.
class TPgQuery : public TQueryBase<TPgDataSet> {
    VCL_DECLARE_CLASS(TPgQuery)
public:
    explicit TPgQuery(TComponent* owner);
    ~TPgQuery() override;

    // The SQL as sent to the server, the parameters written $1, $2, ...
    const std::string& ServerSQL() const { return FServerSQL; }

    // Runs the SQL with the parameters bound (SQL without parameters may hold
    // several statements); returns the number of rows changed.
    int ExecSQL();

protected:
    void InternalOpen() override;
    void InternalClose() noexcept override;
    void InternalRefresh() override;
    std::vector<std::string> TakeSQL(const std::string& sql) override;

private:
    void Run();
    // The values of $1, $2, ...
    std::vector<TVariant> Values() const;

    std::string FServerSQL;
    std::vector<std::string> FOrder;  // the parameter name of $1, $2, ...
    std::string FSelect;              // prepared
};

// SQL with `:name` parameters rewritten to $1, $2, ... (a name used twice
// gets one number; letter case ignored). Quotes ('...', E'...', "..."),
// dollar quotes, comments and `::` casts are left as they are. `names`
// receives the parameter names in order of first appearance.
std::string PgPositionalSQL(std::string_view sql, std::vector<std::string>& names);
// An identifier in double quotes (a quote inside doubled).
std::string PgQuoteIdent(std::string_view name);

}  // namespace vcl
