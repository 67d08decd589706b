// FormText: form text as the parser gives it, and what the form reader and
// writer share. For the framework's own sources only.
#pragma once

#include "../Classes.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vcl::detail {

// Deeper nesting of objects or collections is refused: real forms stay far
// below it, and it bounds the reader's recursion.
constexpr int kMaxDepth = 64;
// Sort keys of custom data blocks start here, after every published property.
constexpr int kCustomBase = INT_MAX / 2;

// ------------------------------------------------------------ the text ---

struct TPropText;

struct TItemText {
    int Line = 0;
    std::vector<TPropText> Props;
};

struct TValueText {
    enum TKind { vkInteger, vkFloat, vkString, vkIdent, vkSet, vkList, vkCollection };
    TKind Kind = vkInteger;
    int Line = 0;
    std::int64_t Int = 0;
    double Flt = 0;
    std::string Str;                   // a string's bytes, or an identifier (dotted)
    std::vector<std::string> Members;  // a set
    std::vector<TValueText> Items;     // a list
    std::vector<TItemText> Coll;       // a collection
};

struct TPropText {
    std::string Name;
    int Line = 0;
    TValueText Value;
};

struct TObjectText {
    std::string Name, ClassName;
    int Line = 0;
    std::vector<TPropText> Props;
    std::vector<TObjectText> Children;
};

// "an integer", "a string", ... for messages.
const char* KindText(TValueText::TKind k);

// ------------------------------------------------------------- parser ---

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Each raises EReadError naming `file` and the line.

// A root object and everything in it.
TObjectText ParseFormFile(std::string_view text, const std::string& file);
// One or more objects, one after the other (clipboard text).
std::vector<TObjectText> ParseFormObjects(std::string_view text, const std::string& file);
// One value alone (a property's text).
TValueText ParseFormValue(std::string_view text, const std::string& file);

// ----------------------------------------------------- shared helpers ---

const TPropInfo* NameProp();
// Custom data blocks of a class, base class first, each in declaration order.
std::vector<const TCustomDataInfo*> AllCustomData(const TClassInfo& cls);
// The forms and data modules that exist, found by name (letter case ignored).
TComponent* FindRoot(std::string_view name, const TComponent* except);
// A component that is not a control keeps a design position, stored as the
// lines Left and Top unless its class publishes properties of those names.
// 1 = Left, 2 = Top, 0 = not a design position line.
int DesignPositionLine(const TObject& obj, std::string_view name);
// The object's name, or its class name when it has none.
std::string Describe(const TObject& obj);
std::vector<std::string> SplitDots(std::string_view s);
// An error raised by a component while a text is read: one that names its own
// file (a form resource the component read) passes on as it stands; any other
// is placed at a line of the text being read, with its reason.
bool HasOwnFile(const std::exception& e);
std::string ReasonOf(const std::exception& e);
// The root whose names a component's references are looked up in: its owner, or itself.
TComponent& RootOf(TComponent& c);

}  // namespace vcl::detail
