// The persistent field classes a test tries one after another, each with the
// columns it is meant to fit.
#pragma once

#include "DB.h"

#include <string>
#include <vector>

namespace testsupport {

struct TFieldClass {
    const char* Class;
    vcl::TField* (*Make)(vcl::TComponent* owner);
};

// Every field class a column can be declared for, string field first.
inline const std::vector<TFieldClass>& FieldClasses() {
    static const std::vector<TFieldClass> classes = {
        {"TStringField", [](vcl::TComponent* o) -> vcl::TField* { return new vcl::TStringField(o); }},
        {"TIntegerField", [](vcl::TComponent* o) -> vcl::TField* { return new vcl::TIntegerField(o); }},
        {"TFloatField", [](vcl::TComponent* o) -> vcl::TField* { return new vcl::TFloatField(o); }},
        {"TBooleanField", [](vcl::TComponent* o) -> vcl::TField* { return new vcl::TBooleanField(o); }},
        {"TBlobField", [](vcl::TComponent* o) -> vcl::TField* { return new vcl::TBlobField(o); }},
    };
    return classes;
}

}  // namespace testsupport
