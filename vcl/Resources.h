// Resources: named resources that a module (the executable, a shared library)
// carries: form texts compiled in from their source files, bitmaps, other data.
// A module registers its resources when it loads and withdraws them when it
// unloads (TResourceRegistrar, one static object per module).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

enum class TResourceKind { Form, Bitmap, Data };

struct TResource {
    std::string Module;  // the module that carries it
    std::string Name;    // upper case by convention (TDSTREEEDITOR)
    TResourceKind Kind = TResourceKind::Data;
    std::string Data;  // the bytes
};

// Adds a resource; a later one of the same name and kind hides an earlier one
// until it is withdrawn.
void RegisterResource(TResource res);
// Withdraws every resource of a module.
void UnRegisterResources(std::string_view module);
// The resource of that name (letter case ignored) and kind, or nullptr.
const TResource* FindResource(std::string_view name, TResourceKind kind);
// Every resource of a module, in registration order.
std::vector<const TResource*> ModuleResources(std::string_view module);

class TResourceRegistrar {
public:
    explicit TResourceRegistrar(std::vector<TResource> resources);
    ~TResourceRegistrar();
    TResourceRegistrar(const TResourceRegistrar&) = delete;
    TResourceRegistrar& operator=(const TResourceRegistrar&) = delete;

private:
    std::vector<std::string> FModules;
};

}  // namespace vcl
