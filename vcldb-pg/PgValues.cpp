// PgValues: type mapping, value and message conversion, identifier quoting
// and the rewriting of named parameters into positional ones.
#include "PgDB.h"

#include "detail/PgSupport.h"

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace vcl {

namespace pgdetail {

// The server's name of a type whose columns take only some fields; empty
// for every other type (its columns take any field).
const char* CheckedTypeName(Oid type) {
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

// A libpq message on one line: line breaks and tabs become single blanks.
std::string OneLine(const char* text) {
    std::string out;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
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

std::string SQLStateOf(const PGresult* res, const PGconn* conn) {
    if (res)
        if (const char* s = PQresultErrorField(res, PG_DIAG_SQLSTATE); s && *s) return s;
    if (!conn || PQstatus(conn) == CONNECTION_BAD) return "08006";  // connection failure
    return "";
}

std::string FloatText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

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
            const int precision = ((typmod - 4) >> 16) & 0xffff;
            return precision <= 15 ? TFieldType::ftFloat : TFieldType::ftString;
        }
        case kBytea: return TFieldType::ftBlob;
        default: return TFieldType::ftString;
    }
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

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
        for (int i = 2; i + 1 < length; i += 2) {
            const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) break;
            out += static_cast<char>(hi * 16 + lo);
        }
        return out;
    }
    std::size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
    if (!raw) return std::string(text, static_cast<std::size_t>(length));
    std::string out(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
    return out;
}

// "(block,offset)" packed into one number.
std::int64_t CtidNumber(const char* text) {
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
            i = end == std::string_view::npos ? n : end + 2;
        } else {
            break;
        }
    }
    std::size_t start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    return UpperCase(sql.substr(start, i - start));
}

}  // namespace pgdetail

using namespace pgdetail;

namespace {

// Where the quoted text that opens at `i` ends (past its closing `quote`;
// may pass the end of `sql` when it is not closed): a string literal ('),
// or a quoted identifier ("). A doubled quote stands for one; `escapes` (an
// E'...' string): a backslash escapes the next character.
std::size_t QuotedEnd(std::string_view sql, std::size_t i, char quote, bool escapes) {
    const std::size_t n = sql.size();
    std::size_t j = i + 1;
    while (j < n) {
        if (escapes && sql[j] == '\\') {
            j += 2;
            continue;
        }
        if (sql[j] == quote) {
            if (j + 1 < n && sql[j + 1] == quote) {
                j += 2;
                continue;
            }
            ++j;
            break;
        }
        ++j;
    }
    return j;
}

// Where the block comment that opens at `i` ends; block comments nest.
std::size_t BlockCommentEnd(std::string_view sql, std::size_t i) {
    const std::size_t n = sql.size();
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
    return j;
}

}  // namespace

std::string PgQuoteIdent(std::string_view name) { return QuoteIdentifier(name); }

std::string PgPositionalSQL(std::string_view sql, std::vector<std::string>& names) {
    names.clear();
    std::string out;
    out.reserve(sql.size());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    auto copyTo = [&](std::size_t end) {
        out.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        const bool afterName = i > 0 && IsNameChar(sql[i - 1]);
        if (c == '\'') {
            // E'...' strings take backslash escapes.
            const bool escapes =
                i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && IsNameChar(sql[i - 2]));
            copyTo(std::min(QuotedEnd(sql, i, '\'', escapes), n));
        } else if (c == '"') {
            copyTo(std::min(QuotedEnd(sql, i, '"', false), n));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            std::size_t j = sql.find('\n', i);
            copyTo(j == std::string_view::npos ? n : j);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            copyTo(std::min(BlockCommentEnd(sql, i), n));
        } else if (c == '$' && !afterName) {
            // A dollar quote $tag$ ... $tag$ (not a positional $1).
            std::size_t j = i + 1;
            if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                copyTo(i + 1);
                continue;
            }
            while (j < n && IsNameChar(sql[j])) ++j;
            if (j < n && sql[j] == '$') {
                const std::string_view tag = sql.substr(i, j - i + 1);
                const std::size_t close = sql.find(tag, j + 1);
                copyTo(close == std::string_view::npos ? n : close + tag.size());
            } else {
                copyTo(i + 1);
            }
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            copyTo(i + 2);  // a cast
        } else if (c == ':' && i + 1 < n &&
                   (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_' ||
                    static_cast<unsigned char>(sql[i + 1]) >= 0x80)) {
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

}  // namespace vcl
