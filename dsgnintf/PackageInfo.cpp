/*
 * Extracts a package's description from an ELF shared library by parsing its bytes, without
 * loading the module. ReadPackageInfo and ParsePackageImage wrap a file or a memory image in a
 * TByteSource; TElfReader finds the one package information section through it and hands the bytes
 * to DecodePackageInfo, which reads them with TDecoder. Sizes, offsets and counts from the input
 * are checked before they are used to read or allocate. Content that doesn't hold up raises
 * EPackageError, a file that can't be opened or read EFOpenError.
 */
#include "PackageInfo.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vcl {

const char* PackageKindName(TPackageKind kind) {
    switch (kind) {
        case TPackageKind::DesignOnly: return "design-only";
        case TPackageKind::RunTime: return "run-time";
        case TPackageKind::DesignAndRunTime: return "design and run-time";
    }
    return "unknown";
}

// The first matching key wins. A missing key and an empty text both return an empty string.
std::string TPackageVersion::Text(std::string_view key) const {
    for (const auto& [k, v] : Texts)
        if (k == key) return v;
    return {};
}

// DecodePackageInfo accepts exactly one main unit, so the empty result arises only for an info
// that was not filled by it.
std::string TPackageInfo::MainUnit() const {
    for (const TPackageUnit& u : Units)
        if (u.Main) return u.Name;
    return {};
}

namespace {

// For input that doesn't qualify as a package at all; damage inside a recognized record goes
// through TDecoder::Fail, which adds the byte position.
[[noreturn]] void NotAPackage(const std::string& fileName, const std::string& reason) {
    throw EPackageError(fileName + " is not a package module: " + reason);
}

// ------------------------------------------------------ information ---

// Reads the information section; every read is checked against its end.
class TDecoder {
public:
    // Keeps a view of the data and a reference to the name, so both must outlive the decoder.
    TDecoder(std::string_view data, const std::string& fileName) : FData(data), FFile(fileName) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw EPackageError(FFile + ": malformed package information: " + what + " (at byte " + std::to_string(FPos) +
                            ")");
    }
    // Can't wrap around, because Take is the only place that moves FPos and it stays within the
    // data.
    std::size_t Remaining() const { return FData.size() - FPos; }
    // Comparing with what remains, instead of adding n to FPos, keeps a huge n from overflowing.
    // On failure FPos is unmoved, so the message names the start of the field. The result is a
    // view, not a copy.
    std::string_view Take(std::size_t n, const char* what) {
        if (n > Remaining()) Fail(std::string(what) + " runs past the end");
        std::string_view s = FData.substr(FPos, n);
        FPos += n;
        return s;
    }
    unsigned U8(const char* what) { return static_cast<unsigned char>(Take(1, what)[0]); }
    unsigned U16(const char* what) {
        std::string_view b = Take(2, what);
        // Low byte first: 34 12 gives 0x1234. The casts to unsigned char keep bytes from 0x80 up
        // from being sign-extended.
        return static_cast<unsigned char>(b[0]) | (static_cast<unsigned>(static_cast<unsigned char>(b[1])) << 8);
    }
    std::uint32_t U32(const char* what) {
        std::string_view b = Take(4, what);
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        return v;
    }
    // A 32-bit byte length followed by the bytes. Take checks the length before the string is
    // allocated.
    std::string Str(const char* what) { return std::string(Take(U32(what), what)); }
    std::string Name(const char* what) {
        std::string s = Str(what);
        if (!pkginfo::IsValidName(s)) Fail(std::string(what) + " is not a valid name");
        return s;
    }
    std::string Text(const char* what) {
        std::string s = Str(what);
        if (!pkginfo::Utf8ToUtf16(s, nullptr)) Fail(std::string(what) + " is not valid UTF-8");
        return s;
    }
    // A count of items each at least `minItemSize` bytes long.
    std::uint32_t Count(std::size_t minItemSize, const char* what) {
        // The limit is found by division so that it can't overflow: with 100 bytes left and items
        // of at least 5 bytes, a count above 20 is refused before any loop starts.
        std::uint32_t n = U32(what);
        if (n > Remaining() / minItemSize) Fail(std::string(what) + " is larger than the data");
        return n;
    }
    std::size_t Pos() const { return FPos; }

private:
    std::string_view FData;
    const std::string& FFile;
    std::size_t FPos = 0;
};

}  // namespace

