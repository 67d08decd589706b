/*
 * Connects datasets to a PostgreSQL server through libpq: the connection runs statements and turns
 * failed results into exceptions, while tables and queries load result rows into a record store
 * and list them in a view. A table opens by looking up its relation, columns and primary key, then
 * prepares its SELECTs; when its order is that of the key it reads in growing batches, each
 * starting after the last key read, otherwise everything at once. From a certain batch size on,
 * the connection fetches the next batch on a worker thread, and the table holds a ticket for it.
 * All uses of the libpq handle pass through Session, which first waits for that thread. Edits go
 * to the server as single statements, and the row it returns is written back to the store.
 */
#include "PgDB.h"

#include "Filer.h"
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

namespace {

// Type identifiers of the built-in types the store holds natively.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;
// Text types, for the fields a column takes.
constexpr Oid kChar = 18, kName = 19, kText = 25, kBpchar = 1042, kVarchar = 1043;

// The server's name of a type whose columns take only some fields; empty
// for every other type (its columns take any field).
const char* CheckedTypeName(Oid type) {
    // DefineColumns stores this name as the column's DeclaredType and FieldFitsColumn compares it
    // with the same literals, so a name changed here has to be changed there too.
    switch (type) {
        case kBool: return "bool";
        case kBytea: return "bytea";
        case kInt2: return "int2";
        case kInt4: return "int4";
        case kInt8: return "int8";
        case kOid: return "oid";
        case kFloat4: return "float4";
        case kFloat8: return "float8";
        case kNumeric: return "numeric";
        case kChar: return "char";
        case kName: return "name";
        case kText: return "text";
        case kBpchar: return "bpchar";
        case kVarchar: return "varchar";
        default: return "";
    }
}

// The first batch is small, so that a dataset (and every detail after a
// master move) shows its first rows at once; each further batch is larger,
// up to a size whose result stays a few megabytes.
constexpr std::int64_t kFirstBatch = 100;
constexpr std::int64_t kMaxBatch = 50000;
// The batches asked for are 100, 800, 6400 and then 50000 rows, since 51200 is capped. The
// read-ahead limit below works out at 50000 / 8 = 6250, so the batch of 6400 is the first that
// starts a read-ahead.
constexpr int kBatchGrowth = 8;
// From a batch of this size on, the next one is read ahead.
constexpr std::int64_t kReadAheadFrom = kMaxBatch / kBatchGrowth;

// Frees a result on scope exit.
struct TResult {
    // Assigning R directly is meant for an empty holder: a result already held would not be
    // cleared. Copying is deleted because two holders would clear the same result twice.
    PGresult* R = nullptr;
    explicit TResult(PGresult* r = nullptr) : R(r) {}
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    ~TResult() {
        if (R) PQclear(R);
    }
    // Lends the pointer without giving it up. Texts obtained from PQgetvalue stay valid only while
    // the holder lives, so they are copied before its scope ends.
    operator PGresult*() const { return R; }
};

// A libpq message on one line: line breaks and tabs become single blanks.
std::string OneLine(const char* text) {
    // A null text gives an empty string.
    std::string out;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // The blank is only noted here and written before the next visible character, so
            // blanks at the start and end vanish: "ERROR:  no table\n" becomes "ERROR: no table".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The server's message of a failed result: the primary text with its
// detail; libpq's own text when the server sent none. That text is taken
// from the connection where it has one: when the session ends, the result
// holds only libpq's words, the connection also what the server said last
// (the reason of a shutdown).
std::string MessageOf(const PGresult* res, const PGconn* conn) {
    // Either argument may be null, and the text returned is never empty. A server error with a
    // detail reads "primary: detail".
    std::string msg;
    if (res) {
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) {
            msg = primary;
            if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL); detail && *detail)
                msg += ": " + std::string(detail);
        } else {
            if (conn) msg = OneLine(PQerrorMessage(conn));
            if (msg.empty()) msg = OneLine(PQresultErrorMessage(res));
        }
    }
    if (msg.empty() && conn) msg = OneLine(PQerrorMessage(conn));
    if (msg.empty()) msg = "unknown error";
    return msg;
}

// The server's own code comes first. Without one, a missing or broken connection gives the
// connection failure code; a failure inside libpq on a good connection gives an empty text, which
// RaiseResult may still fill in after looking at the socket.
std::string SQLStateOf(const PGresult* res, const PGconn* conn) {
    if (res)
        if (const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE); s && *s) return s;
    if (!conn || PQstatus(conn) == CONNECTION_BAD) return "08006";  // connection failure
    return "";
}

std::string FloatText(double v) {
    // to_chars writes the shortest text that reads back as the same double and ignores the locale,
    // so 0.1 is sent as 0.1 and never with a decimal comma.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Parameter values as libpq takes them: text, except a blob's bytes, which
// go in binary (bytea's binary form is the bytes themselves).
struct TBinding {
    // Values points into the strings of Text, so the object has to outlive the libpq call that
    // uses it, and a copy would still point into the original's strings.
    std::vector<std::string> Text;
    std::vector<const char*> Values;
    std::vector<int> Lengths;
    std::vector<int> Formats;

    TBinding(const std::vector<TVariant>& params, const std::vector<bool>& blob, const std::string& who,
             const std::string& what) {
        const std::size_t n = params.size();
        // Sized once before the loop: growing the vector later would move the strings and break
        // the pointers already taken.
        Text.resize(n);
        Values.assign(n, nullptr);
        Lengths.assign(n, 0);
        Formats.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const TVariant& v = params[i];
            switch (v.index()) {
                // A null variant leaves its entry in Values as nullptr, which libpq sends as SQL
                // NULL.
                case 0: continue;
                case 1: Text[i] = std::to_string(std::get<std::int64_t>(v)); break;
                case 2: Text[i] = FloatText(std::get<double>(v)); break;
                case 3: Text[i] = std::get<bool>(v) ? "true" : "false"; break;
                default: {
                    Text[i] = std::get<std::string>(v);
                    // The flag list may be shorter than the parameters, even empty; positions
                    // beyond its end count as text.
                    if (i < blob.size() && blob[i]) {
                        Formats[i] = 1;
                    } else if (Text[i].find('\0') != std::string::npos) {
                        // libpq reads a text parameter up to its first zero byte and ignores the
                        // length given, so the value would arrive cut short without an error.
                        throw EDatabaseError(who + ": " + what + ": the value of parameter $" + std::to_string(i + 1) +
                                             " holds a zero byte, which PostgreSQL text cannot hold");
                    }
                }
            }
            Values[i] = Text[i].c_str();
            Lengths[i] = static_cast<int>(Text[i].size());
        }
    }
    int Count() const { return static_cast<int>(Values.size()); }
};

TFieldType TypeOf(Oid type, int typmod) {
    switch (type) {
        case kBool: return TFieldType::ftBoolean;
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid: return TFieldType::ftInteger;
        case kFloat4:
        case kFloat8: return TFieldType::ftFloat;
        case kNumeric: {
            // Exact as a double only up to 15 digits; wider (or unbounded)
            // numbers keep the server's exact text.
            if (typmod < 4) return TFieldType::ftString;
            // The modifier holds precision and scale as (precision << 16 | scale) + 4. For
            // numeric(10,2) it is 655366; less 4 and shifted by 16 gives 10, so the column becomes
            // a float. numeric(20,0) gives 20 and stays text, as does plain numeric, whose
            // modifier of -1 is below 4.
            const int precision = ((typmod - 4) >> 16) & 0xffff;
            return precision <= 15 ? TFieldType::ftFloat : TFieldType::ftString;
        }
        case kBytea: return TFieldType::ftBlob;
        default: return TFieldType::ftString;
    }
}

// Bytes from 0x80 up count as name characters, so names with UTF-8 letters stay whole. The casts
// keep isalnum from being given a negative number.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Returns -1 for anything that is not a hex digit; ByteaBytes ends its loop on that.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of bytea's text form ("\x" hex, or the older escape form).
std::string ByteaBytes(const char* text, int length) {
    if (length >= 2 && text[0] == '\\' && text[1] == 'x') {
        std::string out;
        out.reserve(static_cast<std::size_t>(length - 2) / 2);
        // Two digits make a byte: the text \x4142 gives "AB". A character that is no hex digit
        // ends the loop and keeps the bytes decoded so far.
        for (int i = 2; i + 1 < length; i += 2) {
            const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) break;
            out += static_cast<char>(hi * 16 + lo);
        }
        return out;
    }
    std::size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
    // PQunescapeBytea returns null when it cannot produce the bytes; the text is then kept as it
    // came.
    if (!raw) return std::string(text, static_cast<std::size_t>(length));
    std::string out(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
    return out;
}

