// Writes the seed inputs of fuzz_pkginfo into the current folder: small ELF
// shared-object images with and without the package information section,
// the section alone, and damaged variants. Built as fuzz_pkginfo_seeds (not
// by default); run it in fuzz/corpus/pkginfo to make the seeds anew.
#include <cstring>
#include <fstream>
#include "PackageInfo.h"
using namespace vcl;
// Writes the low `bytes` bytes of value, lowest first, over bytes the image already holds; it
// never grows the image, so callers must have made the room. For example Put(image, 18, 62, 2)
// stores 0x3E at 18 and 0x00 at 19.
static void Put(std::string& image, std::uint64_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
struct Section {
    std::string Name;
    std::uint32_t Type;
    std::string Data;
};
// Lays the image out as the 64-byte ELF header, the sections' data, the section name table,
// padding to a multiple of 8, and the section header table. Offsets are noted while the data is
// appended, because the headers that need them come last.
static std::string BuildElf(const std::vector<Section>& sections) {
    std::string image(64, '\0');
    // The literal is split after \x7f because the E of ELF is a hex digit and would otherwise be
    // read as part of the escape.
    std::memcpy(image.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    Put(image, 16, 3, 2);
    Put(image, 18, 62, 2);
    Put(image, 20, 1, 4);
    Put(image, 52, 64, 2);
    std::string names(1, '\0');
    std::vector<std::uint64_t> nameOffsets, offsets;
    for (const Section& s : sections) {
        nameOffsets.push_back(names.size());
        // The table starts with a NUL, so offset 0 is the empty name. With .text first, its name
        // sits at 1 and the next one at 7.
        names += s.Name + '\0';
        offsets.push_back(image.size());
        image += s.Data;
    }
    const std::uint64_t namesName = names.size();
    names += std::string(".shstrtab") + '\0';
    const std::uint64_t namesOffset = image.size();
    image += names;
    while (image.size() % 8) image.push_back('\0');
    const std::uint64_t shoff = image.size();
    // Two more than the caller's sections: the empty entry at index 0 and the name table at the
    // end. One section gives three headers.
    const std::uint64_t count = sections.size() + 2;
    // The zeroed table must exist before header() runs, and fields that header() does not set stay
    // 0.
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
static std::string Blob(const TPackageInfoDecl& d) {
    auto b = EncodePackageInfo(d);
    return std::string(b.begin(), b.end());
}
static void Write(const char* name, const std::string& s) { std::ofstream(name, std::ios::binary) << s; }
int main() {
    TPackageInfoDecl full{
        .Name = "vesker",
        .Kind = TPackageKind::DesignOnly,
        .Description = "VeskerNavigator and BrennikNavigator \xc3\x84 \xf0\x9d\x84\x9e",
        .Requires = {"VCLDB30", "vcl30"},
        .Units = {{"vesker", true}, {"FTreenav"}, {"Treenavi"}},
        .Version = {.FileVersion = {1, 0, 0, 0}, .ProductVersion = {1, 0, 0, 0}, .CompanyName = "Vesker"}};
    TPackageInfoDecl small{.Name = "p", .Units = {{"p", true}}};
    const std::string info = Blob(full), tiny = Blob(small);
    const std::string sec(kPackageInfoSection);
    Write("module.elf", BuildElf({{".text", 1, "code"}, {sec, 1, info}}));
    Write("small_module.elf", BuildElf({{sec, 1, tiny}}));
    Write("section_only.bin", info);
    Write("section_small.bin", tiny);
    Write("no_info.elf", BuildElf({{".text", 1, "code"}}));
    std::string cut = BuildElf({{sec, 1, tiny}});
    // The header still gives the old table offset, while the end of the section header table is
    // gone.
    cut.resize(cut.size() / 2);
    Write("cut_module.elf", cut);
    std::string badlen = info;
    badlen[12] = '\x7f';
    Write("section_bad_size.bin", badlen);
    Write("not_elf.bin", "VSKPKGIN");
    // The result is dropped; an exception from the parser would end the program, since nothing
    // here catches it.
    ParsePackageImage(BuildElf({{".text", 1, "code"}, {sec, 1, info}}), "check");
    return 0;
}
