// PositionIndex: where each record of a dataset's current rows stands, by
// identity (private to the data-access library). A cache: built when a
// record must be found by identity, dropped whenever the rows change.
#pragma once

#include "../../vcl/FlatHashMap.h"
#include "../../vcl/detail/LargeAllocator.h"
#include "RecordStore.h"
#include "Values.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vcl {

class TPositionIndex {
public:
    // Indexes the rows of `view` (slots of `store`); a repeated identity
    // keeps its first row.
    void Build(const std::vector<std::uint32_t>& view, const TRecordStore& store) {
        FPositions.clear();
        FPositions.reserve(view.size());
        for (std::size_t i = 0; i < view.size(); ++i)
            FPositions.insert(store.Identity(view[i]), static_cast<std::uint32_t>(i));
    }
    // The position of the record, -1 when it is not among the rows indexed.
    std::int64_t Find(std::int64_t identity) const {
        const auto it = FPositions.find(identity);
        return it == FPositions.end() ? -1 : static_cast<std::int64_t>(it.value());
    }

private:
    struct TIdentityHash {
        std::size_t operator()(std::int64_t id) const { return static_cast<std::size_t>(dbdetail::HashIdentity(id)); }
    };
    TFlatHashMap<std::int64_t, std::uint32_t, TIdentityHash, std::equal_to<>,
                 TLargeAllocator<std::pair<std::int64_t, std::uint32_t>>>
        FPositions;
};

}  // namespace vcl
