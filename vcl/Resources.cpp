/*
 * Keeps the registered resources in one table, which registration appends to and lookup searches
 * from the newest entry back. Entries are held by pointer, so an address handed out stays good
 * while other modules come and go, until its own module is withdrawn.
 */
#include "Resources.h"

#include "SysUtils.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace vcl {

namespace {
std::deque<std::unique_ptr<TResource>>& Table() {
    // Built on first use, so a registrar running during static initialisation finds it ready.
    static std::deque<std::unique_ptr<TResource>> table;
    return table;
}
}  // namespace

void RegisterResource(TResource res) { Table().push_back(std::make_unique<TResource>(std::move(res))); }

void UnRegisterResources(std::string_view module) {
    auto& t = Table();
    t.erase(std::remove_if(t.begin(), t.end(), [&](const auto& r) { return r->Module == module; }), t.end());
}

const TResource* FindResource(std::string_view name, TResourceKind kind) {
    auto& t = Table();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if ((*it)->Kind == kind && SameText((*it)->Name, name)) return it->get();
    return nullptr;
}

std::vector<const TResource*> ModuleResources(std::string_view module) {
    std::vector<const TResource*> out;
    for (auto& r : Table())
        if (r->Module == module) out.push_back(r.get());
    return out;
}

TResourceRegistrar::TResourceRegistrar(std::vector<TResource> resources) {
    for (auto& r : resources) {
        // The module name must be copied before the next statement moves r away.
        if (std::find(FModules.begin(), FModules.end(), r.Module) == FModules.end()) FModules.push_back(r.Module);
        RegisterResource(std::move(r));
    }
}

TResourceRegistrar::~TResourceRegistrar() {
    for (auto& m : FModules) UnRegisterResources(m);
}

}  // namespace vcl
