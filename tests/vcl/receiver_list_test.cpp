#include "ReceiverList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace vcl;

namespace {

struct TReceiver {
    char Name;
};

// What a walk over a, b, c, d visits when the receiver `at` reacts with
// `react`, and what stays in the list afterwards.
struct TWalkCase {
    const char* Title;
    char At;
    std::function<void(TReceiverList<TReceiver>&, TReceiver*)> React;  // receivers a..e by index
    std::string Visited;
    std::string Left;
};

std::string Names(const TReceiverList<TReceiver>& list) {
    std::string s;
    for (TReceiver* r : list) s += r->Name;
    return s;
}

}  // namespace

TEST(ReceiverList, WalksStayCorrectWhileReceiversComeAndGo) {
    // r[4] ('e') starts outside the list.
    const TWalkCase cases[] = {
        {"nothing happens", 'b', [](auto&, TReceiver*) {}, "abcd", "abcd"},
        {"one removes itself", 'b', [](auto& l, TReceiver* r) { l.Remove(&r[1]); }, "abcd", "acd"},
        {"one removes a later one", 'b', [](auto& l, TReceiver* r) { l.Remove(&r[2]); }, "abd", "abd"},
        {"one removes an earlier one", 'c', [](auto& l, TReceiver* r) { l.Remove(&r[0]); }, "abcd", "bcd"},
        {"one removes itself and the next", 'b',
         [](auto& l, TReceiver* r) {
             l.Remove(&r[1]);
             l.Remove(&r[2]);
         },
         "abd", "ad"},
        {"the last removes everyone", 'd',
         [](auto& l, TReceiver* r) {
             for (int i = 0; i < 4; ++i) l.Remove(&r[i]);
         },
         "abcd", ""},
        {"one added meanwhile waits for the next walk", 'b', [](auto& l, TReceiver* r) { l.Add(&r[4]); }, "abcd",
         "abcde"},
        {"removed and added again: not heard twice", 'b',
         [](auto& l, TReceiver* r) {
             l.Remove(&r[0]);
             l.Add(&r[0]);
         },
         "abcd", "bcda"},
        {"a receiver not in the list is ignored", 'a', [](auto& l, TReceiver* r) { l.Remove(&r[4]); }, "abcd", "abcd"},
        {"all taken: nobody more", 'b', [](auto& l, TReceiver*) { (void)l.TakeAll(); }, "ab", ""},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(c.Title);
        TReceiver r[5] = {{'a'}, {'b'}, {'c'}, {'d'}, {'e'}};
        TReceiverList<TReceiver> list;
        for (int i = 0; i < 4; ++i) list.Add(&r[i]);
        std::string visited;
        {
            TReceiverList<TReceiver>::TWalk walk(list);
            while (TReceiver* x = walk.Next()) {
                visited += x->Name;
                if (x->Name == c.At) c.React(list, r);
            }
        }
        EXPECT_EQ(visited, c.Visited);
        EXPECT_EQ(Names(list), c.Left);
    }
}

TEST(ReceiverList, NestedWalksAndSkippingAdjustTogether) {
    TReceiver r[4] = {{'a'}, {'b'}, {'c'}, {'d'}};
    TReceiverList<TReceiver> list;
    for (TReceiver& x : r) list.Add(&x);
    std::string outer, inner;
    TReceiverList<TReceiver>::TWalk walk(list);
    while (TReceiver* x = walk.Next([](const TReceiver* y) { return y->Name == 'c'; })) {
        outer += x->Name;
        if (x->Name == 'a') {
            // A notice sent from inside a notice: the inner walk removes the
            // receiver the outer one would visit next.
            TReceiverList<TReceiver>::TWalk nested(list);
            while (TReceiver* y = nested.Next()) {
                inner += y->Name;
                if (y->Name == 'c') list.Remove(&r[1]);
            }
        }
    }
    EXPECT_EQ(inner, "abcd");  // b went after the inner walk had visited it
    EXPECT_EQ(outer, "ad");    // b removed, c skipped
}

TEST(ReceiverList, ListDestroyedDuringAWalkEndsIt) {
    TReceiver r[3] = {{'a'}, {'b'}, {'c'}};
    auto list = std::make_unique<TReceiverList<TReceiver>>();
    for (TReceiver& x : r) list->Add(&x);
    std::string visited;
    {
        TReceiverList<TReceiver>::TWalk walk(*list);
        while (TReceiver* x = walk.Next()) {
            visited += x->Name;
            if (x->Name == 'a') list.reset();  // its owner went
        }
        EXPECT_TRUE(walk.ListGone());
        EXPECT_EQ(walk.Next(), nullptr);
    }  // the walk's end touches nothing of the gone list
    EXPECT_EQ(visited, "a");
}
