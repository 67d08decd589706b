// libFuzzer target: the form-file reader, in run and in design state.
#include "FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesker::fuzz::FormReader({reinterpret_cast<const char*>(data), size});
    return 0;
}
