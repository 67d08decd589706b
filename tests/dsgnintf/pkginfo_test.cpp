/*
 * Checks reading a package's information at three levels: the ELF image that carries it in a
 * section, the encoded block itself, and the declaration that is encoded. ReadPackageInfo is tried
 * on real modules; for damage, BuildElf and SampleBlob make a small valid image or block, a case
 * changes a few bytes, and PackageErrorOf returns the message to compare. The two table-driven
 * reader tests first parse the unchanged sample, so a refusal can be put down to the change. Put
 * and Get work at fixed byte offsets, so the sample's texts and the offsets in the tests belong
 * together.
 */
#include "PackageInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

using namespace vcl;

namespace {

using Strings = std::vector<std::string>;

// Returns an empty string when f throws no EPackageError, and the cases whose message is "" rely
// on that to mean a successful parse.
template <class F>
std::string PackageErrorOf(F f) {
    try {
        f();
    } catch (const EPackageError& e) {
        return e.what();
    }
    return "";
}

// Writes the value low byte first, over bytes that must already exist, as the image is not grown:
// value 0x0102 in 2 bytes gives 02 01. At most 8 bytes, the width of the value.
void Put(std::string& image, std::uint64_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        image[offset + static_cast<std::uint64_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The inverse of Put, so it starts at the highest byte: 02 01 becomes 0x01, then 0x0102. The cast
// to unsigned char keeps a byte such as 0xFF from being sign-extended and filling the upper bits.
std::uint64_t Get(const std::string& image, std::uint64_t offset, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(image[offset + static_cast<std::uint64_t>(i)]);
    return v;
}

struct Section {
    std::string Name;
    std::uint32_t Type;
    std::string Data;
};

// A minimal 64-bit little-endian ELF shared object: the header, the
// sections' data, the section name table, then the section headers. Section
// 0 is the null section; the name table comes last.
std::string BuildElf(const std::vector<Section>& sections) {
    std::string image(64, '\0');
    // The literal is split because a hex escape takes all hex digits that follow it, and the E of
    // ELF is one. Bytes 4 to 6 say 64-bit, little-endian and version 1.
    std::memcpy(image.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    Put(image, 16, 3, 2);   // ET_DYN
    Put(image, 18, 62, 2);  // x86-64
    Put(image, 20, 1, 4);
    Put(image, 52, 64, 2);
    // Offset 0 has to be an empty name, since the null section's header stays all zero and so
    // points there.
    std::string names(1, '\0');
    std::vector<std::uint64_t> nameOffsets, offsets;
    for (const Section& s : sections) {
        // Offsets are taken before appending. In the sample image .text gets name offset 1 and
        // data offset 64, and the next section 7 and 68.
        nameOffsets.push_back(names.size());
        names += s.Name + '\0';
        offsets.push_back(image.size());
        image += s.Data;
    }
    const std::uint64_t namesName = names.size();
    names += std::string(".shstrtab") + '\0';
    const std::uint64_t namesOffset = image.size();
    image += names;
    while (image.size() % 8) image.push_back('\0');
    // Known only now that all data is in place, so the field at offset 40 is filled in at the end.
    // The padding above puts the table on a multiple of 8.
    const std::uint64_t shoff = image.size();
    // Two more than the caller gave: the null section in front and the name table behind, whose
    // index is therefore count - 1.
    const std::uint64_t count = sections.size() + 2;
    image += std::string(count * 64, '\0');
    auto header = [&](std::uint64_t i, std::uint64_t name, std::uint32_t type, std::uint64_t off, std::uint64_t size) {
        const std::uint64_t h = shoff + i * 64;
        Put(image, h + 0, name, 4);
        Put(image, h + 4, type, 4);
        Put(image, h + 24, off, 8);
        Put(image, h + 32, size, 8);
    };
    for (std::size_t i = 0; i < sections.size(); ++i)
        header(i + 1, nameOffsets[i], sections[i].Type, offsets[i], sections[i].Data.size());
    header(count - 1, namesName, 3, namesOffset, names.size());
    Put(image, 40, shoff, 8);
    Put(image, 58, 64, 2);
    Put(image, 60, count, 2);
    Put(image, 62, count - 1, 2);
    return image;
}

// The lengths of these texts fix the byte offsets used by the decoder test; change one and those
// have to be worked out again.
TPackageInfoDecl SampleDecl() {
    return TPackageInfoDecl{
        .Name = "Sample",
        .Kind = TPackageKind::DesignAndRunTime,
        .Description = "Ab",
        .Requires = {"vcl30"},
        .Units = {{"Sample", true}, {"Other"}},
        .Version = {.FileVersion = {1, 2, 3, 4}},
    };
}

std::string SampleBlob() {
    const auto bytes = EncodePackageInfo(SampleDecl());
    return std::string(bytes.begin(), bytes.end());
}

// The section order gives the header indexes the mutations use: 0 null, 1 .text, 2 the
// information, 3 the name table.
std::string SampleImage() {
    return BuildElf({{".text", 1, "code"}, {std::string(kPackageInfoSection), 1, SampleBlob()}});
}

std::uint64_t SectionHeader(const std::string& image, int index) {
    return Get(image, 40, 8) + static_cast<std::uint64_t>(index) * 64;
}

}  // namespace

TEST(PackageInfo, ReadsTheTestPackageBackFromItsFile) {
    const TPackageInfo info = ReadPackageInfo(DSGN_TESTPKG);
    EXPECT_EQ(info.Name, "DsgnTestPkg");
    EXPECT_EQ(info.Kind, TPackageKind::DesignOnly);
    EXPECT_EQ(info.Description, "Test package \xe2\x80\x93 \xc3\x84rger \xf0\x9d\x84\x9e");
    EXPECT_EQ(info.DescriptionUtf16, u"Test package \u2013 \u00c4rger \U0001D11E");
    EXPECT_EQ(info.Requires, (Strings{"vcl30", "designide30"}));
    EXPECT_EQ(info.Units,
              (std::vector<TPackageUnit>{{"DsgnTestPkg", true}, {"TestUnitA", false}, {"TestUnitB", false}}));
    EXPECT_EQ(info.MainUnit(), "DsgnTestPkg");
    EXPECT_EQ(info.Version.FileVersion, (std::array<std::uint16_t, 4>{2, 1, 0, 7}));
    EXPECT_EQ(info.Version.ProductVersion, (std::array<std::uint16_t, 4>{2, 1, 0, 0}));
    Strings keys;
    for (const auto& [k, v] : info.Version.Texts) keys.push_back(k);
    EXPECT_EQ(keys, (Strings{"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                             "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"}));
    EXPECT_EQ(info.Version.Text("CompanyName"), "Vesker tests");
    EXPECT_EQ(info.Version.Text("FileVersion"), "2.1.0.7");
    EXPECT_EQ(info.Version.Text("ProductVersion"), "2.1.0.0");
    // ProductName is among the keys above, so a key can be present with an empty text.
    EXPECT_EQ(info.Version.Text("ProductName"), "");

    const TPackageInfo need = ReadPackageInfo(DSGN_NEEDPKG);
    EXPECT_EQ(need.Kind, TPackageKind::RunTime);
    EXPECT_EQ(need.Requires, (Strings{"DsgnTestPkg", "vcl30"}));
    EXPECT_EQ(need.Version.Text("FileVersion"), "0.0.0.0");
}

TEST(PackageInfo, TruncatedModuleFilesAreRefused) {
    std::ifstream in(DSGN_TESTPKG, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure that each cut below is shorter than the whole file; size - 1 would also wrap
    // around for an empty one.
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_EQ(ParsePackageImage(whole, "whole").Name, "DsgnTestPkg");
    const auto dir = std::filesystem::temp_directory_path() / ("dsgn_trunc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{64}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(size);
        const std::string file = (dir / "cut.so").string();
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before ReadPackageInfo opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(size));
        const std::string msg = PackageErrorOf([&] { ReadPackageInfo(file); });
        EXPECT_NE(msg.find(file + " is not a package module"), std::string::npos) << msg;
    }
    std::filesystem::remove_all(dir);
}

TEST(PackageInfo, ElfReaderRefusesBrokenFiles) {
    const std::string good = SampleImage();
    ASSERT_EQ(ParsePackageImage(good, "x").Name, "Sample");
    const std::uint64_t info = SectionHeader(good, 2);
    // One case sets this table's size to the name's offset plus 15, the length of .vesker.pkginfo,
    // so the name is there but its terminator is not.
    const std::uint64_t names = SectionHeader(good, 3);
    using Mutation = std::function<void(std::string&)>;
    // Several cases pick values that wrap in 64-bit arithmetic: table offset 2^64 - 9 plus four
    // headers of 64 bytes gives 247, which looks as if it lay inside the file. A check that adds
    // first and compares afterwards would accept it.
    struct Case {
        const char* name;
        Mutation mutate;
        const char* message;  // "" when the image must still parse
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, "not an ELF file"},
        {"header cut", [](std::string& s) { s.resize(40); }, "too short for an ELF file"},
        {"text", [](std::string& s) { s = std::string(200, 'x'); }, "not an ELF file"},
        {"32-bit", [](std::string& s) { s[4] = 1; }, "not a 64-bit"},
        {"big-endian", [](std::string& s) { s[5] = 2; }, "not a little-endian"},
        {"ELF version", [](std::string& s) { s[6] = 9; }, "unknown ELF version"},
        {"executable", [](std::string& s) { Put(s, 16, 2, 2); }, "not a shared library"},
        {"no section headers", [](std::string& s) { Put(s, 40, 0, 8); }, "no section headers"},
        {"headers past the end", [](std::string& s) { Put(s, 40, s.size() - 10, 8); }, "outside the file"},
        {"header offset overflows", [](std::string& s) { Put(s, 40, ~std::uint64_t{0} - 8, 8); }, "outside the file"},
        {"header size", [](std::string& s) { Put(s, 58, 40, 2); }, "wrong size"},
        {"too many sections", [](std::string& s) { Put(s, 60, 0xFFFE, 2); }, "outside the file"},
        {"extended count too large",
         [](std::string& s) {
             // A section count of 0 in the ELF header moves the real count to the size field of
             // header 0, which here asks for 2^64 - 1 sections.
             Put(s, 60, 0, 2);
             Put(s, Get(s, 40, 8) + 32, ~std::uint64_t{0}, 8);
         },
         "outside the file"},
        {"name table index", [](std::string& s) { Put(s, 62, 50, 2); }, "name table is missing"},
        {"name table is section 0", [](std::string& s) { Put(s, 62, 0, 2); }, "name table is missing"},
        {"name table type", [=](std::string& s) { Put(s, names + 4, 1, 4); }, "not a string table"},
        {"name table offset", [=](std::string& s) { Put(s, names + 24, s.size() + 1, 8); }, "outside the file"},
        {"name table size overflows", [=](std::string& s) { Put(s, names + 32, ~std::uint64_t{0}, 8); },
         "outside the file"},
        {"section name past the table", [=](std::string& s) { Put(s, info, 0xFFFFFFF0, 4); }, "no package information"},
        {"section name cut by the table's end", [=](std::string& s) { Put(s, names + 32, Get(s, info, 4) + 15, 8); },
         "no package information"},
        {"information without data", [=](std::string& s) { Put(s, info + 4, 8, 4); }, "holds no data"},
        {"information past the end", [=](std::string& s) { Put(s, info + 24, s.size() - 4, 8); }, "outside the file"},
        {"information size overflows", [=](std::string& s) { Put(s, info + 32, ~std::uint64_t{0} - 2, 8); },
         "outside the file"},
        {"information cut short", [=](std::string& s) { Put(s, info + 32, Get(s, info + 32, 8) - 10, 8); },
         "does not fit the section"},
        {"information magic", [=](std::string& s) { s[Get(s, info + 24, 8)] = 'X'; }, "no valid header"},
        {"extended numbering",
         [](std::string& s) {
             // Valid extended numbering: the count of 4 moves to header 0 and the ELF header keeps
             // 0. The copy has to come first, as the second line wipes the value it reads.
             Put(s, Get(s, 40, 8) + 32, Get(s, 60, 2), 8);
             Put(s, 60, 0, 2);
         },
         ""},
        {"extended name table index",
         [](std::string& s) {
             // The same for the name table index: 0xFFFF refers the reader to the link field of
             // header 0, which gets the index 3.
             Put(s, Get(s, 40, 8) + 40, Get(s, 62, 2), 4);
             Put(s, 62, 0xFFFF, 2);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        c.mutate(image);
        const std::string msg = PackageErrorOf([&] { ParsePackageImage(image, "mod.so"); });
        if (*c.message == 0) {
            EXPECT_EQ(msg, "");
        } else {
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
            EXPECT_EQ(msg.rfind("mod.so", 0), 0u) << msg;
        }
    }

    // Two information sections in one file, two informations in one section,
    // and zero padding after one (which is fine).
    const std::string blob = SampleBlob();
    const std::string two = BuildElf({{".vesker.pkginfo", 1, blob}, {".vesker.pkginfo", 1, blob}});
    EXPECT_NE(PackageErrorOf([&] { ParsePackageImage(two, "m"); }).find("two package information sections"),
              std::string::npos);
    const std::string doubled = BuildElf({{".vesker.pkginfo", 1, blob + blob}});
    EXPECT_NE(PackageErrorOf([&] { ParsePackageImage(doubled, "m"); }).find("more than one"), std::string::npos);
    const std::string padded = BuildElf({{".vesker.pkginfo", 1, blob + std::string(16, '\0')}});
    EXPECT_EQ(ParsePackageImage(padded, "m").Name, "Sample");
    // The same block under another section name is not found: the name decides, not the content.
    const std::string none = BuildElf({{".data", 1, blob}});
    EXPECT_NE(PackageErrorOf([&] { ParsePackageImage(none, "m"); }).find("no package information"), std::string::npos);
}

// Every prefix of a module is refused, and random damage never makes the
// reader read outside the bytes it was given (the sanitizer build checks).
TEST(PackageInfo, ElfReaderSurvivesEveryTruncationAndRandomDamage) {
    const std::string good = SampleImage();
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A separate string, not a view into the whole image, so that a read past the cut does not
        // land in valid bytes.
        const std::string cut = good.substr(0, n);
        EXPECT_THROW(ParsePackageImage(cut, "cut"), EPackageError) << n;
    }
    // The fixed seed gives the same damage in each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string image = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) image[rng() % image.size()] = static_cast<char>(rng() & 0xFF);
        try {
            ParsePackageImage(image, "damaged");
            ++parsed;
        } catch (const EPackageError&) {}
    }
    EXPECT_GT(parsed, 0);  // damage in unread bytes leaves the image readable
}

TEST(PackageInfo, DecoderRefusesMalformedInformation) {
    const std::string good = SampleBlob();
    ASSERT_EQ(DecodePackageInfo(good, "m").Kind, TPackageKind::DesignAndRunTime);
    // Offsets in the sample: header 16, name "Sample" (4 + 6), description
    // "Ab" (4 + 2), UTF-16 description (4 + 4), one required package
    // (4 + 4 + 5), two units (4, then 1 + 4 + 6 and 1 + 4 + 5).
    const std::size_t descText = 16 + 10 + 4;
    // With the sizes above this gives 30 for descText, 32 here, 53 for unitCount and 57 for
    // mainFlags.
    const std::size_t wideLen = 16 + 10 + 6;
    const std::size_t unitCount = wideLen + 8 + 13;
    const std::size_t mainFlags = unitCount + 4;
    // Changes only the total size recorded in the header, not the string. Cases that add or remove
    // bytes call it so that the sizes agree and the decoder reaches the check they are meant for.
    auto resize = [](std::string& s, std::size_t total) { Put(s, 12, total, 4); };
    using Mutation = std::function<void(std::string&)>;
    struct Case {
        const char* name;
        Mutation mutate;
        const char* message;
    } cases[] = {
        {"format", [](std::string& s) { Put(s, 8, 2, 2); }, "format 2 is not supported"},
        {"kind", [](std::string& s) { s[10] = 0; }, "unknown package kind 0"},
        {"size below the header", [&](std::string& s) { resize(s, 3); }, "does not fit"},
        {"name runs past the end", [](std::string& s) { Put(s, 16, 0x7FFFFFFF, 4); }, "runs past the end"},
        {"name not a name", [](std::string& s) { s[20] = '1'; }, "package name is not a valid name"},
        {"description not UTF-8", [=](std::string& s) { s[descText] = '\xff'; }, "not valid UTF-8"},
        {"odd UTF-16 length", [=](std::string& s) { Put(s, wideLen, 3, 4); }, "odd length"},
        {"unit count", [=](std::string& s) { Put(s, unitCount, 0xFFFFFFFF, 4); }, "larger than the data"},
        {"no main unit", [=](std::string& s) { s[mainFlags] = 0; }, "exactly one unit must be the main unit, not 0"},
        {"unit flags", [=](std::string& s) { s[mainFlags] = 2; }, "unknown flags"},
        {"extra bytes",
         [&](std::string& s) {
             // The added byte is counted in the total, so it is part of the information; zero
             // padding behind the total is accepted instead.
             s.push_back('z');
             resize(s, s.size());
         },
         "unexpected bytes"},
        {"cut in the version texts",
         [&](std::string& s) {
             // The recorded total shrinks too, so it is the length of a text that no longer fits.
             s.resize(s.size() - 3);
             resize(s, s.size());
         },
         "runs past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string blob = good;
        c.mutate(blob);
        const std::string msg = PackageErrorOf([&] { DecodePackageInfo(blob, "m"); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    // Main unit not named after the package.
    std::string renamed = good;
    // Skips the flags byte and the four length bytes to the first letter, offset 62.
    renamed[mainFlags + 5] = 'T';  // "Sample" -> "Tample"
    EXPECT_NE(PackageErrorOf([&] { DecodePackageInfo(renamed, "m"); }).find("not named after the package"),
              std::string::npos);
}

TEST(PackageInfo, EncoderRefusesDeclarationsAReaderWouldRefuse) {
    using Edit = std::function<void(TPackageInfoDecl&)>;
    // In the UTF-8 cases "\xc3" is a lead byte with nothing after it, and "\xed\xa0\x80" spells a
    // surrogate, which UTF-8 does not allow.
    const std::pair<const char*, Edit> cases[] = {
        {"bad name", [](TPackageInfoDecl& d) { d.Name = "1st"; }},
        {"empty name", [](TPackageInfoDecl& d) { d.Name = ""; }},
        {"bad required name", [](TPackageInfoDecl& d) { d.Requires = {"a b"}; }},
        {"no main unit", [](TPackageInfoDecl& d) { d.Units = {{"Other"}}; }},
        {"two main units",
         [](TPackageInfoDecl& d) {
             // Both names are right, so only the number of main units can be refused.
             d.Units = {{"Sample", true}, {"Sample", true}};
         }},
        {"main unit named otherwise",
         [](TPackageInfoDecl& d) {
             d.Units = {{"Other", true}};
         }},
        {"description not UTF-8", [](TPackageInfoDecl& d) { d.Description = "\xc3"; }},
        {"version text not UTF-8", [](TPackageInfoDecl& d) { d.Version.Comments = "\xed\xa0\x80"; }},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        TPackageInfoDecl d = SampleDecl();
        edit(d);
        EXPECT_THROW(EncodePackageInfo(d), pkginfo::TDeclError);
    }
    // Dotted names and a main unit named in other letter case are fine.
    TPackageInfoDecl d = SampleDecl();
    d.Requires = {"Vcl.Forms"};
    d.Units = {{"SAMPLE", true}};
    EXPECT_NO_THROW(EncodePackageInfo(d));
}
