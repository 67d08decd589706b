/*
 * Builds the stream helpers on three virtual primitives (Read, Write and Seek), and gives a stream
 * whose bytes sit in a string beside a separate position. Reading, writing and seeking share that
 * position and move it; loading a file or another stream replaces the bytes and puts it back at 0.
 * An incomplete transfer in the buffer helpers or a seek before the start raises a stream
 * exception, while a plain read at the end returns 0.
 */
#include "Streams.h"

#include "SafeSave.h"

#include <cxxabi.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vcl {

// -------------------------------------------------------------- streams ---

std::int64_t TStream::Size() {
    // The end is found by seeking there, so the old position is saved first and put back
    // afterwards.
    std::int64_t pos = Position();
    std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    SetPosition(pos);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // Taken before the transfer, so that an error names where the block began and not where it
    // stopped.
    std::int64_t pos = Position();
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error: " + std::to_string(count) + " bytes asked", {}, 0, pos);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    std::int64_t pos = Position();
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error: " + std::to_string(count) + " bytes", pos);
}

std::string TStream::ReadRest() {
    std::string out;
    char buf[65536];
    for (;;) {
        std::int64_t n = Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FPos >= Size()) return 0;
    std::int64_t n = std::min(count, Size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // After a seek past the end the gap fills with zero bytes: with 3 bytes held and the position
    // at 5, writing 2 grows the data to 7 and leaves bytes 3 and 4 zero.
    if (FPos + count > Size()) FData.resize(static_cast<std::size_t>(FPos + count));
    std::memcpy(FData.data() + FPos, buffer, static_cast<std::size_t>(count));
    FPos += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
    std::int64_t target = base + offset;
    if (target < 0) throw EStreamError("Stream seek before the start (" + std::to_string(target) + ")");
    FPos = target;
    return FPos;
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("Negative stream size");
    FData.resize(static_cast<std::size_t>(size));
    if (FPos > size) FPos = size;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // A folder opens as a stream that reads nothing: name it for what it is.
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec))
        throw EFOpenError("Cannot open file " + fileName + ": it is a folder");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file " + fileName);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw EReadError("Cannot read file " + fileName, fileName);
    FData = ss.str();
    FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const { SaveFileSafely(fileName, FData); }

void TMemoryStream::LoadFromStream(TStream& source) {
    // Rewinds first, so the whole source is taken wherever its position stood; the source must
    // therefore be able to seek.
    source.SetPosition(0);
    FData = source.ReadRest();
    FPos = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
    dest.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

}  // namespace vcl
