/*
 * Translates colours to and from their names and describes TFont's published properties, so that a
 * font can be read and changed through TValues. The class table is built once, at the first
 * StaticClass call. Its setters are TFont's own, so a change made through a property reaches
 * OnChange just as one made in code does.
 */
#include "Graphics.h"

#include <array>
#include <utility>

namespace vcl {

namespace {
// Both lookups below scan this table. The count is kept by hand: one larger than the list would
// leave pairs with a null name at the end.
const std::array<std::pair<TColor, const char*>, 18> kColorNames = {{
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clWindowText, "clWindowText"},
    {clBtnFace, "clBtnFace"},
}};
}  // namespace

// An unnamed colour comes back as signed decimal: 0x80000005 gives "-2147483643".
std::string ColorToString(TColor c) {
    for (auto& [v, n] : kColorNames)
        if (v == c) return n;
    return std::to_string(c);
}

// Writes c on a match only; when it returns false the caller's value is untouched.
bool IdentToColor(const std::string& name, TColor& c) {
    for (auto& [v, n] : kColorNames)
        if (SameText(n, name)) {
            c = v;
            return true;
        }
    return false;
}

namespace {
// Colour property: an identifier when the colour has a name, else an integer.
TPropInfo ColorProp() {
    TPropInfo p;
    p.Name = "Color";
    p.Kind = TTypeKind::Integer;
    p.TypeName = "TColor";
    p.Default = TValue(TIdent{"clWindowText"});
    p.Description =
        "The text's colour: a colour name (clBlack, clRed, clWindowText, ...) or a number: red in its low byte, then "
        "green, then blue.";
    p.Get = [](const TObject& o) -> TValue {
        TColor c = static_cast<const TFont&>(o).Color();
        std::string n = ColorToString(c);
        // Each name in the table starts with "cl" and a decimal number cannot, so the prefix tells
        // the two apart: 0x0000FF gives the identifier clRed, 0x123456 the integer 1193046.
        if (n.rfind("cl", 0) == 0) return TIdent{n};
        return static_cast<std::int64_t>(c);
    };
    p.Set = [](TObject& o, const TValue& v) {
        auto& f = static_cast<TFont&>(o);
        // The cast keeps the low 32 bits, so 2147483656 (0x80000008) arrives as clWindowText.
        if (auto* i = std::get_if<std::int64_t>(&v)) return f.SetColor(static_cast<TColor>(*i));
        if (auto* id = std::get_if<TIdent>(&v)) {
            TColor c;
            if (IdentToColor(id->Name, c)) return f.SetColor(c);
            throw EPropertyError("Property Color: " + id->Name + " is not a colour");
        }
        detail::WrongValue("Color", "a colour", v);
    };
    return p;
}
}  // namespace

const TClassInfo& TFont::StaticClass() {
    using P = Published<TFont>;
    // The defaults repeat the initial values of TFont's fields; change both together.
    static const TClassInfo info = MakeClassInfo<TFont, TPersistent>(
        "TFont", {
                     P::Integer("Charset", &TFont::Charset, &TFont::SetCharset, DEFAULT_CHARSET)
                         .Doc("The number of the font's character set (1: the default one), kept with the form."),
                     ColorProp(),
                     P::Integer("Height", &TFont::Height, &TFont::SetHeight, -11)
                         .Doc("The font's height in pixels; a negative height leaves out the line's leading (-11 is 8 "
                              "points at 96 pixels per inch)."),
                     P::String("Name", &TFont::Name, &TFont::SetName, std::string("MS Sans Serif"))
                         .Doc("The name of the font family; a front end without it shows a similar one."),
                     [] {
                         // P::Set names the type only for a setter whose argument is not a plain
                         // integer. TFontStyles is unsigned, so the name is filled in here.
                         TPropInfo style =
                             P::Set("Style", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, &TFont::Style,
                                    &TFont::SetStyle, 0u)
                                 .Doc("Bold, italic, underlined and struck-out text, in any combination.");
                         style.TypeName = "TFontStyles";
                         return style;
                     }(),
                 });
    return info;
}

// Copies the fields directly rather than through the setters, so OnChange fires once, after the
// whole font is in place. OnChange itself is not copied.
void TFont::Assign(const TPersistent& source) {
    auto* f = dynamic_cast<const TFont*>(&source);
    if (!f) return TPersistent::Assign(source);
    FName = f->FName;
    FHeight = f->FHeight;
    FStyle = f->FStyle;
    FColor = f->FColor;
    FCharset = f->FCharset;
    Changed();
}

bool TFont::operator==(const TFont& o) const {
    return FName == o.FName && FHeight == o.FHeight && FStyle == o.FStyle && FColor == o.FColor &&
           FCharset == o.FCharset;
}

}  // namespace vcl
