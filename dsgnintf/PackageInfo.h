// PackageInfo: what a package module is and how it presents itself.
//
// A package is a shared library that carries
//  - its package information, in the ELF section ".vesker.pkginfo", as bytes
//    made at compile time, so that a host reads it from the file without
//    loading the module or running any of its code (ReadPackageInfo); and
//  - its entry points, exported C functions:
//      const TPackageUnitTable* GetPackageInfoTable(void);
//          the unit table: the number of units and one (initialization,
//          finalization) routine pair per unit, in initialization order;
//      void Initialize(void);  runs the initializations in table order;
//      void Finalize(void);    runs the finalizations in reverse order;
//      const TPackageRegisterTable* GetPackageRegisterTable(void);
//          optional: the registration procedures ("Register") of the units
//          that have one, in the order the host calls them.
//
// A package's main unit declares all of it with two or three macros:
//
//   VCL_PACKAGE_INFO({
//       .Name = "vesker",
//       .Kind = vcl::TPackageKind::DesignOnly,
//       .Description = "VeskerNavigator and BrennikNavigator",
//       .Requires = {"VCLDB30", "vcl30"},
//       .Units = {{"vesker", true}, {"FTreenav"}, {"SysInit"}, ...},
//       .Version = {.FileVersion = {1, 0, 0, 0}, .ProductVersion = {1, 0, 0, 0}},
//   });
//   const vcl::TPackageUnitEntry kUnits[] = {{&FTreenavInit, &FTreenavFini}, ...};
//   VCL_PACKAGE_ENTRY_POINTS(kUnits);
//   const vcl::TPackageRegisterEntry kRegister[] = {{"TreeReg", &treereg::Register}};
//   VCL_PACKAGE_REGISTER_PROCS(kRegister);
//
// A mistake in the information (an empty or ill-formed name, no main unit or
// two, a main unit not named after the package, text that is not UTF-8)
// stops the compilation.
//
// Information layout (little-endian; str = u32 byte length + UTF-8 bytes):
//   "VSKPKGIN" | u16 format (1) | u8 kind | u8 0 | u32 total size
//   str name | str description | u32 length + UTF-16LE description
//   u32 n, n x str required package
//   u32 n, n x (u8 flags (1: main unit) + str unit name)
//   u16[4] file version | u16[4] product version
//   u32 n, n x (str key + str text)  -- the version texts
// The version texts are, in this order, CompanyName, FileDescription,
// FileVersion, InternalName, LegalCopyright, LegalTrademarks,
// OriginalFilename, ProductName, ProductVersion, Comments. FileVersion and
// ProductVersion default to the dotted version numbers, the others to "".
#pragma once

#include "../vcl/SysUtils.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcl {

// ------------------------------------------------------------ errors ---

// A file that is not a package module, malformed package information, or a
// package the loader refuses.
class EPackageError : public Exception {
public:
    using Exception::Exception;
};

// ------------------------------------------------------ the information ---

enum class TPackageKind : std::uint8_t {
    DesignOnly = 1,  // installed into a design host, not used by applications
    RunTime = 2,     // used by applications (and required by design packages)
    DesignAndRunTime = 3,
};

const char* PackageKindName(TPackageKind kind);

// As read back from a module.
struct TPackageUnit {
    std::string Name;
    bool Main = false;
    bool operator==(const TPackageUnit&) const = default;
};

struct TPackageVersion {
    std::array<std::uint16_t, 4> FileVersion{};
    std::array<std::uint16_t, 4> ProductVersion{};
    std::vector<std::pair<std::string, std::string>> Texts;  // key, text; in stored order
    // The text of a key ("" when absent).
    std::string Text(std::string_view key) const;
};

struct TPackageInfo {
    std::string Name;
    TPackageKind Kind = TPackageKind::RunTime;
    std::string Description;            // UTF-8
    std::u16string DescriptionUtf16;    // the same text as UTF-16
    std::vector<std::string> Requires;  // in order
    std::vector<TPackageUnit> Units;    // contained units, in order
    TPackageVersion Version;
    // The name of the unit marked as main.
    std::string MainUnit() const;
};

// The section that holds the information.
inline constexpr std::string_view kPackageInfoSection = ".vesker.pkginfo";

