// Lists: TList, an ordered list of untyped references.
#pragma once

#include "SysUtils.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vcl {

// An ordered list of untyped references; owns nothing.
class TList {
public:
    int Add(void* item);
    void* Get(int index) const;  // raises EListError
    void Put(int index, void* item);
    int Count() const { return static_cast<int>(FItems.size()); }
    int IndexOf(void* item) const;
    void Delete(int index);
    int Remove(void* item);
    void Clear() { FItems.clear(); }

private:
    std::vector<void*> FItems;
};

}  // namespace vcl
