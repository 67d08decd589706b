// FormWriter: writing components as form text, in the format that
// FormReader reads (docs/form-format.md).
#pragma once

#include "Classes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// Writes a root and the components it owns as form text. Raises EWriteError
// for what the format cannot hold (a reference to a component without a
// name, a float that is not finite).
std::string WriteComponentToText(const TComponent& root);
void WriteComponentToFile(const TComponent& root, const std::string& fileName);
// Writes some components of a root as a sequence of objects (clipboard
// text), in the root's order, each with the controls it holds; one held by
// another of them is written inside it. Raises EWriteError as above and for
// a component the root does not own.
std::string WriteComponentsToText(const TComponent& root, const std::vector<const TComponent*>& components);

// The value of a published property in the form text's syntax.
std::string GetPropertyText(const TComponent& component, std::string_view path);

// The text of a string in the form text's syntax ('It''s'+#10+'ok').
std::string QuoteFormString(std::string_view s);

}  // namespace vcl
