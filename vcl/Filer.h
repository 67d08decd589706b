// Filer: reading and writing components as form text (files ending in .form).
//
// Reading creates the components by class name through the class registry,
// owned by the root; assigns published properties in declaration order; sets
// references once their targets exist (late ones after the whole text has been
// read, before any Loaded); binds event properties to the root's published
// methods by name; then calls Loaded once for each component read, in creation
// order, and clears the loading and reading states. On any error the half-read
// root is destroyed completely and EReadError names the file and line.
#pragma once

#include "Classes.h"

#include <string>
#include <string_view>

namespace vcl {

struct TReadOptions {
    std::string FileName;    // for messages, and to resolve relative file names
    bool Designing = false;  // read in design state
};

// Reads a root from form text and returns it, owned by `owner` (may be null:
// then the caller owns it).
TComponent* ReadComponentFromText(std::string_view text, TComponent* owner, const TReadOptions& options = {});
// Reads form text into an existing root (a form class loading its resource):
// the text's root class must be the root's class or one of its bases.
void ReadComponentIntoRoot(TComponent& root, std::string_view text, const TReadOptions& options = {});
// Writes a root and the components it owns as form text.
std::string WriteComponentToText(const TComponent& root);

} // namespace vcl
