// libFuzzer target: the tree view's stream reader.
#include "FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesker::fuzz::TreeViewStream({reinterpret_cast<const char*>(data), size});
    return 0;
}
