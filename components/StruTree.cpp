#include "StruTree.h"

#include "Treenavi.h"

#include <algorithm>
#include <exception>

namespace vesker {

using namespace vcl;

const TClassInfo& TStructureTree::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TStructureTree, TTreeView>("TStructureTree");
    return info;
}

TStructureTree::TStructureTree(TComponent* owner) : TTreeView(owner) {}

TStructureTree::~TStructureTree() {
    // Destroyed without Free(): the base can no longer reach Delete, so the
    // navigators let go of their marks here, before any template goes.
    try {
        if (Items().GetCount() > 0) ReleaseUsers();
    } catch (...) {}
}

void TStructureTree::Loaded() {
    TTreeView::Loaded();
    TVeskerNavigator* nav = FNavigator.get();
    if (nav && nav->Active() && nav->Items().GetCount() == 0) {
        try {
            nav->RefreshChildrenNode(nullptr);
        } catch (const EMasterBelowDetail& e) {
            // In the designer the form opens, so that the template can be mended.
            if (!HasState(csDesigning)) throw;
            nav->ReportRefusal(e.what());
        }
    }
}

void TStructureTree::AddUser(TVeskerNavigator* nav) {
    for (auto& u : FUsers)
        if (u.get() == nav) return;
    FUsers.erase(std::remove_if(FUsers.begin(), FUsers.end(), [](const auto& g) { return !g; }), FUsers.end());
    FUsers.emplace_back(nav);
}

void TStructureTree::RemoveUser(TVeskerNavigator* nav) {
    FUsers.erase(std::remove_if(FUsers.begin(), FUsers.end(), [nav](const auto& g) { return !g || g.get() == nav; }),
                 FUsers.end());
}

void TStructureTree::ReleaseUsers() {
    if (FReleasing) return;
    FReleasing = true;
    // Copy: a navigator's reaction may change the list. Every navigator lets
    // go, whatever another's handlers raise; the first error is raised after.
    auto users = FUsers;
    std::exception_ptr first;
    for (auto& g : users) {
        TVeskerNavigator* nav = g.get();
        if (!nav || nav->Items().GetCount() == 0) continue;
        bool wasActive = nav->Active();
        try {
            nav->ReleaseMarks();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        if (wasActive && !HasState(csDestroying)) FPendingRebuild.emplace_back(nav);
    }
    FReleasing = false;
    if (first) std::rethrow_exception(first);
}

void TStructureTree::Delete(TTreeNode* node) {
    // The first template node to leave makes every navigator built from this
    // tree let go of its marks, while all templates still stand.
    std::exception_ptr error;
    try {
        ReleaseUsers();
    } catch (...) {
        error = std::current_exception();
    }
    TTreeView::Delete(node);
    if (error) std::rethrow_exception(error);
}

void TStructureTree::NodesRemoved() {
    TTreeView::NodesRemoved();
    if (FPendingRebuild.empty() || HasState(csDestroying)) return;
    auto pending = std::move(FPendingRebuild);
    FPendingRebuild.clear();
    // Every navigator rebuilds, whatever another's build raises; the first
    // error is raised after.
    std::exception_ptr first;
    for (auto& g : pending)
        if (TVeskerNavigator* nav = g.get())
            // Rebuilt from its own StructureTree, which may be another tree
            // by now: the nodes made from this one had to go.
            if (nav->Active() && nav->StructureTree()) {
                try {
                    nav->RefreshChildrenNode(nullptr);
                } catch (...) {
                    if (!first) first = std::current_exception();
                }
            }
    if (first) std::rethrow_exception(first);
}

namespace {
TClassRegistrar gRegistrar({&TStructureTree::StaticClass(), &TVeskerNavigator::StaticClass()});
}  // namespace

}  // namespace vesker
