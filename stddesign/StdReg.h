// StdReg: the design-time registration of the framework's own component
// classes, made through the same calls a package's registration makes.
//
// RegisterStandardDesign puts, in this order, the pages
//   "Standard"         TLabel, TButton, TCheckBox
//   "Common Controls"  TTreeView
//   "Data Access"      TDataSource, TTable, TQuery, TMemTable,
//                      TSQLiteConnection (and TPgConnection in a build with
//                      the PostgreSQL datasets)
// on the palette and binds the fields editor (FieldsEditor.h) to every
// dataset class. A design host calls it once at start-up, before it loads any
// package, so that the package pages follow these. Everything is registered
// under the module name "stddesign30", so UnRegisterStandardDesign (or
// UnRegisterModule) withdraws all of it. The icons are bitmap resources of
// that module named after the classes in capitals; a table or query made
// under TTable or TQuery shows the TTable or TQuery icon whichever database
// class it is.
//
// TTable and TQuery are not classes but class choices (Connection.h): in a
// form text they are made of the table or query class of the connection
// their Connection names. Their palette entries are classes of those names
// that are not in the class registry; creating one (TClassInfo::Create) makes
// the table or query class of the first database connection the owner holds
// (else the first of another root being designed, else of a data module),
// already connected to it through Connection and marked to be written back
// as TTable or TQuery. Without any connection it refuses with a message that
// says to place one first. The form writer writes such a component as TTable
// or TQuery only while reading it back would choose its class again (its
// connection on the same root, before it; Filer.h), else under its own class,
// so a saved form always reads back.
#pragma once

#include "../vcl/Classes.h"

#include <string_view>

namespace vcl {

// The module the standard registrations are tagged with.
inline constexpr std::string_view kStandardDesignModule = "stddesign30";

// Registers the standard palette pages and the fields editor; does nothing
// when they are registered already.
void RegisterStandardDesign();
// Withdraws them again.
void UnRegisterStandardDesign();
bool StandardDesignRegistered();

// The palette entries standing for the class choices TTable and TQuery.
const TClassInfo& TableChoiceClass();
const TClassInfo& QueryChoiceClass();

}  // namespace vcl
