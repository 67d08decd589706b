// A dataset's values as text.
#pragma once

#include "DB.h"

#include <string>
#include <vector>

namespace testsupport {

// The values of one field over the whole dataset, cursor left at the end.
inline std::vector<std::string> Column(vcl::TDataSet& ds, const char* field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
    return out;
}

}  // namespace testsupport
