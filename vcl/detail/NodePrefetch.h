// NodePrefetch: a hint for code that walks a tree view's nodes fast and
// knows which node it selects a little later (a navigator's tracking).
#pragma once

#include "../ComCtrls.h"

#include <cstddef>

namespace vcl::detail {

// Asks the processor to fetch the node's memory, which selecting it reads.
inline void PrefetchForSelection(const TTreeNode& node) noexcept {
    constexpr std::size_t kLine = 64;
    const char* p = reinterpret_cast<const char*>(&node);
    for (std::size_t at = 0; at < sizeof(TTreeNode); at += kLine) __builtin_prefetch(p + at);
    __builtin_prefetch(p + sizeof(TTreeNode) - 1);
}

}  // namespace vcl::detail