// Reads the package information from a module file without loading it.
// Raises EFOpenError when the file cannot be read, EPackageError when it is
// not a package module (not a 64-bit little-endian ELF shared library, no
// package information, or malformed information); the message names the file.
TPackageInfo ReadPackageInfo(const std::string& fileName);
// The same on the bytes of a module file held in memory; `fileName` names it
// in messages. Never reads outside `image`.
TPackageInfo ParsePackageImage(std::string_view image, const std::string& fileName);
// Decodes the contents of the information section alone.
TPackageInfo DecodePackageInfo(std::string_view section, const std::string& fileName);

// -------------------------------------------------------- declaration ---

struct TPackageUnitDecl {
    std::string_view Name{};
    bool Main = false;
};

struct TPackageVersionDecl {
    std::array<std::uint16_t, 4> FileVersion{};
    std::array<std::uint16_t, 4> ProductVersion{};
    std::string_view CompanyName{};
    std::string_view FileDescription{};
    std::string_view FileVersionText{};  // "" = the dotted FileVersion
    std::string_view InternalName{};
    std::string_view LegalCopyright{};
    std::string_view LegalTrademarks{};
    std::string_view OriginalFilename{};
    std::string_view ProductName{};
    std::string_view ProductVersionText{};  // "" = the dotted ProductVersion
    std::string_view Comments{};
};

struct TPackageInfoDecl {
    std::string_view Name{};
    TPackageKind Kind = TPackageKind::RunTime;
    std::string_view Description{};  // UTF-8
    std::vector<std::string_view> Requires{};
    std::vector<TPackageUnitDecl> Units{};
    TPackageVersionDecl Version{};
};

namespace pkginfo {

inline constexpr char kMagic[8] = {'V', 'S', 'K', 'P', 'K', 'G', 'I', 'N'};
inline constexpr std::uint16_t kFormat = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxSize = 1u << 20;  // a reader refuses larger sections

// Constant-evaluated checks raise this; at compile time the throw itself is
// the diagnostic.
struct TDeclError {
    const char* What;
};

constexpr bool IsIdentChar(char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// A name: identifiers joined by dots ("vcl30", "Vcl.Forms").
constexpr bool IsValidName(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    bool first = true;
    for (char c : s) {
        if (c == '.') {
            if (first) return false;
            first = true;
            continue;
        }
        if (!IsIdentChar(c, first)) return false;
        first = false;
    }
    return !first;
}

// Decodes UTF-8; returns false for invalid text (overlong forms, surrogates,
// values above U+10FFFF, truncated sequences).
constexpr bool Utf8ToUtf16(std::string_view s, std::u16string* out) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (len > s.size() - i) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (out) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out->push_back(static_cast<char16_t>(cp));
            }
        }
        i += len;
    }
    return true;
}

constexpr void PutU8(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}
constexpr void PutU16(std::vector<unsigned char>& out, unsigned v) {
    PutU8(out, v);
    PutU8(out, v >> 8);
}
constexpr void PutU32(std::vector<unsigned char>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}
constexpr void PutStr(std::vector<unsigned char>& out, std::string_view s) {
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    for (char c : s) out.push_back(static_cast<unsigned char>(c));
}
constexpr void PutText(std::vector<unsigned char>& out, std::string_view s) {
    if (!Utf8ToUtf16(s, nullptr)) throw TDeclError{"package information: a text is not valid UTF-8"};
    PutStr(out, s);
}

// Dotted version text: "1.0.0.0".
struct TVersionText {
    char Text[24] = {};
    std::size_t Length = 0;
    constexpr std::string_view View() const { return std::string_view(Text, Length); }
};
constexpr TVersionText VersionText(const std::array<std::uint16_t, 4>& v) {
    TVersionText t;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) t.Text[t.Length++] = '.';
        unsigned n = v[i];
        char digits[5] = {};
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n);
        while (k) t.Text[t.Length++] = digits[--k];
    }
    return t;
}

constexpr bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace pkginfo

