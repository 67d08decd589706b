// SafeSave: replacing a file so that a failure never destroys it.
//
// The new contents go to a temporary file in the target's folder, are flushed
// to the disk, and only when they are whole is the temporary file renamed
// over the target; on any failure the temporary file is removed and the
// target stays as it was. A save through a symbolic link replaces the file
// the link points to (the link stays a link). A target that is not a regular
// file (a folder, a FIFO, a device, a socket) or that is read-only is
// refused before anything is written; an existing target keeps its
// permission bits (and its owner and group where the process may set them).
//
// Errors are EFOpenError (the temporary file cannot be made) or EWriteError,
// and name the file as the caller gave it with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vcl {

// A checked save target.
struct TSaveTarget {
    std::string FileName;  // as given, for messages
    std::string Path;      // the file that is replaced: FileName with its links followed
    bool Exists = false;
    unsigned Mode = 0;  // permission bits of the existing file
    unsigned Owner = 0, Group = 0;
    // Two targets are the same file when their identities are equal: the
    // device and inode of an existing file, else the canonical folder and
    // the name.
    std::string Identity;
};

// Follows the links of `fileName` and checks that what stands there (if
// anything) may be replaced. Raises EWriteError naming the file otherwise.
TSaveTarget CheckSaveTarget(const std::string& fileName);

// A replacement being written: made with its temporary file, filled with
// Write, put in place with Commit. Destroyed uncommitted, it removes the
// temporary file and leaves the target alone.
class TSafeFileWriter {
public:
    explicit TSafeFileWriter(const std::string& fileName);
    explicit TSafeFileWriter(TSaveTarget target);
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // Appends to the temporary file.
    void Write(std::string_view data);
    // Flushes the temporary file to the disk and closes it.
    void Finish();
    // Finishes (when not done yet) and renames the temporary file over the
    // target.
    void Commit();

    const TSaveTarget& Target() const { return FTarget; }
    const std::string& TempPath() const { return FTemp; }

private:
    [[noreturn]] void Fail(int code) const;

    TSaveTarget FTarget;
    std::string FTemp;
    int FFd = -1;
    bool FCommitted = false;
};

// Replaces the file `fileName` by `data` through a TSafeFileWriter.
void SaveFileSafely(const std::string& fileName, std::string_view data);

namespace testseam {
// For tests only: the call that writes the temporary files' bytes, in place
// of ::write (same contract: bytes written, or -1 with errno set). An empty
// hook restores ::write. Returns the hook it replaces.
using TSaveWriteHook = std::function<long(int fd, const void* data, std::size_t size)>;
TSaveWriteHook SetSaveWriteHook(TSaveWriteHook hook);
}  // namespace testseam

}  // namespace vcl
