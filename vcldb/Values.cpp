/*
 * Parses text into numbers and Booleans and converts a variant to a wanted field type.
 * ConvertValue chooses by the target type, then by what the variant holds, sending texts through
 * the Parse functions and floats bound for an integer through IntegralDouble. Those helpers report
 * failure by returning false; ConvertValue turns that into EConvertError.
 */
#include "detail/Values.h"

#include <charconv>
#include <cmath>

namespace vcl::dbdetail {

// The result points into the caller's characters, which must outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// from_chars takes a minus but no plus, so a plus is dropped first. It must also consume
// everything: 12abc returns false, though out then already holds 12.
bool ParseInt(std::string_view s, std::int64_t& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseFloat(std::string_view s, double& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseBool(std::string_view s, bool& out) {
    s = Trim(s);
    for (const char* t : {"true", "t", "yes", "y", "1"})
        if (SameText(s, t)) return out = true, true;
    for (const char* f : {"false", "f", "no", "n", "0"})
        if (SameText(s, f)) return out = false, true;
    return false;
}

std::string FloatToStr(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
bool IntegralDouble(double d, std::int64_t& out) {
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    // The bounds are -2^63, which fits, and 2^63, which is one too many; casting a float outside
    // them would be undefined.
    if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// A null passes through for every target type.
TVariant ConvertValue(const TVariant& v, TFieldType type, const std::string& what) {
    if (VarIsNull(v)) return v;
    auto fail = [&](const char* kind) -> TVariant {
        throw EConvertError((what.empty() ? std::string() : what + ": ") + Quote(VarToStr(v)) + " is not a valid " +
                            kind + " value");
    };
    switch (type) {
        case TFieldType::ftUnknown: return v;
        case TFieldType::ftString:
        case TFieldType::ftBlob:
            if (auto* s = std::get_if<std::string>(&v)) return *s;
            return VarToStr(v);
        case TFieldType::ftInteger: {
            if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
            if (auto* b = std::get_if<bool>(&v)) return std::int64_t(*b ? 1 : 0);
            std::int64_t r;
            if (auto* d = std::get_if<double>(&v)) {
                // Nothing is rounded: 3.0 becomes 3, and 3.5 raises.
                if (IntegralDouble(*d, r)) return r;
                return fail("integer");
            }
            if (ParseInt(std::get<std::string>(v), r)) return r;
            return fail("integer");
        }
        case TFieldType::ftFloat: {
            if (auto* d = std::get_if<double>(&v)) return *d;
            // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes
            // 9007199254740992.
            if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
            if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
            double r;
            if (ParseFloat(std::get<std::string>(v), r)) return r;
            return fail("float");
        }
        case TFieldType::ftBoolean: {
            if (auto* b = std::get_if<bool>(&v)) return *b;
            // A nonzero number counts as True, so the integer 2 converts, while the text 2 raises
            // because ParseBool knows only 1 and 0.
            if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
            if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
            bool r;
            if (ParseBool(std::get<std::string>(v), r)) return r;
            return fail("Boolean");
        }
    }
    return v;
}

}  // namespace vcl::dbdetail
