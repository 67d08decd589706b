// A tree's shape as text, for comparing a whole tree in one expectation.
#pragma once

#include "ComCtrls.h"

#include <string>

namespace testsupport {

// The nodes from `first` on by caption, read through first child and next
// sibling only: siblings joined by `separator`, the children of a node
// between the two characters of `brackets` ("a[b,c],d" by default).
std::string TreeShape(const vcl::TTreeNode* first, const char* separator = ",", const char* brackets = "[]");
std::string TreeShape(const vcl::TCustomTreeView& tree, const char* separator = ",", const char* brackets = "[]");
// The nodes in index order as "caption(level)", space-separated.
std::string IndexShape(const vcl::TTreeNodes& items);

}  // namespace testsupport
