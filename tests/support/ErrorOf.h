// The message of an error a piece of code must raise.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// What `f` raises as an E; a failure of the test when it raises nothing.
template <class E, class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace testsupport
