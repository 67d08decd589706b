// The test program's Qt application: offscreen, made before the first test
// and destroyed after the last.
#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
vqt::TQtApplication* gApp = nullptr;
}  // namespace

vqt::TQtApplication& vqt::test::App() { return *gApp; }

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FApp = std::make_unique<vqt::TQtApplication>(/*offscreen=*/true);
        gApp = FApp.get();
    }
    void TearDown() override {
        gApp = nullptr;
        FApp.reset();
    }

private:
    std::unique_ptr<vqt::TQtApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
