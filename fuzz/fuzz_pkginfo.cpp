// libFuzzer target: the package-information reader of the package loader.
#include "FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesker::fuzz::PackageInfo({reinterpret_cast<const char*>(data), size});
    return 0;
}