// Works with two decoders: `d` reads the header from the whole section, then `body` reads the rest
// from a view cut to the recorded size, so no field can reach into the padding.
TPackageInfo DecodePackageInfo(std::string_view section, const std::string& fileName) {
    using namespace pkginfo;
    // The size is tested first, so the comparison has enough bytes to look at.
    if (section.size() < kHeaderSize || std::memcmp(section.data(), kMagic, sizeof kMagic) != 0)
        NotAPackage(fileName, "its package information has no valid header");
    TDecoder d(section, fileName);
    d.Take(sizeof kMagic, "the header");
    const unsigned format = d.U16("the format");
    // Checked before any further field, since the layout of the rest depends on the format.
    if (format != kFormat)
        throw EPackageError(fileName + ": package information of format " + std::to_string(format) +
                            " is not supported (format " + std::to_string(kFormat) + " is)");
    TPackageInfo info;
    const unsigned kind = d.U8("the kind");
    // The range is checked before the cast, so Kind holds only values 1 to 3.
    if (kind < 1 || kind > 3) d.Fail("unknown package kind " + std::to_string(kind));
    info.Kind = static_cast<TPackageKind>(kind);
    d.U8("the header");
    const std::uint32_t total = d.U32("the size");
    // The recorded size includes the header. The upper bound also keeps the substr calls below
    // within the section.
    if (total < kHeaderSize || total > section.size()) d.Fail("the recorded size does not fit the section");
    // Whatever follows the information in the section must be padding.
    for (char c : section.substr(total))
        if (c != 0) d.Fail("the section holds more than one package information");
    // Starts again at byte 0 and skips the header, so positions in messages still count from the
    // start of the section.
    TDecoder body(section.substr(0, total), fileName);
    body.Take(kHeaderSize, "the header");

    info.Name = body.Name("the package name");
    info.Description = body.Text("the description");
    // A length in bytes, not in UTF-16 units.
    const std::uint32_t wideBytes = body.U32("the UTF-16 description");
    // With an odd length the loop below would read wide[i + 1] past the end.
    if (wideBytes % 2 != 0) body.Fail("the UTF-16 description has an odd length");
    std::string_view wide = body.Take(wideBytes, "the UTF-16 description");
    for (std::size_t i = 0; i < wide.size(); i += 2)
        info.DescriptionUtf16.push_back(
            static_cast<char16_t>(static_cast<unsigned char>(wide[i]) |
                                  (static_cast<unsigned>(static_cast<unsigned char>(wide[i + 1])) << 8)));

    // The smallest name entry is its 4-byte length.
    const std::uint32_t required = body.Count(4, "the list of required packages");
    for (std::uint32_t i = 0; i < required; ++i) info.Requires.push_back(body.Name("a required package name"));

    // One flag byte plus a 4-byte name length make the minimum of 5.
    const std::uint32_t units = body.Count(5, "the list of units");
    int mains = 0;
    for (std::uint32_t i = 0; i < units; ++i) {
        const unsigned flags = body.U8("a unit's flags");
        if (flags > 1) body.Fail("a unit has unknown flags");
        TPackageUnit u{body.Name("a unit name"), flags == 1};
        if (u.Main) {
            ++mains;
            // Letter case may differ between the unit and the package name.
            if (!SameText(u.Name, info.Name)) body.Fail("the main unit " + u.Name + " is not named after the package");
        }
        info.Units.push_back(std::move(u));
    }
    // Counted over the whole list, so none and several are both refused; MainUnit relies on this.
    if (mains != 1) body.Fail("exactly one unit must be the main unit, not " + std::to_string(mains));

    // No count is stored for the version numbers: as many 16-bit values are read as the arrays
    // hold.
    for (auto& v : info.Version.FileVersion) v = static_cast<std::uint16_t>(body.U16("the file version"));
    for (auto& v : info.Version.ProductVersion) v = static_cast<std::uint16_t>(body.U16("the product version"));
    // A key and a text, each with a 4-byte length, take at least 8 bytes.
    const std::uint32_t texts = body.Count(8, "the version texts");
    for (std::uint32_t i = 0; i < texts; ++i) {
        std::string key = body.Text("a version text key");
        if (key.empty()) body.Fail("a version text has no key");
        std::string text = body.Text("a version text");
        // Pairs keep their stored order and repeated keys are kept; Text then finds the first.
        info.Version.Texts.emplace_back(std::move(key), std::move(text));
    }
    // Leftover bytes mean the fields and the recorded size disagree, so the record is refused.
    if (body.Remaining() != 0) body.Fail("unexpected bytes after the version texts");
    return info;
}

// --------------------------------------------------------------- ELF ---

namespace {

// Random access to the bytes of a module file.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly n bytes at off; the caller has checked the range.
    virtual void ReadAt(std::uint64_t off, char* buffer, std::size_t n) = 0;
};

