/*
 * Turns trees into short strings, once by following child and sibling links and once by index, so
 * that tests can compare both views of a tree.
 */
#include "TreeShape.h"

namespace testsupport {

std::string TreeShape(const vcl::TTreeNode* first, const char* separator, const char* brackets) {
    std::string s;
    for (const vcl::TTreeNode* n = first; n; n = n->GetNextSibling()) {
        if (!s.empty()) s += separator;
        s += n->Text();
        // A leaf gets no brackets, so a node a with child b gives "a[b]". brackets must hold two
        // characters.
        if (n->GetFirstChild()) s += brackets[0] + TreeShape(n->GetFirstChild(), separator, brackets) + brackets[1];
    }
    return s;
}

std::string TreeShape(const vcl::TCustomTreeView& tree, const char* separator, const char* brackets) {
    return TreeShape(tree.Items().GetFirstNode(), separator, brackets);
}

std::string IndexShape(const vcl::TTreeNodes& items) {
    std::string s;
    for (int i = 0; i < items.GetCount(); ++i) {
        const vcl::TTreeNode* n = items.GetNodeFromIndex(i);
        s += (s.empty() ? "" : " ") + std::string(n->Text()) + "(" + std::to_string(n->GetLevel()) + ")";
    }
    return s;
}

}  // namespace testsupport
