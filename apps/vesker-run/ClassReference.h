// ClassReference: the class reference of every class the run host carries,
// read from the class registry and the design-time registrations (palette,
// component editors), as Markdown. `vesker-run --classes` prints it and
// docs/reference.md is that text.
//
// Classes are grouped by the library that holds their class information:
// the framework's libraries first, in the order of their layers, then the
// package's (its components) and any other. Inside a group they come by
// name. Per class: its base class, its library, its palette page, the
// properties and events it inherits (by name, with the class that declares
// them), those it declares itself in declaration order (type, default, the
// one-line description given beside the declaration; an event's
// parameters) and the verbs of its component editor.
//
// Besides the registered classes the reference holds the base classes that
// publish something, the nested objects of properties (Font) and the names
// a form text may give for a class another component chooses (TTable).
#pragma once

#include "Classes.h"

#include <string>
#include <vector>

namespace vesker {

// One class of the reference.
struct TReferenceClass {
    const vcl::TClassInfo* Info = nullptr;
    std::string Library;             // "vcl30", "vesker_components", ...; "" when not known
    std::string PalettePage;         // "" when it is on no page
    bool Registered = false;         // in the class registry (form texts can name it)
    bool Choice = false;             // a form text's name for a class another component chooses
    bool Nested = false;             // only reached as the nested object of a property
    std::vector<std::string> Verbs;  // its component editor's, in order
};

// The reference's classes in the reference's order. Registers the
// design-time code first (as --design does) when it is not yet registered.
std::vector<TReferenceClass> ReferenceClasses();

// The reference as Markdown.
std::string ClassReferenceText();

// What the reference lacks for the properties and events the classes
// declare: one line per published property or event without a description
// ("TLabel.Caption: no description") and per event parameter without a
// name. Empty when nothing lacks.
std::vector<std::string> DescriptionGaps(const std::vector<TReferenceClass>& classes);
// The same for the classes of the framework's and the package's libraries.
std::vector<std::string> ClassReferenceGaps();

}  // namespace vesker
