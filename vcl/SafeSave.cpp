#include "SafeSave.h"

#include "SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace vcl {

namespace {

testseam::TSaveWriteHook& WriteHook() {
    static testseam::TSaveWriteHook hook;
    return hook;
}

std::string Reason(int code) { return std::strerror(code); }

[[noreturn]] void Refuse(const std::string& fileName, const std::string& why) {
    throw EWriteError("Cannot write " + fileName + ": " + why);
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The path a save to `fileName` replaces: every symbolic link on the last
// component followed (links in the folders are followed by the system).
std::string FollowLinks(const std::string& fileName) {
    namespace fs = std::filesystem;
    std::string path = fileName;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops >= 40) Refuse(fileName, Reason(ELOOP));
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) Refuse(fileName, Reason(errno));
        if (static_cast<std::size_t>(n) >= link.size()) Refuse(fileName, Reason(ENAMETOOLONG));
        link.resize(static_cast<std::size_t>(n));
        const fs::path target(link);
        const fs::path folder = fs::path(path).parent_path();
        path = target.is_absolute() || folder.empty() ? link : (folder / target).string();
    }
}

// Where a file that does not exist yet would be: its folder made canonical
// (when it exists), then its name.
std::string NewFileIdentity(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    std::error_code ec;
    fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) canonical = fs::absolute(folder, ec).lexically_normal();
    return "path:" + (canonical / p.filename()).string();
}

std::atomic<unsigned> gCounter{0};

}  // namespace

TSaveTarget CheckSaveTarget(const std::string& fileName) {
    if (fileName.empty()) throw EFOpenError("Cannot create file: the file name is empty");
    TSaveTarget t;
    t.FileName = fileName;
    t.Path = FollowLinks(fileName);
    struct stat st {};
    if (::stat(t.Path.c_str(), &st) != 0) {
        // A missing file is made; a missing folder is reported when the
        // temporary file cannot be made in it.
        if (errno != ENOENT) Refuse(fileName, Reason(errno));
        t.Identity = NewFileIdentity(t.Path);
        return t;
    }
    if (S_ISDIR(st.st_mode)) Refuse(fileName, Reason(EISDIR));
    if (!S_ISREG(st.st_mode)) Refuse(fileName, std::string("it is ") + KindOf(st.st_mode) + ", not a regular file");
    // The process may be allowed to write anything (root): a file without any
    // write permission is still meant to stay as it is.
    if (::access(t.Path.c_str(), W_OK) != 0) Refuse(fileName, Reason(errno));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Refuse(fileName, "it is read-only");
    t.Exists = true;
    t.Mode = st.st_mode & 07777;
    t.Owner = st.st_uid;
    t.Group = st.st_gid;
    t.Identity = "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return t;
}

// ------------------------------------------------------------- writer ---

TSafeFileWriter::TSafeFileWriter(const std::string& fileName) : TSafeFileWriter(CheckSaveTarget(fileName)) {}

TSafeFileWriter::TSafeFileWriter(TSaveTarget target) : FTarget(std::move(target)) {
    // A new file gets the usual permissions (the umask applies); a
    // replacement is private until it has the original's.
    const mode_t mode = FTarget.Exists ? 0600 : 0666;
    for (int attempt = 0; FFd < 0; ++attempt) {
        std::string path = FTarget.Path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gCounter++);
        FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (FFd >= 0) FTemp = std::move(path);
        else if (errno != EEXIST || attempt >= 100)
            throw EFOpenError("Cannot create file " + FTarget.FileName + ": " + Reason(errno));
    }
    if (FTarget.Exists) {
        mode_t keep = FTarget.Mode;
        struct stat st {};
        if (::fstat(FFd, &st) == 0 && (st.st_uid != FTarget.Owner || st.st_gid != FTarget.Group) &&
            ::fchown(FFd, FTarget.Owner, FTarget.Group) != 0)
            keep &= 0777;  // set-id bits only with the original owner
        if (::fchmod(FFd, keep) != 0) Fail(errno);
    }
}

TSafeFileWriter::~TSafeFileWriter() {
    if (FFd >= 0) ::close(FFd);
    if (!FCommitted && !FTemp.empty()) ::unlink(FTemp.c_str());
}

void TSafeFileWriter::Fail(int code) const {
    throw EWriteError("Cannot write " + FTarget.FileName + ": " + Reason(code));
}

void TSafeFileWriter::Write(std::string_view data) {
    if (FFd < 0) throw EInvalidOperation("Cannot write " + FTarget.FileName + ": the file is finished");
    const char* p = data.data();
    std::size_t left = data.size();
    const testseam::TSaveWriteHook& hook = WriteHook();
    while (left > 0) {
        const long n = hook ? hook(FFd, p, left) : static_cast<long>(::write(FFd, p, left));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        if (n == 0) Fail(ENOSPC);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void TSafeFileWriter::Finish() {
    if (FFd < 0) return;
    if (::fsync(FFd) != 0) Fail(errno);
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) Fail(errno);
}

void TSafeFileWriter::Commit() {
    if (FCommitted) return;
    Finish();
    if (std::rename(FTemp.c_str(), FTarget.Path.c_str()) != 0) Fail(errno);
    FCommitted = true;
    // The rename itself reaches the disk with its folder; the file is in
    // place whether or not this succeeds.
    const std::string folder = std::filesystem::path(FTarget.Path).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void SaveFileSafely(const std::string& fileName, std::string_view data) {
    TSafeFileWriter writer(fileName);
    writer.Write(data);
    writer.Commit();
}

testseam::TSaveWriteHook testseam::SetSaveWriteHook(TSaveWriteHook hook) {
    TSaveWriteHook previous = std::move(WriteHook());
    WriteHook() = std::move(hook);
    return previous;
}

}  // namespace vcl
