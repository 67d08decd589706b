// PgSupport: what the PostgreSQL datasets' sources share (private to the
// library: no public header includes it): the built-in types' identifiers,
// the batch sizes, result ownership, parameter binding, and the value and
// message conversions.
#pragma once

#include "../PgDB.h"

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcl::pgdetail {

// Type identifiers of the built-in types the store holds natively.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;
// Text types, for the fields a column takes.
constexpr Oid kChar = 18, kName = 19, kText = 25, kBpchar = 1042, kVarchar = 1043;

// The first batch is small, so that a dataset (and every detail after a
// master move) shows its first rows at once; each further batch is larger,
// up to a size whose result stays a few megabytes.
constexpr std::int64_t kFirstBatch = 100;
constexpr std::int64_t kMaxBatch = 50000;
constexpr int kBatchGrowth = 8;
// From a batch of this size on, the next one is read ahead.
constexpr std::int64_t kReadAheadFrom = kMaxBatch / kBatchGrowth;

// Frees a result on scope exit.
struct TResult {
    PGresult* R = nullptr;
    explicit TResult(PGresult* r = nullptr) : R(r) {}
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    ~TResult() {
        if (R) PQclear(R);
    }
    operator PGresult*() const { return R; }
};

std::string FloatText(double v);

// Parameter values as libpq takes them: text, except a blob's bytes, which
// go in binary (bytea's binary form is the bytes themselves).
struct TBinding {
    std::vector<std::string> Text;
    std::vector<const char*> Values;
    std::vector<int> Lengths;
    std::vector<int> Formats;

    TBinding(const std::vector<TVariant>& params, const std::vector<bool>& blob, const std::string& who,
             const std::string& what) {
        const std::size_t n = params.size();
        Text.resize(n);
        Values.assign(n, nullptr);
        Lengths.assign(n, 0);
        Formats.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const TVariant& v = params[i];
            switch (v.index()) {
                case 0: continue;
                case 1: Text[i] = std::to_string(std::get<std::int64_t>(v)); break;
                case 2: Text[i] = FloatText(std::get<double>(v)); break;
                case 3: Text[i] = std::get<bool>(v) ? "true" : "false"; break;
                default: {
                    Text[i] = std::get<std::string>(v);
                    if (i < blob.size() && blob[i]) {
                        Formats[i] = 1;
                    } else if (Text[i].find('\0') != std::string::npos) {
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

// The server's name of a type whose columns take only some fields; empty
// for every other type (its columns take any field).
const char* CheckedTypeName(Oid type);

// A libpq message on one line: line breaks and tabs become single blanks.
std::string OneLine(const char* text);

// The server's message of a failed result: the primary text with its
// detail; libpq's own text when the server sent none. That text is taken
// from the connection where it has one: when the session ends, the result
// holds only libpq's words, the connection also what the server said last
// (the reason of a shutdown).
std::string MessageOf(const PGresult* res, const PGconn* conn);
std::string SQLStateOf(const PGresult* res, const PGconn* conn);

TFieldType TypeOf(Oid type, int typmod);
bool IsNameChar(char c);
int HexDigit(char c);

// The bytes of bytea's text form ("\x" hex, or the older escape form).
std::string ByteaBytes(const char* text, int length);

// "(block,offset)" packed into one number.
std::int64_t CtidNumber(const char* text);

// The leading keyword of SQL text, after blanks, comments and parentheses.
std::string LeadingWord(std::string_view sql);

}  // namespace vcl::pgdetail
