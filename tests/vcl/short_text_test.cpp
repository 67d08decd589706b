#include "ShortText.h"

#include <gtest/gtest.h>

#include <string>

using namespace vcl;

// Every length around the inline limit, assigned over every kind of text
// before it: short, long (on the heap) and empty.
TEST(ShortText, AssignsEveryLengthOverShortLongAndEmptyTexts) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (const std::string& before : {std::string(), std::string("xyz"), std::string(30, 'q')}) {
        for (std::size_t n = 0; n <= 20; ++n) {
            const std::string value = letters.substr(0, n);
            TShortText t(before);
            t = value;
            EXPECT_EQ(t.View(), value) << "length " << n << " over '" << before << "'";
            TShortText copy(t);
            EXPECT_EQ(copy.View(), value) << "copy, length " << n;
        }
    }
}

// A part of the text's own bytes, inline or on the heap, assigned to it.
TEST(ShortText, TakesAPartOfItself) {
    for (const std::string& whole : {std::string("short text"), std::string("a text too long to lie inline")}) {
        for (std::size_t from = 0; from < whole.size(); from += 3) {
            for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{9}, whole.size()}) {
                if (from + n > whole.size()) continue;
                TShortText t(whole);
                t = t.View().substr(from, n);
                EXPECT_EQ(t.View(), whole.substr(from, n)) << whole << " from " << from << " length " << n;
            }
        }
        TShortText t(whole);
        const TShortText& same = t;
        t = same;
        EXPECT_EQ(t.View(), whole);
    }
}
