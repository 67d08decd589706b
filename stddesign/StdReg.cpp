/*
 * Fills the palette, binds the dataset editor, and supplies two class infos whose Create hook
 * settles on a real class only when a component is made. The hook looks for a connection, takes
 * the table or query class it offers and returns an instance already linked to it. Registration
 * runs under one module name, which serves both to withdraw the entries and to tell whether they
 * are present.
 */
#include "StdReg.h"

#include "ComCtrls.h"
#include "Connection.h"
#include "DB.h"
#include "DesignIntf.h"
#include "FieldsEditor.h"
#include "Forms.h"
#include "MemTable.h"
#include "SQLiteDB.h"
#include "StdCtrls.h"
#include "SysUtils.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vcl {

#ifdef VESKER_STDDESIGN_PG
// StdRegPg.cpp: the PostgreSQL classes of the page "Data Access".
void AddPgDataAccessClasses(std::vector<const TClassInfo*>& classes);
#endif

namespace {

// Makes the table (or query) class of the first connection `owner` holds,
// connected to it, to be written back under the choice's name.
TComponent* CreateOfConnection(TComponent* owner, const std::string& choice, bool table) {
    const char* kind = table ? "table" : "query";
    if (!owner) throw EComponentError("A " + choice + " is made on a form or data module, and none is given");
    // The owner's own connections first, then those of the other roots being
    // designed and of the screen's data modules.
    std::vector<TComponent*> roots{owner};
    for (IFormDesigner* d : FormDesigners())
        if (TComponent* r = d->GetRoot(); r && std::find(roots.begin(), roots.end(), r) == roots.end())
            roots.push_back(r);
    for (TDataModule* m : Screen().DataModules())
        if (std::find(roots.begin(), roots.end(), m) == roots.end()) roots.push_back(m);
    TCustomConnection* connection = nullptr;
    for (TComponent* root : roots) {
        for (TComponent* c : root->Components()) {
            auto* conn = dynamic_cast<TCustomConnection*>(c);
            // A connection that offers no class of the wanted kind is passed over and the search
            // goes on: if the owner's only connection has a null QueryClass, a query takes the
            // next root's connection that has one.
            if (conn && !conn->HasState(csDestroying) && (table ? conn->TableClass() : conn->QueryClass())) {
                connection = conn;
                break;
            }
        }
        if (connection) break;
    }
    if (!connection)
        throw EComponentError("A " + choice + " is made of the " + kind +
                              " class of its database connection: " + "place a connection (TSQLiteConnection) on " +
                              (owner->Name().empty() ? owner->ClassName() : owner->Name()) + " first");
    const TClassInfo* cls = table ? connection->TableClass() : connection->QueryClass();
    const TPropInfo* prop = cls->FindProp("Connection");
    // Checked before anything is created, so a refusal here leaves nothing to undo.
    if (!cls->Create || !prop || !prop->Set)
        throw EComponentError(connection->DisplayName() + " offers " + cls->Name + ", which cannot stand for a " +
                              choice);
    TComponent* c = cls->Create(owner);
    // The new component already has its owner, so a failure in either step must free it, or a
    // half-connected one would stay behind.
    try {
        c->SetStreamedClassName(choice);
        prop->Set(*c, TComponentRef{connection});
    } catch (...) {
        c->Free();
        throw;
    }
    return c;
}

TClassInfo ChoiceInfo(const std::string& name, bool table) {
    TClassInfo info;
    info.Name = name;
    info.Parent = &TConnectionDataSet::StaticClass();
    // Captures by value, because the hook outlives this call's parameters.
    info.Create = [name, table](TComponent* owner) { return CreateOfConnection(owner, name, table); };
    return info;
}

}  // namespace

const TClassInfo& TableChoiceClass() {
    // Static, so the address handed to RegisterComponents stays valid and is the same on every
    // call.
    static const TClassInfo info = ChoiceInfo("TTable", true);
    return info;
}

const TClassInfo& QueryChoiceClass() {
    static const TClassInfo info = ChoiceInfo("TQuery", false);
    return info;
}

bool StandardDesignRegistered() {
    // Asks the palette instead of keeping a flag, so a direct UnRegisterModule is noticed too and
    // the pages can be registered again.
    for (const TPaletteEntry& e : PaletteEntries())
        if (e.Module == kStandardDesignModule) return true;
    return false;
}

void RegisterStandardDesign() {
    if (StandardDesignRegistered()) return;
    TRegisteringModuleScope scope{std::string(kStandardDesignModule)};
    try {
        RegisterComponents("Standard", {&TLabel::StaticClass(), &TButton::StaticClass(), &TCheckBox::StaticClass()});
        RegisterComponents("Common Controls", {&TTreeView::StaticClass()});
        std::vector<const TClassInfo*> data = {&TDataSource::StaticClass(), &TableChoiceClass(), &QueryChoiceClass(),
                                               &TMemTable::StaticClass(), &TSQLiteConnection::StaticClass()};
#ifdef VESKER_STDDESIGN_PG
        AddPgDataAccessClasses(data);
#endif
        RegisterComponents("Data Access", data);
        RegisterComponentEditor<TDataSetEditor>(TDataSet::StaticClass());
    } catch (...) {
        // Without this, pages registered before the failure would make StandardDesignRegistered
        // return true, and a second attempt would return early with the rest missing.
        UnRegisterModule(kStandardDesignModule);
        throw;
    }
}

void UnRegisterStandardDesign() { UnRegisterModule(kStandardDesignModule); }

}  // namespace vcl