// "(block,offset)" packed into one number.
std::int64_t CtidNumber(const char* text) {
    // The offset takes the low 16 bits and the block the bits above, so "(3,7)" gives 3 * 65536 +
    // 7 = 196615. Two places in one table therefore never share a number.
    std::uint64_t block = 0, offset = 0;
    const char* p = text;
    if (*p == '(') ++p;
    auto r = std::from_chars(p, p + std::strlen(p), block);
    p = r.ptr;
    if (*p == ',') ++p;
    std::from_chars(p, p + std::strlen(p), offset);
    return static_cast<std::int64_t>((block << 16) | (offset & 0xffff));
}

// The leading keyword of SQL text, after blanks, comments and parentheses.
std::string LeadingWord(std::string_view sql) {
    std::size_t i = 0;
    const std::size_t n = sql.size();
    for (;;) {
        while (i < n && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
        if (i + 1 < n && sql[i] == '-' && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
            auto end = sql.find("*/", i + 2);
            // A comment that is never closed uses up the rest of the text.
            i = end == std::string_view::npos ? n : end + 2;
        } else {
            break;
        }
    }
    std::size_t start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    return UpperCase(sql.substr(start, i - start));
}

} // namespace

std::string PgQuoteIdent(std::string_view name) { return QuoteIdentifier(name); }

