// The fuzz targets' entry functions on their seed inputs and on every input
// that once made a target fail (fuzz/regressions/<target>/): each must come
// back normally. An input that breaks a reader's promise aborts the test.
#include "FuzzEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Name is both the input directory's name and the test name's suffix, so it must keep to
// characters GoogleTest accepts there.
struct TTarget {
    const char* Name;
    std::function<void(std::string_view)> Entry;
};

std::vector<fs::path> InputsOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(VESKER_FUZZ_DIR) / kind / target;
        // Either directory may be absent, and directory_iterator would throw on a missing one.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    // Directory iteration order is unspecified; sorting makes each run replay the files in the
    // same order.
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<TTarget> {};

TEST_P(FuzzReplay, SeedsAndRegressionsComeBackNormally) {
    const std::vector<fs::path> files = InputsOf(GetParam().Name);
    // Without this, a wrong path or an empty directory would pass with nothing replayed.
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << GetParam().Name;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        // The extra parentheses keep this from parsing as a function declaration. The string owns
        // the bytes that Entry sees through a string_view.
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A thrown exception fails this file, named by the trace, and the loop goes on to the
        // next.
        EXPECT_NO_THROW(GetParam().Entry(data));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(TTarget{"form", vesker::fuzz::FormReader},
                                           TTarget{"treeview", vesker::fuzz::TreeViewStream},
                                           TTarget{"pkginfo", vesker::fuzz::PackageInfo}),
                         [](const ::testing::TestParamInfo<TTarget>& info) { return std::string(info.param.Name); });

}  // namespace
