// Streams: TStream, the base of byte streams, and TMemoryStream, one held in
// memory that loads and saves whole files.
#pragma once

#include "ClassRegistry.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vcl {

// ------------------------------------------------------------- streams ---

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    // Reads up to count bytes; returns the number read.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteString(std::string_view s) { WriteBuffer(s.data(), static_cast<std::int64_t>(s.size())); }
    // Everything from the position to the end.
    std::string ReadRest();
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t size);
    void Clear();
    const char* Memory() const { return FData.data(); }
    const std::string& Data() const { return FData; }
    // Replaces the contents by the file's; the position goes to 0.
    void LoadFromFile(const std::string& fileName);
    // Replaces the file by the contents, whole or not at all (SafeSave.h).
    void SaveToFile(const std::string& fileName) const;
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest) const;

private:
    std::string FData;
    std::int64_t FPos = 0;
};

}  // namespace vcl