// Turns :name into $n in one pass. Quoted texts, comments and dollar quotes are copied whole, so a
// colon inside them is left alone. Names that differ only in letter case share a number: "a = :Id
// AND b = :id AND c = :x" becomes "a = $1 AND b = $1 AND c = $2", with names holding Id and x. The
// position in names plus one is the placeholder's number, which callers rely on when they line up
// the values.
std::string PgPositionalSQL(std::string_view sql, std::vector<std::string>& names) {
    names.clear();
    std::string out;
    out.reserve(sql.size());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    // Copies from i up to end and moves i there, so each branch that uses it has to pass an end
    // beyond i or the loop would not advance.
    auto copyTo = [&](std::size_t end) {
        out.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        // A dollar sign after a name character belongs to the name, as in a$b$, and must not open
        // a dollar quote.
        const bool afterName = i > 0 && IsNameChar(sql[i - 1]);
        // The E before the quote switches escapes on only if it stands alone; when a name
        // character comes before it, the E is the end of a longer word.
        if (c == '\'') {
            // E'...' strings take backslash escapes.
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && IsNameChar(sql[i - 2]));
            std::size_t j = i + 1;
            while (j < n) {
                if (escapes && sql[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (sql[j] == '\'') {
                    // A doubled quote is a quote inside the string, so 'it''s' is one string and
                    // not two.
                    if (j + 1 < n && sql[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            // Steps of two can carry j past the end when the string is not closed, hence the min.
            copyTo(std::min(j, n));
        } else if (c == '"') {
            // Quoted identifiers get the same treatment, so a column called "a:b" keeps its colon.
            std::size_t j = i + 1;
            while (j < n) {
                if (sql[j] == '"') {
                    if (j + 1 < n && sql[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            copyTo(std::min(j, n));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The line break is not part of the comment copied here; the next turn of the loop
            // copies it.
            std::size_t j = sql.find('\n', i);
            copyTo(j == std::string_view::npos ? n : j);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // Block comments nest.
            int depth = 0;
            std::size_t j = i;
            while (j < n) {
                if (j + 1 < n && sql[j] == '/' && sql[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else if (j + 1 < n && sql[j] == '*' && sql[j + 1] == '/') {
                    j += 2;
                    if (--depth == 0) break;
                } else {
                    ++j;
                }
            }
            copyTo(std::min(j, n));
        } else if (c == '$' && !afterName) {
            // A dollar quote $tag$ ... $tag$ (not a positional $1).
            std::size_t j = i + 1;
            // A dollar sign with a digit is a placeholder already written by the caller. Only the
            // sign is copied here; the digits follow as ordinary characters.
            if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                copyTo(i + 1);
                continue;
            }
            while (j < n && IsNameChar(sql[j])) ++j;
            if (j < n && sql[j] == '$') {
                // The tag includes both dollar signs, so $$ is the shortest one, and the quote
                // ends at the next identical tag. $f$ ... $$ ... $f$ is therefore copied as one
                // piece.
                const std::string_view tag = sql.substr(i, j - i + 1);
                const std::size_t close = sql.find(tag, j + 1);
                copyTo(close == std::string_view::npos ? n : close + tag.size());
            } else {
                copyTo(i + 1);
            }
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            // Both colons are taken together. Copying one would leave ":int" of "x::int" looking
            // like a parameter on the next turn.
            copyTo(i + 2);  // a cast
        } else if (c == ':' && i + 1 < n && (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_' ||
                                             static_cast<unsigned char>(sql[i + 1]) >= 0x80)) {
            // A name cannot begin with a digit, which is why "a[1:2]" and "12:30" reach the plain
            // copy below instead.
            std::size_t j = i + 1;
            while (j < n && IsNameChar(sql[j])) ++j;
            std::string name(sql.substr(i + 1, j - i - 1));
            std::size_t k = 0;
            while (k < names.size() && !SameText(names[k], name)) ++k;
            if (k == names.size()) names.push_back(name);
            out += '$' + std::to_string(k + 1);
            i = j;
        } else {
            copyTo(i + 1);
        }
    }
    return out;
}

// ========================================================= TPgConnection ===

TPgConnection::TPgConnection(TComponent* owner) : TCustomConnection(owner) {}

// A batch read ahead: the prepared statement runs on its own thread; the
// binding holds the parameter texts while it runs.
struct TPgConnection::TReadAhead {
    // Ties this batch to the table that asked for it. TakeReadAhead and DropReadAhead treat 0 as
    // no ticket, and StartReadAhead returns 0 when it starts nothing.
    std::uint64_t Ticket = 0;
    std::string Name;
    std::optional<TBinding> Binding;
    // Written by the worker thread; other code may read it only after Finish, whose join makes the
    // write visible.
    PGresult* Result = nullptr;
    std::thread Worker;

    TReadAhead() = default;
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead() {
        // The join has to come first: the worker still uses Name and Binding and may yet set
        // Result, and destroying a thread that is still joinable ends the program.
        Finish();
        if (Result) PQclear(Result);
    }
    void Finish() noexcept {
        // May be called repeatedly, as a joined thread is no longer joinable.
        if (Worker.joinable()) Worker.join();
    }
};

TPgConnection::~TPgConnection() {
    // Closes the datasets, waits for a worker and ends the session, all without events.
    DoDisconnect(false);
    FReadAhead.reset();
}

// With keep, the finished batch can still be collected by its ticket. Without it the batch is
// gone, and TakeReadAhead answers its ticket with null so that the table reads the rows again.
// This method is const yet may change FReadAhead, so even a plain query of the connection's state
// can block until a running batch has arrived.
PGconn* TPgConnection::Session(bool keep) const noexcept {
    if (FReadAhead) {
        FReadAhead->Finish();
        if (!keep) FReadAhead.reset();
    }
    return FHandle;
}

PGconn* TPgConnection::Handle() const { return Session(false); }

std::uint64_t TPgConnection::StartReadAhead(const std::string& name, const std::vector<TVariant>& params,
                                            const std::string& who, const std::string& what) {
    PGconn* conn = Session(false);  // one at a time: an earlier one is dropped
    // Starts only when no transaction is open. Inside one, an error in a batch nobody has asked
    // for yet would make the whole transaction fail.
    if (!conn || PQtransactionStatus(conn) != PQTRANS_IDLE) return 0;
    auto ahead = std::make_unique<TReadAhead>();
    ahead->Ticket = FNextTicket++;
    ahead->Name = name;
    // Built on the calling thread, so a value the binding refuses raises here; an exception
    // leaving the worker's function would end the program.
    ahead->Binding.emplace(params, std::vector<bool>{}, who, what);
    // The plain pointer stays valid after the move below, since moving the unique_ptr does not
    // move the object it owns.
    TReadAhead* a = ahead.get();
    try {
        a->Worker = std::thread([conn, a] {
            a->Result = PQexecPrepared(conn, a->Name.c_str(), a->Binding->Count(), a->Binding->Values.data(),
                                       a->Binding->Lengths.data(), a->Binding->Formats.data(), 0);
        });
    } catch (const std::system_error&) {
        return 0;  // no thread to be had: the batch is read when it is asked for
    }
    // Counted and stored only once the thread runs. From here until Finish the handle belongs to
    // the worker.
    ++FStatementCount;
    FReadAhead = std::move(ahead);
    return a->Ticket;
}

PGresult* TPgConnection::TakeReadAhead(std::uint64_t ticket, const std::string& who, const std::string& what) {
    // Null means that there is no such batch, because it was never started or has been dropped,
    // and the caller reads the rows itself. A batch that failed does not give null: Check raises
    // its error.
    if (!ticket || !FReadAhead || FReadAhead->Ticket != ticket) return nullptr;
    FReadAhead->Finish();
    // Takes the result out before the reset, whose destructor would clear it. The reset comes
    // before Check so that no spent batch is left behind when Check raises.
    PGresult* res = std::exchange(FReadAhead->Result, nullptr);
    FReadAhead.reset();
    ++FReadAheadsTaken;
    return Check(res, who, what);
}

// Touches only the batch that carries this ticket, so one table cannot drop another's. Dropping
// waits for a running statement, because the destructor joins the worker.
void TPgConnection::DropReadAhead(std::uint64_t ticket) noexcept {
    if (ticket && FReadAhead && FReadAhead->Ticket == ticket) FReadAhead.reset();
}

// Settings are read in DoConnect alone, so a change during a session would have no effect on it;
// raising makes that plain.
void TPgConnection::CheckDisconnected(const char* what) const {
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change " + what + " while connected");
}

// The equality test comes before the check, so setting the same host again is allowed during a
// session.
void TPgConnection::SetHost(const std::string& v) {
    if (v == FHost) return;
    CheckDisconnected("Host");
    FHost = v;
}
void TPgConnection::SetPort(int v) {
    if (v == FPort) return;
    CheckDisconnected("Port");
    // The range is tested after the connected state, so an open session reports that reason first.
    if (v < 0 || v > 65535) throw EDatabaseError(DisplayName() + ": Port " + std::to_string(v) + " is out of range");
    FPort = v;
}
void TPgConnection::SetDatabase(const std::string& v) {
    if (v == FDatabase) return;
    CheckDisconnected("Database");
    FDatabase = v;
}
void TPgConnection::SetUser(const std::string& v) {
    if (v == FUser) return;
    CheckDisconnected("User");
    FUser = v;
}
void TPgConnection::SetService(const std::string& v) {
    if (v == FService) return;
    CheckDisconnected("Service");
    FService = v;
}

// The flag is sent to the server once, when DoConnect opens the session, which is why it cannot
// change during one. TPgTable::CanModify reads it as well.
void TPgConnection::SetReadOnly(bool v) {
    if (v == FReadOnly) return;
    CheckDisconnected("ReadOnly");
    FReadOnly = v;
}

void TPgConnection::SetConnectionString(const std::string& v) {
    if (v == FConnectionString) return;
    CheckDisconnected("ConnectionString");
    if (!IsBlankText(v)) {
        char* err = nullptr;
        // Understands both forms libpq knows, key=value pairs and a URI. On failure it returns
        // null and may set err, which the caller has to free; a null err means that memory ran
        // out.
        PQconninfoOption* opts = PQconninfoParse(v.c_str(), &err);
        if (!opts) {
            std::string msg = err ? OneLine(err) : "out of memory";
            if (err) PQfreemem(err);
            throw EDatabaseError(DisplayName() + ": ConnectionString: " + msg);
        }
        bool password = false;
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
        PQconninfoFree(opts);
        if (password)
            throw EDatabaseError(DisplayName() +
                                 ": ConnectionString must not hold a password: libpq reads it from the password "
                                 "file (~/.pgpass), the PGPASSWORD environment variable or a service file");
    }
    FConnectionString = v;
}

bool TPgConnection::ConnectionLost() const {
    // Waits for the worker first, since PQstatus and PQsocket must not be called while it uses the
    // connection.
    Session(true);
    if (!FHandle) return false;
    if (PQstatus(FHandle) == CONNECTION_BAD) return true;
    // libpq may still call the session good after the server has hung up:
    // a statement that could not be sent fails before libpq reads the end of
    // the connection. The socket tells.
    const int fd = PQsocket(FHandle);
    if (fd < 0) return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // poll gives 1 when the one descriptor has something to report and 0 when the socket is quiet.
    // A hang-up flag in the answer then marks the loss even if libpq still reports CONNECTION_OK.
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void TPgConnection::DoConnect() {
    if (HasState(csDestroying)) throw EDatabaseError(DisplayName() + ": cannot connect while being destroyed");
    // An exception from the handler leaves before anything is opened.
    if (BeforeConnect) BeforeConnect(this);
    if (Connected()) return;
    std::vector<const char*> keys, values;
    std::deque<std::string> held;  // the texts the pointers point into
    auto add = [&](const char* key, std::string value) {
        // Empty settings are left out, so libpq falls back on its environment variables and
        // defaults for them.
        if (value.empty()) return;
        keys.push_back(key);
        values.push_back(held.emplace_back(std::move(value)).c_str());
    };
    // The connection text comes first, so that the properties set override it.
    const bool expand = !IsBlankText(FConnectionString);
    if (expand) add("dbname", FConnectionString);
    const std::string port = FPort > 0 ? std::to_string(FPort) : std::string();
    add("host", FHost);
    add("port", port);
    add("dbname", FDatabase);
    add("user", FUser);
    add("service", FService);
    add("client_encoding", "UTF8");
    add("fallback_application_name", "vesker");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The keyword order matters: for a keyword given twice, the later entry wins.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0);
    if (!conn) throw EPgError(DisplayName() + ": cannot connect to the server: out of memory", "08001");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string msg = OneLine(PQerrorMessage(conn));
        PQfinish(conn);
        throw EPgError(DisplayName() + ": cannot connect to the server: " + msg, "08001");
    }
    // Notices (a cascade, a skipped drop) are not errors: nothing to print.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (FReadOnly) {
        // Applies to every transaction of the session from here on, including the implicit one
        // around a single statement.
        PGresult* res = PQexec(conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            std::string msg = MessageOf(res, conn), state = SQLStateOf(res, conn);
            PQclear(res);
            PQfinish(conn);
            throw EPgError(DisplayName() + ": cannot make the session read-only: " + msg, state);
        }
        PQclear(res);
    }
    // Until this point errors close conn directly, since DoDisconnect works on FHandle and would
    // not see it.
    FHandle = conn;
    if (AfterConnect) AfterConnect(this);
}

void TPgConnection::DoDisconnect(bool events) {
    if (!FHandle) return;
    if (events && BeforeDisconnect) BeforeDisconnect(this);
    // Tables drop their read-ahead and release their statements here, which needs the handle still
    // open.
    CloseDataSets(events);
    Session(false);
    // Ending the session rolls back a transaction left open.
    PQfinish(FHandle);
    FHandle = nullptr;
    if (events && AfterDisconnect) AfterDisconnect(this);
}

// Ends in a throw on every path. The text has the form "who: what: message (SQLSTATE code)", the
// last part only when a code is known; the exception also carries the code on its own.
void TPgConnection::RaiseResult(PGresult* res, const std::string& who, const std::string& what) const {
    std::string msg = MessageOf(res, FHandle);
    std::string state = SQLStateOf(res, FHandle);
    if (res) PQclear(res);
    // Asked after the message has been saved. A loss seen only at the socket has no code yet, so
    // the connection failure code is filled in.
    if (ConnectionLost()) {
        if (state.empty()) state = "08006";  // connection failure
        msg += " (the connection to the server is lost: close and open the connection again)";
    }
    throw EPgError(who + ": " + what + ": " + msg + (state.empty() ? "" : " (SQLSTATE " + state + ")"), state);
}

// Callers may use a returned result without looking at its status again, but they own it and have
// to clear it.
PGresult* TPgConnection::Check(PGresult* res, const std::string& who, const std::string& what) {
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return res;
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
        // COPY with the client's side of the data has no place here: end it
        // so that the session can go on.
        PQclear(res);
        // The direction decides who has to end the copy. Skipping this would leave the session in
        // copy mode, and the next statement would fail.
        if (st == PGRES_COPY_OUT) {
            char* buf = nullptr;
            while (PQgetCopyData(FHandle, &buf, 0) > 0) PQfreemem(buf);
        } else {
            PQputCopyEnd(FHandle, "COPY with the client's data is not supported");
        }
        while (PGresult* rest = PQgetResult(FHandle)) PQclear(rest);
        throw EPgError(who + ": " + what + ": COPY FROM STDIN and COPY TO STDOUT are not supported here", "0A000");
    }
    RaiseResult(res, who, what);
}

PGresult* TPgConnection::Run(const std::string& sql, const std::vector<TVariant>& params,
                             const std::vector<bool>& blob, const std::string& who, const std::string& what,
                             bool reads) {
    CheckConnected();
    TBinding b(params, blob, who, what);
    ++FStatementCount;
    // The last argument of 0 asks for results as text, which is the form ReadRowInto parses.
    return Check(PQexecParams(Session(reads), sql.c_str(), b.Count(), nullptr, b.Values.data(), b.Lengths.data(),
                              b.Formats.data(), 0),
                 who, what);
}

std::string TPgConnection::Prepare(const std::string& sql, int paramCount, const std::string& who,
                                   const std::string& what) {
    CheckConnected();
    std::string name = "vesker_" + std::to_string(FNextStatement++);
    ++FStatementCount;
    // Preparing changes no rows, so the session is taken with keep and a waiting batch survives.
    PQclear(Check(PQprepare(Session(true), name.c_str(), sql.c_str(), paramCount, nullptr), who, what));
    return name;
}

PGresult* TPgConnection::RunPrepared(const std::string& name, const std::vector<TVariant>& params,
                                     const std::vector<bool>& blob, const std::string& who, const std::string& what,
                                     bool reads) {
    CheckConnected();
    TBinding b(params, blob, who, what);
    ++FStatementCount;
    return Check(
        PQexecPrepared(Session(reads), name.c_str(), b.Count(), b.Values.data(), b.Lengths.data(), b.Formats.data(), 0), who,
        what);
}

// Fetches names and types of the result columns without running the statement.
PGresult* TPgConnection::Describe(const std::string& name, const std::string& who, const std::string& what) {
    CheckConnected();
    return Check(PQdescribePrepared(Session(true), name.c_str()), who, what);
}

void TPgConnection::Unprepare(const std::string& name) noexcept {
    // Session(true) also waits for a worker that may be running this very statement.
    if (name.empty() || !Session(true) || PQstatus(FHandle) != CONNECTION_OK ||
        PQtransactionStatus(FHandle) == PQTRANS_INERROR)
        return;
    const std::string sql = "DEALLOCATE " + PgQuoteIdent(name);
    PQclear(PQexec(FHandle, sql.c_str()));
}

PGresult* TPgConnection::RunDirect(const std::string& sql, const std::string& who, const std::string& what) {
    CheckConnected();
    ++FStatementCount;
    // The text may do anything, so a batch read ahead is dropped before it runs.
    return Check(PQexec(Session(false), sql.c_str()), who, what);
}

void TPgConnection::ExecuteDirect(const std::string& sql) { PQclear(RunDirect(sql, DisplayName(), "cannot run the SQL")); }

int TPgConnection::Execute(const std::string& sql, const std::vector<std::pair<std::string, TVariant>>& params) {
    CheckConnected();
    std::vector<std::string> names;
    // The same rewriting as for queries, so :name works here too; names then holds one entry for
    // each placeholder.
    const std::string text = PgPositionalSQL(sql, names);
    TResult res;
    if (names.empty()) {
        res.R = RunDirect(text, DisplayName(), "cannot run the SQL");
    } else {
        std::vector<TVariant> values;
        for (const std::string& n : names) {
            TVariant v;
            for (const auto& [pn, pv] : params)
                if (SameText(pn, n)) v = pv;
            values.push_back(std::move(v));
        }
        res.R = Run(text, values, {}, DisplayName(), "cannot run the SQL");
    }
    const char* changed = PQcmdTuples(res);
    return changed && *changed ? std::atoi(changed) : 0;
}

void TPgConnection::StartTransaction() {
    CheckConnected();
    // BEGIN inside a transaction brings only a warning from PostgreSQL, so the nesting is refused
    // here.
    if (InTransaction()) throw EDatabaseError(DisplayName() + ": cannot start a transaction: one is already open");
    static const char* const levels[] = {"READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    PQclear(RunDirect(std::string("BEGIN ISOLATION LEVEL ") + levels[static_cast<int>(FIsolation)], DisplayName(),
                      "cannot start a transaction"));
}

void TPgConnection::Commit() {
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(DisplayName() + ": cannot commit: no transaction is open");
    // The server answers COMMIT of a failed transaction by rolling it back.
    if (PQtransactionStatus(Session(false)) == PQTRANS_INERROR) {
        PQclear(PQexec(FHandle, "ROLLBACK"));
        throw EPgError(DisplayName() + ": cannot commit: an earlier statement of the transaction failed, so it has "
                                       "been rolled back (SQLSTATE 25P02)",
                       "25P02");
    }
    TResult res(RunDirect("COMMIT", DisplayName(), "cannot commit"));
    if (const char* tag = PQcmdStatus(res); tag && std::strcmp(tag, "ROLLBACK") == 0)
        throw EPgError(DisplayName() + ": cannot commit: the server rolled the transaction back", "40000");
}

void TPgConnection::Rollback() {
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(DisplayName() + ": cannot roll back: no transaction is open");
    PQclear(RunDirect("ROLLBACK", DisplayName(), "cannot roll back"));
}

bool TPgConnection::InTransaction() const {
    if (!Session(true)) return false;
    const PGTransactionStatusType st = PQtransactionStatus(FHandle);
    // Besides an open and a failed transaction, a command still in progress counts as being in
    // one.
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
}

int TPgConnection::BackendPID() const { return Session(true) ? PQbackendPID(FHandle) : 0; }

const TClassInfo* TPgConnection::TableClass() const { return &TPgTable::StaticClass(); }
const TClassInfo* TPgConnection::QueryClass() const { return &TPgQuery::StaticClass(); }

TPgDataSet* TPgConnection::GetDataSet(int index) const {
    return static_cast<TPgDataSet*>(TCustomConnection::GetDataSet(index));
}

// ============================================================ TPgDataSet ===

TPgDataSet::TPgDataSet(TComponent* owner) : TConnectionDataSet(owner) {}

// The derived classes call this in their own destructors as well: by the time this one runs,
// virtual calls no longer reach their overrides.
TPgDataSet::~TPgDataSet() { CloseForDestruction(); }

std::uint32_t TPgDataSet::RowsRead() const { return Store().RowCount(); }

// Raises unless the dataset has a connection in working order. A server error is raised again with
// the dataset's name in front and its SQLSTATE kept, so callers can still test the code.
TPgConnection& TPgDataSet::CheckConnection() {
    if (!Connection()) DatabaseError("cannot open: no Connection");
    try {
        Connection()->CheckConnected();
    } catch (const EPgError& e) {
        throw EPgError(ErrorPrefix() + "cannot open: " + e.what(), e.SQLState());
    }
    return *Connection();
}

// Adds the dataset's name for error texts and passes the call on. Connection must be set, and the
// caller has to clear the result.
pg_result* TPgDataSet::Run(const std::string& sql, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                           const std::string& what, bool reads) {
    return Connection()->Run(sql, params, blob, DisplayName(), what, reads);
}

pg_result* TPgDataSet::RunPrepared(const std::string& name, const std::vector<TVariant>& params,
                                   const std::string& what, bool reads) {
    // The empty list means that no parameter is sent as binary.
    return Connection()->RunPrepared(name, params, {}, DisplayName(), what, reads);
}

std::string TPgDataSet::Prepare(const std::string& sql, int paramCount, const std::string& what) {
    return Connection()->Prepare(sql, paramCount, DisplayName(), what);
}

// Clears the name in any case, so a second call does nothing: the connection ignores an empty
// name.
void TPgDataSet::Unprepare(std::string& name) noexcept {
    if (Connection()) Connection()->Unprepare(name);
    name.clear();
}

// Defines the fields from a described result. The parameter first skips leading columns that are
// not fields, such as the ctid; from here on field c is result column c + first, and reading rows
// relies on that.
void TPgDataSet::DefineColumns(pg_result* desc, int first) {
    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    std::vector<TFieldType> types;
    for (int i = first; i < PQnfields(desc); ++i) {
        std::string name = PQfname(desc, i);
        // "?column?" is the server's name for an expression without one. It is replaced by the
        // position, so the third column becomes Column3.
        if (name.empty() || name == "?column?") name = "Column" + std::to_string(i - first + 1);
        std::string unique = name;
        // Field names have to be unique: two columns called id become id and id_1, and a third
        // becomes id_2.
        for (int k = 1; defs.IndexOf(unique) >= 0; ++k) unique = name + "_" + std::to_string(k);
        const TFieldType t = TypeOf(PQftype(desc, i), PQfmod(desc, i));
        defs.Add(unique, t, CheckedTypeName(PQftype(desc, i)));
        types.push_back(t);
    }
    // The store gets the same types in the same order, so that a field's index is also its column
    // in the store.
    Store().Reset(types, false);
}

// Tests whether a field of this type may stand on the column. Text fits all of them; after that
// each group has its own rule, for example a bool column takes Boolean and Integer fields, and the
// float columns take Float alone. The names tested are those from CheckedTypeName, where an empty
// one stands for a type without restrictions.
bool TPgDataSet::FieldFitsColumn(const TField& field, const TFieldDef& column) const {
    const std::string& t = column.DeclaredType;
    const TFieldType f = field.DataType();
    if (t.empty() || f == TFieldType::ftString) return true;  // every value has a text
    if (t == "bool") return f == TFieldType::ftBoolean || f == TFieldType::ftInteger;
    if (t == "bytea" || t == "text" || t == "varchar" || t == "bpchar" || t == "char" || t == "name")
        return f == TFieldType::ftBlob;
    if (t == "float4" || t == "float8") return f == TFieldType::ftFloat;
    return f != TFieldType::ftBlob;  // the integers and numeric
}

// Parses the text values of one result row into an existing slot, overwriting every column, so it
// serves both new rows and rows the server returned after an edit.
void TPgDataSet::ReadRowInto(pg_result* res, int row, std::uint32_t slot, int first) {
    TRecordStore& st = Store();
    const int n = st.ColumnCount();
    for (int c = 0; c < n; ++c) {
        const int i = c + first;
        if (PQgetisnull(res, row, i)) {
            st.SetNull(slot, c);
            continue;
        }
        const char* v = PQgetvalue(res, row, i);
        const int len = PQgetlength(res, row, i);
        switch (st.ColumnType(c)) {
            case TFieldType::ftInteger: {
                std::int64_t x = 0;
                // Text that does not parse, or a number too large for the type, becomes null
                // instead of raising.
                if (std::from_chars(v, v + len, x).ec == std::errc()) st.SetInt(slot, c, x);
                else st.SetNull(slot, c);
                break;
            }
            case TFieldType::ftFloat: {
                double x = 0;
                const char* p = v;
                if (len > 0 && *p == '+') ++p;  // not taken by from_chars
                if (std::from_chars(p, v + len, x).ec == std::errc()) st.SetFloat(slot, c, x);
                else st.SetNull(slot, c);
                break;
            }
            // The server writes booleans as t and f.
            case TFieldType::ftBoolean: st.SetBool(slot, c, len > 0 && v[0] == 't'); break;
            case TFieldType::ftBlob: st.SetText(slot, c, ByteaBytes(v, len)); break;
            default: st.SetText(slot, c, std::string_view(v, static_cast<std::size_t>(len))); break;
        }
    }
}

// Gives the number by which the store knows a row. A single integer key is its own number, a ctid
// is packed by CtidNumber, a sequence number is simply the next one, and other keys are interned
// as bytes.
std::int64_t TPgDataSet::IdentityOf(pg_result* res, int row, TIdentity identity, const std::vector<int>& keyColumns,
                                    int first) {
    switch (identity) {
        case TIdentity::IntKey: {
            const char* v = PQgetvalue(res, row, keyColumns[0] + first);
            std::int64_t x = 0;
            std::from_chars(v, v + PQgetlength(res, row, keyColumns[0] + first), x);
            return x;
        }
        // Reads result column 0, where InternalOpen puts the ctid when it chooses this identity.
        case TIdentity::Ctid: return CtidNumber(PQgetvalue(res, row, 0));
        case TIdentity::Sequence: return NextSequence();
        case TIdentity::Key: break;
    }
    std::string key;
    for (int c : keyColumns) {
        const int i = c + first;
        if (PQgetisnull(res, row, i)) {
            // A null gets its own mark, which keeps it apart from an empty text, written as V with
            // length 0.
            key += 'N';
            continue;
        }
        const auto len = static_cast<std::uint32_t>(PQgetlength(res, row, i));
        // The length in front keeps the columns apart: without it the keys ("ab", "c") and ("a",
        // "bc") would give the same bytes.
        key += 'V';
        key.append(reinterpret_cast<const char*>(&len), sizeof len);
        key.append(PQgetvalue(res, row, i), len);
    }
    return InternKey(std::move(key));
}

// Adds the rows to the store and, in the same order, to the view. Returns the number of rows in
// the result, including those skipped.
int TPgDataSet::AppendRows(pg_result* res, TIdentity identity, const std::vector<int>& keyColumns, int first,
                           std::unordered_set<std::int64_t>* skip) {
    TRecordStore& st = Store();
    std::vector<std::uint32_t>& view = View();
    const int rows = PQntuples(res);
    st.Reserve(st.RowCount() + static_cast<std::size_t>(rows));
    view.reserve(view.size() + static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const std::int64_t id = IdentityOf(res, r, identity, keyColumns, first);
        // Rows posted by this table before their batch arrived are left out. The identity is
        // erased as soon as it is met, because reading in key order brings a row once.
        if (skip && skip->erase(id)) continue;  // already among the rows
        const std::uint32_t slot = st.AddRow(id);
        ReadRowInto(res, r, slot, first);
        view.push_back(slot);
    }
    ViewChanged();
    return rows;
}

// ============================================================== TPgTable ===

TPgTable::TPgTable(TComponent* owner) : TMasterDetailBase(owner) {}

// Closes here, while virtual calls still reach this class's InternalClose.
TPgTable::~TPgTable() { CloseForDestruction(); }

void TPgTable::SetTableName(const std::string& name) {
    if (name == FTableName) return;
    // The prepared statements hold the table's name, so it can change only while the table is
    // closed.
    CheckInactive("change TableName");
    FTableName = name;
}

void TPgTable::SetSchemaName(const std::string& name) {
    if (name == FSchemaName) return;
    CheckInactive("change SchemaName");
    FSchemaName = name;
}

void TPgTable::SetIndexFieldNames(const std::string& names) {
    if (names == FIndexFieldNames) return;
    FIndexFieldNames = names;
    if (Active()) {
        // A new order needs new statements: read the table again.
        Close();
        Open();
    }
}

// A closed table answers from its own setting and the connection's; an open one also needs
// FEditable, which InternalOpen grants to tables with a primary key.
bool TPgTable::CanModify() const {
    return !FReadOnly && (!Active() || FEditable) && !(Connection() && Connection()->ReadOnly());
}

// Finds the relation, its columns and its primary key, decides how rows are identified and whether
// they are read in batches, prepares the SELECTs, defines the fields from their description and
// reads the first rows. FQualified, FColumnList, FFirst and FKeyColumns, set along the way, are
// what reading and editing rely on later.
void TPgTable::InternalOpen() {
    TPgConnection& conn = CheckConnection();
    if (FTableName.empty()) DatabaseError("cannot open: TableName is empty");
    const std::string shown = FSchemaName.empty() ? FTableName : FSchemaName + "." + FTableName;

    // The relation: its exact name first, else the one name that matches
    // without letter case.
    std::string oid, schema, relname;
    char kind = 0;
    {
        // The columns come back as oid, schema, name, kind, exact match and row estimate; the code
        // below addresses them by number. An empty schema limits the search to tables visible in
        // the search path.
        TResult res(Run("SELECT c.oid, n.nspname, c.relname, c.relkind, c.relname = $1 AND n.nspname = "
                        "CASE WHEN $2 = '' THEN n.nspname ELSE $2 END, c.reltuples::bigint "
                        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                        "WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') AND lower(c.relname) = lower($1) "
                        "AND CASE WHEN $2 = '' THEN pg_catalog.pg_table_is_visible(c.oid) "
                        "ELSE lower(n.nspname) = lower($2) END",
                        {FTableName, FSchemaName}, {}, "cannot look up table '" + shown + "'", true));
        // With tables Orders and orders, asking for "orders" picks the exact one, while "ORDERS"
        // matches both inexactly and is refused. A single inexact match is accepted.
        int pick = -1, exact = 0;
        for (int r = 0; r < PQntuples(res); ++r)
            if (PQgetvalue(res, r, 4)[0] == 't') {
                pick = r;
                ++exact;
            }
        if (exact == 0 && PQntuples(res) == 1) pick = 0;
        if (exact > 1 || (exact == 0 && PQntuples(res) > 1))
            DatabaseError("cannot open table '" + shown + "': several tables match the name; give its exact spelling");
        if (pick < 0)
            DatabaseError("cannot open table '" + shown + "': there is no such table or view" +
                          (FSchemaName.empty() ? " in the search path" : ""));
        oid = PQgetvalue(res, pick, 0);
        schema = PQgetvalue(res, pick, 1);
        relname = PQgetvalue(res, pick, 2);
        kind = PQgetvalue(res, pick, 3)[0];
        // The planner's row count (-1 or 0 before the first ANALYZE).
        std::int64_t estimate = 0;
        const char* text = PQgetvalue(res, pick, 5);
        std::from_chars(text, text + std::strlen(text), estimate);
        // Under a master filter the count of the whole table says nothing about the rows to come,
        // so it is set to 0.
        FEstimate = HasMasterFilter() ? 0 : std::max<std::int64_t>(estimate, 0);
    }
    FQualified = PgQuoteIdent(schema) + "." + PgQuoteIdent(relname);

    std::vector<std::string> names;
    {
        // System columns have numbers below 1, and dropped columns keep an entry in the catalog;
        // both are left out.
        TResult res(Run("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = $1 AND attnum > 0 "
                        "AND NOT attisdropped ORDER BY attnum",
                        {oid}, {}, "cannot read the columns of '" + shown + "'", true));
        for (int r = 0; r < PQntuples(res); ++r) names.emplace_back(PQgetvalue(res, r, 0));
    }
    if (names.empty()) DatabaseError("cannot open table '" + shown + "': it has no columns");
    std::vector<std::string> pk;
    {
        // The ordinality keeps the columns in the order of the key, which may differ from the
        // order in the table. The batch condition and ORDER BY both depend on it.
        TResult res(Run("SELECT a.attname FROM pg_catalog.pg_index i "
                        "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                        "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                        "WHERE i.indrelid = $1 AND i.indisprimary ORDER BY k.ord",
                        {oid}, {}, "cannot read the primary key of '" + shown + "'", true));
        for (int r = 0; r < PQntuples(res); ++r) pk.emplace_back(PQgetvalue(res, r, 0));
    }

    // A provisional list, all strings: it lets the names in IndexFieldNames and the detail keys be
    // looked up. DefineColumns replaces it with the real types once the statement has been
    // described.
    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    FColumnList.clear();
    for (const std::string& n : names) {
        defs.Add(n, TFieldType::ftString);
        FColumnList += (FColumnList.empty() ? "" : ", ") + PgQuoteIdent(n);
    }
    // Rows are named by the primary key; a plain table without one by the
    // row's place; a view (and a partitioned or foreign table without a key,
    // whose places are not unique) by a sequence.
    const bool hasPlace = kind == 'r' || kind == 'm';
    FIdentity = !pk.empty() ? TIdentity::Key : hasPlace ? TIdentity::Ctid : TIdentity::Sequence;
    // Updates and deletes find their row by the primary key, so a relation without one is
    // read-only here.
    FEditable = !pk.empty() && (kind == 'r' || kind == 'p');
    // The ctid, when selected, comes before the fields and shifts them by one.
    FFirst = FIdentity == TIdentity::Ctid ? 1 : 0;

    std::vector<std::string> order;
    // Takes the spelling of the column from the definitions, so that the comparison with the key
    // below and the quoted names are exact.
    for (const std::string& n : SplitFieldNames(FIndexFieldNames)) {
        const int c = defs.IndexOf(n);
        if (c < 0) DatabaseError("IndexFieldNames: table '" + shown + "' has no column '" + n + "'");
        order.push_back(defs[c].Name);
    }
    // A batch starts after the last key read, which works only if the rows come in key order. With
    // the key (a, b), no order or the order a, b is read in batches; b, a is read in one go.
    FBatched = !pk.empty() && (order.empty() || (order.size() == pk.size() && std::equal(order.begin(), order.end(),
                                                                                        pk.begin(), [](auto& a, auto& b) {
                                                                                            return a == b;
                                                                                        })));

    // WHERE for the master's keys.
    std::string where;
    // Counts the placeholders used by the filter. The numbers after it go to the key values and
    // the limit, the order in which NextBatchParams supplies them.
    int params = 0;
    if (HasMasterFilter()) {
        for (int c : DetailKeyColumns()) {
            where += (params ? " AND " : "") + PgQuoteIdent(defs[c].Name) + " = $" + std::to_string(params + 1);
            ++params;
        }
    }
    std::string orderBy;
    auto orderOn = [&](const std::string& quoted) { orderBy += (orderBy.empty() ? " ORDER BY " : ", ") + quoted; };
    if (FBatched) {
        for (const std::string& k : pk) orderOn(PgQuoteIdent(k));
    } else {
        for (const std::string& o : order) orderOn(PgQuoteIdent(o));
        // A tie is broken by the row's identity, so that the order is stable.
        if (FIdentity == TIdentity::Key)
            for (const std::string& k : pk)
                if (std::find(order.begin(), order.end(), k) == order.end()) orderOn(PgQuoteIdent(k));
        if (FIdentity == TIdentity::Ctid) orderOn("ctid");
    }
    const std::string select =
        "SELECT " + std::string(FFirst ? "ctid, " : "") + FColumnList + " FROM " + FQualified;
    const std::string what = "cannot read table '" + shown + "'";
    if (FBatched) {
        // With one master column m and the key (a, b), the first statement is WHERE m = $1 ORDER
        // BY a, b LIMIT $2. The second has WHERE m = $1 AND (a, b) > ($2, $3) and LIMIT $4. The
        // row comparison goes column by column in the same order as ORDER BY, so no row is skipped
        // or read twice between batches.
        FSelect = Prepare(select + (where.empty() ? "" : " WHERE " + where) + orderBy + " LIMIT $" +
                              std::to_string(params + 1),
                          params + 1, what);
        std::string keys, marks;
        for (std::size_t k = 0; k < pk.size(); ++k) {
            keys += (k ? ", " : "") + PgQuoteIdent(pk[k]);
            marks += (k ? ", $" : "$") + std::to_string(params + 1 + static_cast<int>(k));
        }
        // Filter values, key values and the limit: 1 + 2 + 1 = 4 in the example above.
        const int count = params + static_cast<int>(pk.size()) + 1;
        FSelectNext = Prepare(select + " WHERE " + (where.empty() ? "" : where + " AND ") + "(" + keys + ") > (" +
                                  marks + ")" + orderBy + " LIMIT $" + std::to_string(count),
                              count, what);
    } else {
        FSelect = Prepare(select + (where.empty() ? "" : " WHERE " + where) + orderBy, params, what);
    }
    {
        // Describing gives the column types before any row is read.
        TResult desc(conn.Describe(FSelect, DisplayName(), what));
        DefineColumns(desc, FFirst);
    }
    FKeyColumns.clear();
    // Positions are those of the fields, without FFirst, which has to be added when reading from a
    // result.
    for (const std::string& k : pk) FKeyColumns.push_back(defs.IndexOf(k));
    // One integer column can serve as the row's number directly. This is decided late because the
    // column types are known only after DefineColumns.
    if (FKeyColumns.size() == 1 && Store().ColumnType(FKeyColumns[0]) == TFieldType::ftInteger)
        FIdentity = TIdentity::IntKey;
    FReadCount = 0;
    Read();
}

std::vector<TVariant> TPgTable::MasterParams() const {
    if (!HasMasterFilter()) return {};
    return MasterKeys();
}

// Starts over from the first row, for opening as well as refreshing. The old read-ahead goes
// first, since it belongs to the previous position and perhaps to another master record.
void TPgTable::Read() {
    Connection()->DropReadAhead(std::exchange(FReadAhead, 0));
    ResetRows();
    FMore = false;
    FLastKey.clear();
    FPostedAhead.clear();
    if (HasMasterFilter() && !HasMasterKeys()) return;  // no master record: no rows
    std::vector<TVariant> params = MasterParams();
    if (FBatched) {
        // Back to the small first batch, so a refresh shows its first rows as quickly as an open
        // does.
        FBatch = kFirstBatch;
        // The limit is the statement's last parameter, after the master's keys.
        params.emplace_back(FBatch);
        ReadBatch(FSelect, std::move(params));
        return;
    }
    // Without batches the whole result comes at once and FMore stays false.
    TResult res(RunPrepared(FSelect, params, "cannot read the rows", true));
    AppendRows(res, FIdentity, FKeyColumns, FFirst);
    ++FReadCount;
    ShrinkLargeStore();
}

void TPgTable::ReadBatch(const std::string& statement, std::vector<TVariant> params) {
    TResult res(RunPrepared(statement, params, "cannot read the rows", true));
    TakeBatch(res);
}

// The order has to match the placeholders of FSelectNext: master keys, last key, limit. The key
// goes back as the text the server sent, and the server converts it to the column's type.
std::vector<TVariant> TPgTable::NextBatchParams() const {
    std::vector<TVariant> params = MasterParams();
    for (const std::string& k : FLastKey) params.emplace_back(k);
    params.emplace_back(FBatch);
    return params;
}

void TPgTable::TakeBatch(pg_result* res) {
    ++FReadCount;
    const int rows = PQntuples(res);
    if (rows > 0) {
        // The last key comes from the result and not from the view, because AppendRows may skip
        // that row. An empty batch keeps the old key.
        FLastKey.clear();
        for (int c : FKeyColumns) FLastKey.emplace_back(PQgetvalue(res, rows - 1, c + FFirst));
    }
    // A batch shorter than asked is the last one. A table of exactly 100 rows fills the first
    // batch, so one more read, of no rows, finds the end. This has to be worked out before FBatch
    // grows.
    FMore = rows >= FBatch;
    // Keeps the size of the batch just read for the test below, while NextBatchParams already
    // needs the larger one.
    const std::int64_t asked = FBatch;
    FBatch = std::min<std::int64_t>(FBatch * kBatchGrowth, kMaxBatch);
    // A read that has come this far goes on in bulk (a walk, a build over
    // every record): the server reads the next batch while these rows are
    // taken in and used.
    if (FMore && asked >= kReadAheadFrom)
        FReadAhead = Connection()->StartReadAhead(FSelectNext, NextBatchParams(), DisplayName(), "cannot read the rows");
    // By now the worker may be running, but this uses only the result in hand and not the
    // connection.
    AppendRows(res, FIdentity, FKeyColumns, FFirst, FPostedAhead.empty() ? nullptr : &FPostedAhead);
}

// Goes on until at least one row has been added or the table ends. A batch can add nothing when
// all its rows had been posted here before, and stopping there would look like the end of the
// table.
void TPgTable::FetchMore() {
    const std::size_t before = View().size();
    while (FMore && View().size() == before) {
        if (FReadAhead) {
            // The ticket is cleared before the call, so it is not used again if the batch raises.
            TResult ahead(Connection()->TakeReadAhead(std::exchange(FReadAhead, 0), DisplayName(),
                                                      "cannot read the rows"));
            if (ahead) {
                TakeBatch(ahead);
                continue;
            }
        }
        // Reached when no batch was read ahead or another statement made the connection drop it.
        // FLastKey and FBatch still describe the same batch, so nothing is lost.
        ReadBatch(FSelectNext, NextBatchParams());
    }
}

void TPgTable::InternalClose() noexcept {
    // Dropped before the statements go, as the batch runs one of them.
    if (Connection()) Connection()->DropReadAhead(std::exchange(FReadAhead, 0));
    Unprepare(FSelect);
    Unprepare(FSelectNext);
    ReleaseRows(false);
    FMore = false;
    FLastKey.clear();
    FPostedAhead.clear();
}

void TPgTable::InternalRefresh() { Read(); }

// Builds the condition on the primary key with placeholders counted from first: for the key (a, b)
// and first = 3 it is a = $3 AND b = $4, with the names quoted. KeyValues gives the values in the
// same order.
std::string TPgTable::KeyCondition(int first) const {
    std::string cond;
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        cond += (k ? " AND " : "") + PgQuoteIdent(FieldDefs()[FKeyColumns[k]].Name) + " = $" +
                std::to_string(first + static_cast<int>(k));
    return cond;
}

// Reads the key as stored in the row, so an update that changes the key still finds the row under
// its old one.
std::vector<TVariant> TPgTable::KeyValues(std::uint32_t slot) const {
    std::vector<TVariant> v;
    for (int c : FKeyColumns) v.push_back(Store().Value(slot, c));
    return v;
}

// Inside a transaction a failed statement would spoil all the work done before it; the savepoint
// limits the damage to this write. The result tells EndWrite or UndoWrite whether there is one to
// close.
bool TPgTable::BeginWrite() {
    if (!Connection()->InTransaction()) return false;  // one statement commits on its own
    PQclear(Run("SAVEPOINT vesker_write", {}, {}, "cannot start the write"));
    return true;
}

void TPgTable::EndWrite(bool savepoint) {
    if (savepoint) PQclear(Run("RELEASE SAVEPOINT vesker_write", {}, {}, "cannot finish the write"));
}

// Calls libpq directly because it runs while an exception is being handled and must not raise
// another. Rolling back to a savepoint leaves it in place, so it is released as well.
void TPgTable::UndoWrite(bool savepoint) noexcept {
    if (!savepoint || !Connection() || !Connection()->Handle()) return;
    PQclear(PQexec(Connection()->Handle(), "ROLLBACK TO SAVEPOINT vesker_write; RELEASE SAVEPOINT vesker_write"));
}

// Writes the row as the server now has it, with defaults and trigger changes. RETURNING lists the
// fields without a ctid; that fits, because an editable table has a primary key and FFirst is 0.
void TPgTable::TakeReturned(pg_result* res, std::uint32_t slot) {
    ReadRowInto(res, 0, slot, FFirst);
    Store().SetIdentity(slot, IdentityOf(res, 0, FIdentity, FKeyColumns, FFirst));
}

// Columns that were not assigned are left out, so the server fills in their defaults; sending null
// would override them. With a and c assigned, the text is (a, c) VALUES ($1, $2).
std::uint32_t TPgTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                       std::int64_t) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    std::vector<TVariant> params;
    std::vector<bool> blob;
    std::string sql = "INSERT INTO " + FQualified;
    std::string names, marks;
    for (std::size_t c = 0; c < assigned.size(); ++c) {
        if (!assigned[c]) continue;
        params.push_back(values[c]);
        blob.push_back(FieldDefs()[static_cast<int>(c)].DataType == TFieldType::ftBlob);
        names += (names.empty() ? "" : ", ") + PgQuoteIdent(FieldDefs()[static_cast<int>(c)].Name);
        marks += (marks.empty() ? "$" : ", $") + std::to_string(params.size());
    }
    // VALUES with an empty list is not valid SQL, so a record with nothing assigned uses DEFAULT
    // VALUES.
    sql += params.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + marks + ")";
    sql += " RETURNING " + FColumnList;
    const bool sp = BeginWrite();
    TResult res;
    try {
        res.R = Run(sql, params, blob, "cannot post the new record");
        // Inside the try, so that a savepoint that cannot be released is undone too.
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
    // The row enters the store after the server has accepted it, so a refused post leaves nothing
    // behind. TakeReturned replaces the identity 0 given here.
    const std::uint32_t slot = Store().AddRow(0);
    if (PQntuples(res) > 0) {
        TakeReturned(res, slot);
    } else {
        for (std::size_t c = 0; c < values.size(); ++c) Store().SetValue(slot, static_cast<int>(c), values[c]);
    }
    // With batches still to come, this row may turn up in one of them; AppendRows uses the set to
    // leave it out then.
    if (FMore) FPostedAhead.insert(Store().Identity(slot));
    return slot;
}

// Assigned values take the first placeholders and the old key the ones after them. With two
// columns set and a key of one column, the condition uses $3.
void TPgTable::InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                              const std::vector<bool>& assigned) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    std::vector<TVariant> params;
    std::vector<bool> blob;
    std::string sets;
    for (std::size_t c = 0; c < assigned.size(); ++c) {
        if (!assigned[c]) continue;
        params.push_back(values[c]);
        blob.push_back(FieldDefs()[static_cast<int>(c)].DataType == TFieldType::ftBlob);
        sets += (sets.empty() ? "" : ", ") + PgQuoteIdent(FieldDefs()[static_cast<int>(c)].Name) + " = $" +
                std::to_string(params.size());
    }
    // With nothing assigned there would be no SET list, so no statement is sent.
    if (params.empty()) return;
    const std::string sql = "UPDATE " + FQualified + " SET " + sets + " WHERE " +
                            KeyCondition(static_cast<int>(params.size()) + 1) + " RETURNING " + FColumnList;
    for (const TVariant& k : KeyValues(slot)) {
        params.push_back(k);
        blob.push_back(false);
    }
    // Corrects the flags of the key values, which are the last ones in the list: with 3 parameters
    // and one key column that is index 2.
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        blob[blob.size() - FKeyColumns.size() + k] = Store().ColumnType(FKeyColumns[k]) == TFieldType::ftBlob;
    const bool sp = BeginWrite();
    TResult res;
    try {
        res.R = Run(sql, params, blob, "cannot post the record");
        // No row came back, so the record was deleted or its key changed since it was read.
        // Raising inside the try closes the savepoint as well.
        if (PQntuples(res) == 0)
            DatabaseError("cannot post the record: it is no longer in table '" + FTableName + "'");
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
    const std::int64_t oldIdentity = Store().Identity(slot);
    TakeReturned(res, slot);
    // A changed key gives the row a new identity, and under that key it may come again in a later
    // batch, just like an inserted one.
    if (Store().Identity(slot) != oldIdentity) {
        ViewChanged();
        if (FMore) FPostedAhead.insert(Store().Identity(slot));
    }
}

// Deletes on the server only; the slot in the store is not touched here.
void TPgTable::InternalDelete(std::uint32_t slot) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    const std::string sql = "DELETE FROM " + FQualified + " WHERE " + KeyCondition(1);
    std::vector<bool> blob;
    for (int c : FKeyColumns) blob.push_back(Store().ColumnType(c) == TFieldType::ftBlob);
    const bool sp = BeginWrite();
    try {
        TResult res(Run(sql, KeyValues(slot), blob, "cannot delete the record"));
        const char* n = PQcmdTuples(res);
        // The count comes as text. "0" means that the row had already gone, which is reported
        // instead of passing for a successful delete.
        if (!n || std::strcmp(n, "0") == 0)
            DatabaseError("cannot delete the record: it is no longer in table '" + FTableName + "'");
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
}

// ============================================================== TPgQuery ===

TPgQuery::TPgQuery(TComponent* owner) : TQueryBase(owner) {}

TPgQuery::~TPgQuery() { CloseForDestruction(); }

// Keeps the rewritten text and the parameter names together: FOrder[0] belongs to $1, and Values
// follows that order.
std::vector<std::string> TPgQuery::TakeSQL(const std::string& sql) {
    FServerSQL = PgPositionalSQL(sql, FOrder);
    return FOrder;
}

// A parameter used several times in the SQL appears once, as its uses share one placeholder.
std::vector<TVariant> TPgQuery::Values() const {
    std::vector<TVariant> v;
    for (const std::string& n : FOrder) v.push_back(ValueFor(n));
    return v;
}

void TPgQuery::InternalOpen() {
    TPgConnection& conn = CheckConnection();
    CheckSQLGiven();
    const std::string word = LeadingWord(FServerSQL);
    // Tested before anything is sent, so that opening a dataset does not run such a change.
    // LeadingWord skips comments in front of the word.
    if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE")
        DatabaseError("cannot open: the SQL changes the database (ExecSQL runs it)");
    FSelect = Prepare(FServerSQL, static_cast<int>(FOrder.size()), "cannot prepare the SQL");
    {
        TResult desc(conn.Describe(FSelect, DisplayName(), "cannot prepare the SQL"));
        // Preparing does not run the statement, so one without result columns is refused here
        // before it has had any effect.
        if (PQnfields(desc) == 0) DatabaseError("cannot open: the SQL returns no rows (ExecSQL runs it)");
        DefineColumns(desc, 0);
    }
    // Comes after DefineColumns, when the fields exist.
    TakeKeyColumns();
    FReadCount = 0;
    Run();
}

// Reads the whole result at once, for opening and refreshing alike. With key columns given, rows
// are identified by their values; otherwise they are numbered as they arrive.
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

void TPgQuery::InternalRefresh() { Run(); }

// Returns the number of rows affected, or 0 for commands that report none. When the text holds
// several statements, the count is that of the last one.
int TPgQuery::ExecSQL() {
    if (!Connection()) DatabaseError("cannot run the SQL: no Connection");
    TPgConnection& conn = CheckConnection();
    TResult res;
    if (FOrder.empty()) {
        // Without parameters the text may hold several statements.
        res.R = conn.RunDirect(FServerSQL, DisplayName(), "cannot run the SQL");
    } else {
        res.R = TPgDataSet::Run(FServerSQL, Values(), {}, "cannot run the SQL");
    }
    const char* changed = PQcmdTuples(res);
    return changed && *changed ? std::atoi(changed) : 0;
}


// ============================================================ class infos ===

const TClassInfo& TPgConnection::StaticClass() {
    using P = Published<TPgConnection>;
    // A static local is built on first use, so it does not matter in which order other static
    // objects ask for it.
    static const TClassInfo info = MakeClassInfo<TPgConnection, TCustomConnection>(
        "TPgConnection",
        {
            P::String("Host", &TPgConnection::Host, &TPgConnection::SetHost, std::string()),
            P::Integer("Port", &TPgConnection::Port, &TPgConnection::SetPort, 0),
            P::String("Database", &TPgConnection::Database, &TPgConnection::SetDatabase, std::string()),
            P::String("User", &TPgConnection::User, &TPgConnection::SetUser, std::string()),
            P::String("Service", &TPgConnection::Service, &TPgConnection::SetService, std::string()),
            P::String("ConnectionString", &TPgConnection::ConnectionString, &TPgConnection::SetConnectionString,
                      std::string()),
            P::Boolean("ReadOnly", &TPgConnection::ReadOnly, &TPgConnection::SetReadOnly, false),
            P::Enum("TransIsolation", {"tiReadCommitted", "tiRepeatableRead", "tiSerializable"},
                    &TPgConnection::TransIsolation, &TPgConnection::SetTransIsolation, 0),
            P::Boolean("Connected", &TPgConnection::Connected, &TPgConnection::SetConnected, false),
            P::Event("BeforeConnect", &TPgConnection::BeforeConnect),
            P::Event("AfterConnect", &TPgConnection::AfterConnect),
            P::Event("BeforeDisconnect", &TPgConnection::BeforeDisconnect),
            P::Event("AfterDisconnect", &TPgConnection::AfterDisconnect),
        });
    return info;
}

const TClassInfo& TPgDataSet::StaticClass() {
    using P = Published<TPgDataSet>;
    static const TClassInfo info = MakeClassInfo<TPgDataSet, TConnectionDataSet>(
        "TPgDataSet", {P::Ref<TPgConnection>("Connection", &TPgDataSet::Connection, &TPgDataSet::SetConnection)});
    return info;
}

const TClassInfo& TPgTable::StaticClass() {
    using P = Published<TPgTable>;
    // The lambda lets the list be put together in steps and still be built only once.
    static const TClassInfo info = [] {
        std::vector<TPropInfo> props{
            P::String("TableName", &TPgTable::TableName, &TPgTable::SetTableName, std::string()),
            P::String("SchemaName", &TPgTable::SchemaName, &TPgTable::SetSchemaName, std::string()),
            P::String("IndexFieldNames", &TPgTable::IndexFieldNames, &TPgTable::SetIndexFieldNames, std::string()),
            P::Boolean("ReadOnly", &TPgTable::ReadOnly, &TPgTable::SetReadOnly, false),
        };
        // The properties for the master link come from a shared helper and are moved out of its
        // temporary list, which lives until the loop ends.
        for (TPropInfo& p : MasterDetailProperties<TPgTable>()) props.push_back(std::move(p));
        return MakeClassInfo<TPgTable, TPgDataSet>("TPgTable", std::move(props));
    }();
    return info;
}

const TClassInfo& TPgQuery::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TPgQuery, TPgDataSet>("TPgQuery", QueryProperties<TPgQuery>(), {},
                                                                        {ParamsBlock<TPgQuery>()});
    return info;
}

namespace {
// Runs during static initialisation and hands over all four class infos. The StaticClass calls
// build them on the spot, so none is used before it exists.
TClassRegistrar gRegistrar({&TPgConnection::StaticClass(), &TPgDataSet::StaticClass(), &TPgTable::StaticClass(),
                            &TPgQuery::StaticClass()});
}

} // namespace vcl