// Encodes package information in the layout above; raises
// pkginfo::TDeclError for a declaration a reader would refuse.
constexpr std::vector<unsigned char> EncodePackageInfo(const TPackageInfoDecl& d) {
    using namespace pkginfo;
    if (!IsValidName(d.Name)) throw TDeclError{"package information: the package name is not a valid name"};
    if (d.Kind != TPackageKind::DesignOnly && d.Kind != TPackageKind::RunTime &&
        d.Kind != TPackageKind::DesignAndRunTime)
        throw TDeclError{"package information: unknown package kind"};
    std::vector<unsigned char> out;
    for (char c : kMagic) out.push_back(static_cast<unsigned char>(c));
    PutU16(out, kFormat);
    PutU8(out, static_cast<unsigned>(d.Kind));
    PutU8(out, 0);
    PutU32(out, 0);  // total size, filled in below
    PutStr(out, d.Name);
    PutText(out, d.Description);
    std::u16string wide;
    Utf8ToUtf16(d.Description, &wide);
    PutU32(out, static_cast<std::uint32_t>(wide.size() * 2));
    for (char16_t c : wide) PutU16(out, c);
    PutU32(out, static_cast<std::uint32_t>(d.Requires.size()));
    for (std::string_view r : d.Requires) {
        if (!IsValidName(r)) throw TDeclError{"package information: a required package name is not a valid name"};
        PutStr(out, r);
    }
    int mains = 0;
    PutU32(out, static_cast<std::uint32_t>(d.Units.size()));
    for (const TPackageUnitDecl& u : d.Units) {
        if (!IsValidName(u.Name)) throw TDeclError{"package information: a unit name is not a valid name"};
        if (u.Main) {
            ++mains;
            if (!SameName(u.Name, d.Name))
                throw TDeclError{"package information: the main unit is not named after the package"};
        }
        PutU8(out, u.Main ? 1u : 0u);
        PutStr(out, u.Name);
    }
    if (mains != 1) throw TDeclError{"package information: exactly one unit must be the main unit"};
    for (std::uint16_t v : d.Version.FileVersion) PutU16(out, v);
    for (std::uint16_t v : d.Version.ProductVersion) PutU16(out, v);
    const TPackageVersionDecl& v = d.Version;
    const TVersionText fileDotted = VersionText(v.FileVersion);
    const TVersionText productDotted = VersionText(v.ProductVersion);
    const std::string_view fileText = v.FileVersionText.empty() ? fileDotted.View() : v.FileVersionText;
    const std::string_view productText = v.ProductVersionText.empty() ? productDotted.View() : v.ProductVersionText;
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"CompanyName", v.CompanyName},
        {"FileDescription", v.FileDescription},
        {"FileVersion", fileText},
        {"InternalName", v.InternalName},
        {"LegalCopyright", v.LegalCopyright},
        {"LegalTrademarks", v.LegalTrademarks},
        {"OriginalFilename", v.OriginalFilename},
        {"ProductName", v.ProductName},
        {"ProductVersion", productText},
        {"Comments", v.Comments},
    };
    PutU32(out, static_cast<std::uint32_t>(std::size(texts)));
    for (const auto& [key, text] : texts) {
        PutStr(out, key);
        PutText(out, text);
    }
    if (out.size() > kMaxSize) throw TDeclError{"package information: too large"};
    const auto total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[12 + static_cast<std::size_t>(i)] = static_cast<unsigned char>((total >> (8 * i)) & 0xFF);
    return out;
}

namespace pkginfo {
template <TPackageInfoDecl (*Make)()>
constexpr std::size_t EncodedSize() {
    return EncodePackageInfo(Make()).size();
}
template <TPackageInfoDecl (*Make)()>
constexpr std::array<unsigned char, EncodedSize<Make>()> EncodedImage() {
    std::array<unsigned char, EncodedSize<Make>()> image{};
    const std::vector<unsigned char> bytes = EncodePackageInfo(Make());
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = bytes[i];
    return image;
}
}  // namespace pkginfo

// ------------------------------------------------------- entry points ---

extern "C" {
typedef void (*TPackageUnitProc)(void);
// One unit's routine pair; either may be null (nothing to do).
struct TPackageUnitEntry {
    TPackageUnitProc Initialization;
    TPackageUnitProc Finalization;
};
struct TPackageUnitTable {
    std::int32_t UnitCount;
    const TPackageUnitEntry* Units;
};
// One unit's registration procedure.
struct TPackageRegisterEntry {
    const char* UnitName;
    TPackageUnitProc Register;
};
struct TPackageRegisterTable {
    std::int32_t Count;
    const TPackageRegisterEntry* Procs;
};
}

