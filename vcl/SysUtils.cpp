/*
 * Builds located messages for read errors and provides ASCII-only text helpers. The case functions
 * and the identifier test compare against letter ranges directly and ignore the C locale, so bytes
 * outside A-Z and a-z, UTF-8 sequences included, pass through case folding unchanged.
 */
#include "SysUtils.h"

namespace vcl {

namespace {
std::string Located(const std::string& message, const std::string& file, int line, std::int64_t position) {
    std::string where;
    if (!file.empty()) where = file;
    if (line > 0) where += (where.empty() ? "line " : ":") + std::to_string(line);
    else if (position >= 0) where += (where.empty() ? "position " : ": position ") + std::to_string(position);
    return where.empty() ? message : where + ": " + message;
}
}  // namespace

// The base class is initialised first, so Located reads the file name before the move empties it.
EReadError::EReadError(const std::string& message, std::string file, int line, std::int64_t position)
    : EStreamError(Located(message, file, line, position)),
      FFile(std::move(file)),
      FLine(line),
      FPosition(position),
      FReason(message) {}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding never changes the length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsValidIdent(std::string_view s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

}  // namespace vcl
