// Graphics: colours and fonts as models (a front end draws them).
#pragma once

#include "Classes.h"

#include <cstdint>
#include <string>

namespace vcl {

// A colour: 0x00BBGGRR, or a system colour (high byte 0x80 or more).
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);

// Colour names as form files write them; a colour without a name is written
// as an integer.
std::string ColorToString(TColor c);
bool IdentToColor(const std::string& name, TColor& c);

enum TFontStyle : unsigned { fsBold = 1u << 0, fsItalic = 1u << 1, fsUnderline = 1u << 2, fsStrikeOut = 1u << 3 };
using TFontStyles = unsigned;
constexpr int DEFAULT_CHARSET = 1;

class TFont : public TPersistent {
    VCL_DECLARE_CLASS(TFont)
public:
    const std::string& Name() const { return FName; }
    void SetName(const std::string& v) {
        FName = v;
        Changed();
    }
    // Negative: pixel height of the characters; positive: of the cell.
    int Height() const { return FHeight; }
    void SetHeight(int v) {
        FHeight = v;
        Changed();
    }
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles v) {
        FStyle = v;
        Changed();
    }
    TColor Color() const { return FColor; }
    void SetColor(TColor v) {
        FColor = v;
        Changed();
    }
    int Charset() const { return FCharset; }
    void SetCharset(int v) {
        FCharset = v;
        Changed();
    }
    void Assign(const TPersistent& source) override;
    bool operator==(const TFont& o) const;

    TNotifyEvent OnChange;

private:
    void Changed() {
        if (OnChange) OnChange(this);
    }
    std::string FName = "MS Sans Serif";
    int FHeight = -11;
    TFontStyles FStyle = 0;
    TColor FColor = clWindowText;
    int FCharset = DEFAULT_CHARSET;
};

}  // namespace vcl