// The exported names.
inline constexpr const char* kPackageInitializeName = "Initialize";
inline constexpr const char* kPackageFinalizeName = "Finalize";
inline constexpr const char* kPackageUnitTableName = "GetPackageInfoTable";
inline constexpr const char* kPackageRegisterTableName = "GetPackageRegisterTable";

namespace pkginfo {
// Initializes the units from `done` on, in table order. If one fails, the
// units initialized so far are finalized in reverse and the error passes on.
inline void RunInitializations(const TPackageUnitTable& t, std::int32_t& done);
// Finalizes the initialized units in reverse order; all of them run even if
// one fails, and the first error then passes on.
inline void RunFinalizations(const TPackageUnitTable& t, std::int32_t& done) {
    std::exception_ptr first;
    while (done > 0) {
        --done;
        if (TPackageUnitProc fini = t.Units[done].Finalization) {
            try {
                fini();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    if (first) std::rethrow_exception(first);
}
inline void RunInitializations(const TPackageUnitTable& t, std::int32_t& done) {
    while (done < t.UnitCount) {
        if (TPackageUnitProc init = t.Units[done].Initialization) {
            try {
                init();
            } catch (...) {
                try {
                    RunFinalizations(t, done);
                } catch (...) {}
                throw;
            }
        }
        ++done;
    }
}
}  // namespace pkginfo

}  // namespace vcl

#define VCL_PKG_EXPORT extern "C" __attribute__((visibility("default")))

// Declares the package information of the module (once, in the main unit).
// The argument is a braced TPackageInfoDecl initializer.
#define VCL_PACKAGE_INFO(...)                                                                              \
    namespace {                                                                                            \
    constexpr ::vcl::TPackageInfoDecl VclPackageInfoDecl() { return ::vcl::TPackageInfoDecl __VA_ARGS__; } \
    [[gnu::section(".vesker.pkginfo"), gnu::used, gnu::retain]] constexpr auto VclPackageInfoImage =       \
        ::vcl::pkginfo::EncodedImage<&VclPackageInfoDecl>();                                               \
    }                                                                                                      \
    static_assert(true)

// Defines GetPackageInfoTable, Initialize and Finalize over an array of
// TPackageUnitEntry (in initialization order).
#define VCL_PACKAGE_ENTRY_POINTS(unitArray)                                                                            \
    namespace {                                                                                                        \
    const ::vcl::TPackageUnitTable VclPackageUnitTable{                                                                \
        static_cast<std::int32_t>(sizeof(unitArray) / sizeof((unitArray)[0])), (unitArray)};                           \
    std::int32_t VclPackageUnitsDone = 0;                                                                              \
    }                                                                                                                  \
    VCL_PKG_EXPORT const ::vcl::TPackageUnitTable* GetPackageInfoTable(void) { return &VclPackageUnitTable; }          \
    VCL_PKG_EXPORT void Initialize(void) {                                                                             \
        ::vcl::pkginfo::RunInitializations(VclPackageUnitTable, VclPackageUnitsDone);                                  \
    }                                                                                                                  \
    VCL_PKG_EXPORT void Finalize(void) { ::vcl::pkginfo::RunFinalizations(VclPackageUnitTable, VclPackageUnitsDone); } \
    static_assert(true)

// Defines GetPackageRegisterTable over an array of TPackageRegisterEntry.
#define VCL_PACKAGE_REGISTER_PROCS(registerArray)                                                        \
    namespace {                                                                                          \
    const ::vcl::TPackageRegisterTable VclPackageRegisterTable{                                          \
        static_cast<std::int32_t>(sizeof(registerArray) / sizeof((registerArray)[0])), (registerArray)}; \
    }                                                                                                    \
    VCL_PKG_EXPORT const ::vcl::TPackageRegisterTable* GetPackageRegisterTable(void) {                   \
        return &VclPackageRegisterTable;                                                                 \
    }                                                                                                    \
    static_assert(true)
