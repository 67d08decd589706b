/*
 * Checks that saving to a file either replaces the target whole or leaves it as it was, with a
 * message naming the file and the reason. Each test prepares a target in its own temporary folder,
 * saves a stream or a tree view over it, and then compares the message, the contents and the names
 * in the folder. Failures come from a process-wide write hook that stands in for the system's
 * write, or from a small memory file system that really fills up. The hook must be installed
 * before the save and removed after it, which THookScope does.
 */
#include "Classes.h"
#include "ComCtrls.h"
#include "SafeSave.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with the object.
struct TTempDir {
    TTempDir() {
        // The process id keeps parallel runs apart, and the object's address keeps apart folders
        // that live at the same time in one process.
        Path = fs::temp_directory_path() / ("safe_save_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code ec;
        // Passing ec keeps a failed removal from throwing a file system error out of the
        // destructor.
        fs::remove_all(Path, ec);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    fs::path Path;
};

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// non-empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step runs.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Only the files a test made: no temporary file left over.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Installs a write hook for the scope.
struct THookScope {
    explicit THookScope(testseam::TSaveWriteHook hook) { testseam::SetSaveWriteHook(std::move(hook)); }
    // Clears the hook rather than bringing back an earlier one, so these scopes must not be
    // nested.
    ~THookScope() { testseam::SetSaveWriteHook({}); }
};

// Gives "" when f does not throw, which the cases use to mean success. Exceptions of other types
// pass through and fail the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

void SaveText(const std::string& text, const std::string& file) {
    TMemoryStream m;
    m.WriteString(text);
    m.SaveToFile(file);
}

}  // namespace

// Each case stands something at the target, saves a stream over it, and
// checks the message (or none) and what the target holds afterwards.
TEST(SafeSave, StreamSavesReplaceWholeOrRefuse) {
    // The new text is far longer than the 4096 bytes that the disk-full hook accepts, so the save
    // needs more than one write.
    const std::string oldText = "the previous contents\n", newText = std::string(100000, 'n');
    struct TCase {
        const char* Name;
        std::function<void(const TTempDir& d)> Setup;
        std::string Target;
        std::string Error;  // after "Cannot write @/TARGET: "; "" for success
        std::function<void(const TTempDir& d)> Check;
        // Empty by default, in which case the save uses the system's own write.
        testseam::TSaveWriteHook Hook = {};
    };
    // The inner lambda copies what it uses, so it stays valid after keeps has returned; name
    // itself must point to lasting text, such as a literal.
    auto keeps = [&](const char* name) { return [=](const TTempDir& d) { EXPECT_EQ(ReadAll(d / name), oldText); }; };
    int calls = 0;
    const std::vector<TCase> cases = {
        {"a new file", nullptr, "new.txt", "", [&](const TTempDir& d) { EXPECT_EQ(ReadAll(d / "new.txt"), newText); }},
        {"an existing file keeps its permission bits",
         [&](const TTempDir& d) {
             WriteAll(d / "old.txt", oldText);
             ::chmod((d / "old.txt").c_str(), 0640);
         },
         "old.txt", "",
         [&](const TTempDir& d) {
             EXPECT_EQ(ReadAll(d / "old.txt"), newText);
             struct stat st {};
             ASSERT_EQ(::stat((d / "old.txt").c_str(), &st), 0);
             // The mask drops the file type and keeps the permission, set-id and sticky bits.
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"the disk fills up halfway", [&](const TTempDir& d) { WriteAll(d / "old.txt", oldText); }, "old.txt",
         "No space left on device", keeps("old.txt"),
         [&](int fd, const void* p, std::size_t n) -> long {
             // The first call writes 4096 of the 100000 bytes and reports that short count. The
             // save has to come back for the rest, and the second call fails with part of the data
             // already written.
             if (++calls > 1) {
                 // errno must be set along with the -1, because the reason in the message is taken
                 // from it.
                 errno = ENOSPC;
                 return -1;
             }
             return static_cast<long>(::write(fd, p, n < 4096 ? n : 4096));
         }},
        {"the device fails", [&](const TTempDir& d) { WriteAll(d / "old.txt", oldText); }, "old.txt",
         "Input/output error", keeps("old.txt"),
         [](int, const void*, std::size_t) -> long {
             errno = EIO;
             return -1;
         }},
        {"a link: the file it points to is replaced",
         [&](const TTempDir& d) {
             WriteAll(d / "real.txt", oldText);
             fs::create_directories(d.Path / "sub");
             // A relative link is resolved from its own folder, so from sub it leads to real.txt
             // one level up.
             fs::create_symlink("../real.txt", d.Path / "sub" / "link.txt");
         },
         "sub/link.txt", "",
         [&](const TTempDir& d) {
             EXPECT_TRUE(fs::is_symlink(d.Path / "sub" / "link.txt"));
             EXPECT_EQ(ReadAll(d / "real.txt"), newText);
             // Nothing but the link may remain in its folder, so no temporary file was left beside
             // it.
             EXPECT_EQ(Names(d.Path / "sub"), std::vector<std::string>{"link.txt"});
         }},
        {"a link to a missing file makes that file",
         [](const TTempDir& d) { fs::create_symlink("made.txt", d.Path / "dangling"); }, "dangling", "",
         [&](const TTempDir& d) { EXPECT_EQ(ReadAll(d / "made.txt"), newText); }},
        {"a link loop", [](const TTempDir& d) { fs::create_symlink("loop", d.Path / "loop"); }, "loop",
         "Too many levels of symbolic links", [](const TTempDir& d) { EXPECT_TRUE(fs::is_symlink(d.Path / "loop")); }},
        {"a FIFO", [](const TTempDir& d) { ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0); }, "fifo",
         "it is a FIFO, not a regular file", [](const TTempDir& d) { EXPECT_TRUE(fs::is_fifo(d.Path / "fifo")); }},
        {"a folder", [](const TTempDir& d) { fs::create_directories(d.Path / "dir"); }, "dir", "Is a directory",
         [](const TTempDir& d) { EXPECT_TRUE(fs::is_directory(d.Path / "dir")); }},
        {"a read-only file",
         [&](const TTempDir& d) {
             WriteAll(d / "ro.txt", oldText);
             ::chmod((d / "ro.txt").c_str(), 0444);
         },
         "ro.txt", "it is read-only", keeps("ro.txt")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir d;
        if (c.Setup) c.Setup(d);
        // Taken after Setup, so it includes the target and anything else the case prepared.
        const std::vector<std::string> before = Names(d.Path);
        // The hook counts through this shared variable, so each case has to start again from zero.
        calls = 0;
        const std::string target = d / c.Target;
        std::string got;
        {
            // The hook covers the save alone and is gone before the checks run.
            THookScope hook(c.Hook);
            got = MessageOf([&] { SaveText(newText, target); });
        }
        EXPECT_EQ(got, c.Error.empty() ? "" : "Cannot write " + target + ": " + c.Error);
        if (!c.Error.empty()) {
            // Compared only on failure, since a successful save may add a file, as "new.txt" does.
            EXPECT_EQ(Names(d.Path), before);
        }
        if (c.Check) c.Check(d);
    }
}

TEST(SafeSave, MissingFolderNamesTheFileAndTheReason) {
    TTempDir d;
    const std::string target = d / "no-such-folder/x.txt";
    // Here the file cannot even be created, so the message starts with "Cannot create file"
    // instead of "Cannot write", and the exception is an EFOpenError.
    EXPECT_EQ(MessageOf([&] { SaveText("x", target); }),
              "Cannot create file " + target + ": No such file or directory");
    EXPECT_THROW(SaveText("x", target), EFOpenError);
}

// The tree view's file save goes the same way: a failed write leaves the
// previous file whole.
TEST(SafeSave, TreeViewFileSaveKeepsThePreviousFileOnFailure) {
    TTempDir d;
    const std::string file = d / "tree.txt";
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    tv->Items().Add(nullptr, "a");
    tv->SaveToFile(file);
    tv->Items().Add(nullptr, "b");
    {
        // The very first write fails, so no byte of the new tree gets through.
        THookScope hook([](int, const void*, std::size_t) -> long {
            errno = ENOSPC;
            return -1;
        });
        EXPECT_EQ(MessageOf([&] { tv->SaveToFile(file); }), "Cannot write " + file + ": No space left on device");
    }
    // The file still holds the one-node tree from the first save, without "b".
    EXPECT_EQ(ReadAll(file), "a\n");
    EXPECT_EQ(Names(d.Path), std::vector<std::string>{"tree.txt"});
}

// A real full disk: a small memory file system, where the system allows
// mounting one.
TEST(SafeSave, FullFileSystemKeepsThePreviousFile) {
    TTempDir d;
    const fs::path mnt = d.Path / "small";
    fs::create_directories(mnt);
    // Mounting needs privileges that a test run often lacks, so a refusal skips the test instead
    // of failing it.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        // Declared after d, so this runs before the folder is removed. MNT_DETACH takes the mount
        // off the tree even if something still uses it.
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    const std::string file = (mnt / "data.txt").string();
    const std::string oldText(20000, 'o');
    SaveText(oldText, file);
    // 64k is 65536 bytes: the old 20000 fit, but the new 100000 could not fit even on an empty
    // file system.
    const std::string message = MessageOf([&] { SaveText(std::string(100000, 'n'), file); });
    EXPECT_EQ(message, "Cannot write " + file + ": No space left on device");
    EXPECT_EQ(ReadAll(file), oldText);
    // The partly written data must be cleaned up too, leaving only the previous file.
    EXPECT_EQ(Names(mnt), std::vector<std::string>{"data.txt"});
}