class TMemorySource : public TByteSource {
public:
    // Only a view is kept; the image must stay alive while the source is in use.
    explicit TMemorySource(std::string_view data) : FData(data) {}
    std::uint64_t Size() const override { return FData.size(); }
    void ReadAt(std::uint64_t off, char* buffer, std::size_t n) override {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(buffer, FData.data() + off, n);
    }

private:
    std::string_view FData;
};

class TFileSource : public TByteSource {
public:
    explicit TFileSource(const std::string& fileName) : FName(fileName) {
        std::error_code ec;
        // The overload with an error code reports failure through `ec` instead of throwing, so
        // callers see EFOpenError.
        const auto status = std::filesystem::status(fileName, ec);
        if (ec || !std::filesystem::exists(status))
            throw EFOpenError("Cannot open package " + fileName + ": no such file");
        // Tested before opening, because opening a directory can appear to succeed and opening a
        // pipe can block.
        if (!std::filesystem::is_regular_file(status))
            throw EFOpenError("Cannot open package " + fileName + ": not a regular file");
        FStream.open(fileName, std::ios::binary);
        if (!FStream) throw EFOpenError("Cannot open package " + fileName);
        FStream.seekg(0, std::ios::end);
        const auto end = FStream.tellg();
        // tellg returns -1 on failure, which would turn into an enormous size in the unsigned
        // cast.
        if (end < 0) throw EFOpenError("Cannot read package " + fileName);
        FSize = static_cast<std::uint64_t>(end);
    }
    std::uint64_t Size() const override { return FSize; }
    void ReadAt(std::uint64_t off, char* buffer, std::size_t n) override {
        // A failure left over from an earlier read would make seekg fail too, so the state is
        // reset first.
        FStream.clear();
        FStream.seekg(static_cast<std::streamoff>(off));
        FStream.read(buffer, static_cast<std::streamsize>(n));
        // A range that was valid at opening can still come up short if the file has shrunk since.
        if (!FStream || static_cast<std::size_t>(FStream.gcount()) != n)
            throw EFOpenError("Cannot read package " + FName + " at byte " + std::to_string(off));
    }

private:
    std::string FName;
    std::ifstream FStream;
    std::uint64_t FSize = 0;
};

