// ValueText: values as the lines of data blocks write them (a memory table's
// records, a query's parameters).
#pragma once

#include "DBTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// Values in the lines of data blocks (a memory table's records, a query's
// parameters): null, integers (-12), floats (2.5, 1e-3), True / False, and
// texts in double quotes ("" for a quote inside) with #nn for a character
// code between quoted parts ("one"#10"two").
std::string ValueToText(const TVariant& v, bool blob = false);
struct TValueText {
    std::string Text;
    bool Quoted = false;
};
// Splits a line of comma-separated values. Raises EConvertError naming the
// column (1-based character position) of malformed text.
std::vector<TValueText> SplitValueLine(std::string_view line);
// A value by its syntax: quoted -> text; null; True/False; integer; float.
// Raises EConvertError for anything else.
TVariant ValueOfText(const TValueText& item);

}  // namespace vcl
