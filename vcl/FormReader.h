// FormReader: reading components from form text (files ending in .form).
// The format is described in docs/form-format.md.
//
// Reading creates the components by class name through the class registry,
// owned by the root; controls are parented by the object they stand in. The
// published properties of each object are assigned in declaration order
// (base class first), whatever their order in the text; nested objects'
// properties (Font.Height) take the place of their object, and custom data
// blocks come after the published properties. A reference to a component that
// exists is set at once; one to a component further on in the text is set
// after the whole text has been read, before any Loaded. A reference to
// another root's component (Root.Component) is set at once when that root
// exists, else when a root of that name has been read (a pending reference).
// Event properties are bound to the root's published methods by name. The
// root's published fields are set to the components of their names. While
// reading, the root and every component read carry the loading and reading
// states; then Loaded runs once for each, in creation order, and the states
// are cleared.
//
// On any error the half-read root is destroyed completely (for
// ReadComponentIntoRoot: every component the reading made) and EReadError
// names the file and line.
#pragma once

#include "Classes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

struct TReadOptions {
    std::string FileName;    // for messages; its folder is the default BaseDir
    bool Designing = false;  // read in design state
    // The folder that relative file names inside the form (a database file)
    // are relative to; empty: the folder of FileName, or the current folder.
    std::string BaseDir;
};

// Reads a root from form text and returns it, owned by `owner` (may be null:
// then the caller owns it). A form or data module root has its OnCreate run
// after reading (DoCreate). A root whose name another form or data module
// already bears is renamed Name_1, Name_2, ...
TComponent* ReadComponentFromText(std::string_view text, TComponent* owner, const TReadOptions& options = {});
// Reads a form file (options.FileName is set to fileName). Raises EFOpenError
// when the file cannot be read.
TComponent* ReadComponentFromFile(const std::string& fileName, TComponent* owner, TReadOptions options = {});
// Reads form text into an existing root (a form class loading its resource):
// the text's root class must be the root's class or one of its bases. Runs no
// OnCreate (the form's own initialisation does).
void ReadComponentIntoRoot(TComponent& root, std::string_view text, const TReadOptions& options = {});

// Reads clipboard text -- one or more objects, as a form text writes the
// components of a root -- into an existing root, as components it owns.
// Top-level controls get `parent` (a window control of the root, or the root;
// nullptr = the root). A name the root (or an object read before) bears gets
// a fresh one: the name without its trailing digits and the smallest free
// number. References among the objects follow the new names; others are set
// when the root, or the root they name, has the component, and left empty
// when not. Loaded runs for each component read. Returns the top-level
// components made. On any error everything the reading made is destroyed and
// EReadError names the line.
std::vector<TComponent*> ReadComponentsIntoRoot(TComponent& root, std::string_view text, TComponent* parent = nullptr,
                                                const TReadOptions& options = {});

// Assigns one value written in the form text's syntax to a published property
// of a component, outside form reading: `path` is the property's name, dotted
// for nested objects (Font.Height). References are looked up in the
// component's root (its owner, or itself without one) and among the other
// roots (Root.Component); handlers in the root's published methods. Raises
// EReadError (no file, no line) for a bad value or an unknown property.
void SetPropertyText(TComponent& component, std::string_view path, std::string_view valueText);
// While a form is being read (from its first property to its components'
// Loaded and OnCreate): the folder its relative file names are relative to.
// Empty outside reading, and when the form's folder is the current one.
const std::string& CurrentFormFolder();
// A file name written in the form being read, made relative to the form's
// folder: returned unchanged when it is empty, absolute, or no form with a
// folder is being read.
std::string ExpandFormFileName(std::string_view fileName);

// Sets the pending references to components of roots that exist now (for a
// root made in code rather than read). Returns how many were set.
int FixupRootReferences();
// Pending references whose holder still exists.
int PendingRootReferenceCount();
// The reference ("Root.Component") that a property of `target` waits for,
// or "" when it waits for none: the writer keeps it, so that a form saved
// before that root is read loses nothing.
std::string PendingRootReference(const TObject& target, const TPropInfo& prop);
// Forgets what a property waits for (it has been given a value of its own).
void DropPendingRootReference(const TObject& target, const TPropInfo& prop);
// For a program that has read all its forms: sets what can be set now
// (FixupRootReferences), then raises EReadError at the file and line of the
// first reference still pending, naming the property, its component and the
// root that was never read.
void CheckRootReferences();

}  // namespace vcl