// Little-endian value of up to 8 bytes, independent of the host's byte order.
std::uint64_t Le(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

constexpr std::size_t kEhdrSize = 64;
constexpr std::size_t kShdrSize = 64;
constexpr std::uint32_t kShtProgbits = 1;
constexpr std::uint32_t kShtStrtab = 3;
constexpr unsigned kEtDyn = 3;
constexpr unsigned kShnXindex = 0xFFFF;

// The part of an ELF section header that the reader needs, in host byte order.
struct TSectionHeader {
    std::uint32_t Name = 0;
    std::uint32_t Type = 0;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
    std::uint32_t Link = 0;
};

class TElfReader {
public:
    TElfReader(TByteSource& src, const std::string& fileName) : FSrc(src), FFile(fileName) {}

    // The order of the checks matters: each one makes the reads after it valid, from the file
    // header to the section table, the name table and the wanted section.
    TPackageInfo Read() {
        char eh[kEhdrSize];
        // Four bytes are enough to tell a foreign file from a truncated ELF file, which gets its
        // own message below.
        if (FSrc.Size() < 4) NotAPackage(FFile, "not an ELF file");
        FSrc.ReadAt(0, eh, 4);
        if (std::memcmp(eh,
                        "\x7f"
                        "ELF",
                        4) != 0)
            NotAPackage(FFile, "not an ELF file");
        if (FSrc.Size() < kEhdrSize) NotAPackage(FFile, "too short for an ELF file");
        FSrc.ReadAt(0, eh, kEhdrSize);
        if (eh[4] != 2) NotAPackage(FFile, "not a 64-bit ELF file");
        if (eh[5] != 1) NotAPackage(FFile, "not a little-endian ELF file");
        if (eh[6] != 1) NotAPackage(FFile, "unknown ELF version");
        if (Le(eh + 16, 2) != kEtDyn) NotAPackage(FFile, "not a shared library");
        const std::uint64_t shoff = Le(eh + 40, 8);
        const std::uint64_t shentsize = Le(eh + 58, 2);
        std::uint64_t shnum = Le(eh + 60, 2);
        std::uint64_t shstrndx = Le(eh + 62, 2);
        if (shoff == 0) NotAPackage(FFile, "it has no section headers, so no package information");
        if (shentsize != kShdrSize) NotAPackage(FFile, "its section headers have the wrong size");
        // Makes sure that at least section 0 can be read, which extended numbering needs before
        // the real count is known.
        if (shoff > FSrc.Size() || FSrc.Size() - shoff < kShdrSize)
            NotAPackage(FFile, "its section headers lie outside the file");
        FShoff = shoff;
        FShnum = 1;  // enough to read section 0 for extended numbering
        // ELF's extended numbering: when the header fields are too small, section 0 holds the real
        // count in its size and the real name table index in its link.
        if (shnum == 0 || shstrndx == kShnXindex) {
            const TSectionHeader first = Section(0);
            if (shnum == 0) shnum = first.Size;
            if (shstrndx == kShnXindex) shstrndx = first.Link;
        }
        // Dividing the space left avoids overflow in count times size. After this check any index
        // below shnum lies inside the file.
        if (shnum == 0 || shnum > (FSrc.Size() - shoff) / kShdrSize)
            NotAPackage(FFile, "its section header table lies outside the file");
        FShnum = shnum;
        // Index 0 is the reserved null section and means there is no name table.
        if (shstrndx == 0 || shstrndx >= shnum) NotAPackage(FFile, "its section name table is missing");
        const TSectionHeader names = Section(shstrndx);
        if (names.Type != kShtStrtab) NotAPackage(FFile, "its section name table is not a string table");
        // Must precede the loop, which reads names at offsets inside this table.
        CheckRange(names, "the section name table");

        const std::string_view wanted = kPackageInfoSection;
        bool found = false;
        TSectionHeader info;
        for (std::uint64_t i = 1; i < shnum; ++i) {
            const TSectionHeader s = Section(i);
            // The name must be the wanted text followed by its terminator.
            if (s.Name >= names.Size || names.Size - s.Name < wanted.size() + 1) continue;
            // The wanted name and its terminator must fit in here; a longer section name needs a
            // larger buffer.
            char buffer[32];
            FSrc.ReadAt(names.Offset + s.Name, buffer, wanted.size() + 1);
            // Comparing the terminator as well rejects longer names that merely begin with the
            // wanted text.
            if (std::string_view(buffer, wanted.size()) != wanted || buffer[wanted.size()] != 0) continue;
            // The search goes on after a match so that a second section is noticed instead of
            // silently ignored.
            if (found) NotAPackage(FFile, "it has two package information sections");
            found = true;
            info = s;
        }
        if (!found) NotAPackage(FFile, "it has no package information (section " + std::string(wanted) + ")");
        // Other types need not have contents in the file; a NOBITS section, for one, has a size
        // but no bytes.
        if (info.Type != kShtProgbits) NotAPackage(FFile, "its package information section holds no data");
        CheckRange(info, "the package information section");
        // The limit comes before the allocation, so a large recorded size can't claim memory.
        if (info.Size > pkginfo::kMaxSize) NotAPackage(FFile, "its package information section is too large");
        std::string bytes(static_cast<std::size_t>(info.Size), '\0');
        FSrc.ReadAt(info.Offset, bytes.data(), bytes.size());
        return DecodePackageInfo(bytes, FFile);
    }

private:
    // FShnum is 1 while Read looks at section 0 and the full count afterwards, so the index check
    // holds in both stages.
    TSectionHeader Section(std::uint64_t index) {
        if (index >= FShnum) NotAPackage(FFile, "a section index is out of range");
        char sh[kShdrSize];
        FSrc.ReadAt(FShoff + index * kShdrSize, sh, kShdrSize);
        TSectionHeader s;
        s.Name = static_cast<std::uint32_t>(Le(sh + 0, 4));
        s.Type = static_cast<std::uint32_t>(Le(sh + 4, 4));
        s.Offset = Le(sh + 24, 8);
        s.Size = Le(sh + 32, 8);
        s.Link = static_cast<std::uint32_t>(Le(sh + 40, 4));
        return s;
    }
    void CheckRange(const TSectionHeader& s, const char* what) {
        // The offset is tested first so that the subtraction can't wrap. In a file of 1000 bytes,
        // offset 900 with size 200 fails because only 100 bytes are left.
        if (s.Offset > FSrc.Size() || s.Size > FSrc.Size() - s.Offset)
            NotAPackage(FFile, std::string(what) + " lies outside the file");
    }

    // Source and file name belong to the caller and must outlive the reader.
    TByteSource& FSrc;
    const std::string& FFile;
    std::uint64_t FShoff = 0;
    std::uint64_t FShnum = 0;
};

}  // namespace

// The name is used only in messages; no file is opened.
TPackageInfo ParsePackageImage(std::string_view image, const std::string& fileName) {
    TMemorySource src(image);
    return TElfReader(src, fileName).Read();
}

// The file stays open only during the call, and the result holds its own copies of the data.
TPackageInfo ReadPackageInfo(const std::string& fileName) {
    TFileSource src(fileName);
    return TElfReader(src, fileName).Read();
}

}  // namespace vcl
