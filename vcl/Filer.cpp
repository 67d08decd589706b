// What the form reader and writer share.
#include "Filer.h"

#include "Controls.h"
#include "Forms.h"
#include "detail/FormText.h"

namespace vcl::detail {

const TPropInfo* NameProp() {
    static const TPropInfo* p = TComponent::StaticClass().FindProp("Name");
    return p;
}

// Custom data blocks of a class, base class first, each in declaration order.
std::vector<const TCustomDataInfo*> AllCustomData(const TClassInfo& cls) {
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = &cls; c; c = c->Parent) chain.push_back(c);
    std::vector<const TCustomDataInfo*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const TCustomDataInfo& d : (*it)->CustomData) out.push_back(&d);
    return out;
}

// The forms and data modules that exist, found by name (letter case ignored).
TComponent* FindRoot(std::string_view name, const TComponent* except) {
    if (name.empty()) return nullptr;
    for (TCustomForm* f : Screen().Forms())
        if (f != except && SameText(f->Name(), name)) return f;
    for (TDataModule* d : Screen().DataModules())
        if (d != except && SameText(d->Name(), name)) return d;
    return nullptr;
}

// A component that is not a control keeps a design position, stored as the
// lines Left and Top unless its class publishes properties of those names.
// 1 = Left, 2 = Top, 0 = not a design position line.
int DesignPositionLine(const TObject& obj, std::string_view name) {
    if (!dynamic_cast<const TComponent*>(&obj) || dynamic_cast<const TControl*>(&obj)) return 0;
    if (obj.ClassType().FindProp(name)) return 0;
    if (SameText(name, "Left")) return 1;
    if (SameText(name, "Top")) return 2;
    return 0;
}

std::string Describe(const TObject& obj) {
    if (auto* c = dynamic_cast<const TComponent*>(&obj)) {
        if (!c->Name().empty()) return c->Name();
    }
    return obj.ClassName();
}

std::vector<std::string> SplitDots(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t b = 0;
    for (;;) {
        std::size_t d = s.find('.', b);
        parts.emplace_back(s.substr(b, d == std::string_view::npos ? std::string_view::npos : d - b));
        if (d == std::string_view::npos) return parts;
        b = d + 1;
    }
}

// An error raised by a component while a text is read: one that names its own
// file (a form resource the component read) passes on as it stands; any other
// is placed at a line of the text being read, with its reason.
bool HasOwnFile(const std::exception& e) {
    auto* r = dynamic_cast<const EReadError*>(&e);
    return r && !r->File().empty();
}

std::string ReasonOf(const std::exception& e) {
    if (auto* r = dynamic_cast<const EReadError*>(&e)) return r->Reason();
    return e.what();
}

TComponent& RootOf(TComponent& c) { return c.Owner() ? *c.Owner() : c; }

}  // namespace vcl::detail
