// Values: the conversions of values the data-access units share (private
// to the library: included by its sources only).
#pragma once

#include "../DBTypes.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vcl::dbdetail {

std::string_view Trim(std::string_view s);
bool ParseInt(std::string_view s, std::int64_t& out);
bool ParseFloat(std::string_view s, double& out);
// True/False, T/F, Yes/No, Y/N, 1/0, letter case ignored.
bool ParseBool(std::string_view s, bool& out);
// The shortest text that reads back as the same double.
std::string FloatToStr(double v);
// Exactly representable as a double.
inline bool FitsDouble(std::int64_t v) { return v >= -(std::int64_t(1) << 53) && v <= (std::int64_t(1) << 53); }
// A whole double within the range of 64-bit integers.
bool IntegralDouble(double d, std::int64_t& out);
// Text in single quotes, for messages.
std::string Quote(std::string_view s);
// Converts a value to a fixed type; `what` names the target in the message
// (EConvertError when it cannot).
TVariant ConvertValue(const TVariant& v, TFieldType type, const std::string& what);

// Mixes a 64-bit number into a hash.
inline std::uint64_t HashIdentity(std::int64_t id) {
    std::uint64_t z = static_cast<std::uint64_t>(id) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Keeps the error being handled when none was kept yet.
inline void KeepFirst(std::exception_ptr& first) {
    if (!first) first = std::current_exception();
}

}  // namespace vcl::dbdetail
