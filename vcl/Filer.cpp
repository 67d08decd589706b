#include "Filer.h"

namespace vcl {

// Placeholder until the form-text reader lands.
TComponent* ReadComponentFromText(std::string_view, TComponent*, const TReadOptions&) {
    throw EInvalidOperation("Form text reading is not available yet");
}
void ReadComponentIntoRoot(TComponent&, std::string_view, const TReadOptions&) {
    throw EInvalidOperation("Form text reading is not available yet");
}
std::string WriteComponentToText(const TComponent&) {
    throw EInvalidOperation("Form text writing is not available yet");
}

} // namespace vcl
