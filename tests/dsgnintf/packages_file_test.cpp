// The user's packages file: where it is, what a line means, loading what it
// lists with a message for each module skipped, and adding and removing
// modules as a Packages menu does.
#include "DesignIntf.h"
#include "Forms.h"
#include "Packages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vcl;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Sets an environment variable for its lifetime (unset: nullptr).
class TEnv {
public:
    TEnv(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~TEnv() {
        if (FOld) ::setenv(FName.c_str(), FOld->c_str(), 1);
        else ::unsetenv(FName.c_str());
    }

private:
    std::string FName;
    std::optional<std::string> FOld;
};

class PackagesFile : public ::testing::Test {
protected:
    void SetUp() override {
        SetPackageLanguage("C");
        Dir = fs::temp_directory_path() / ("dsgn_pkgfile_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        File = (Dir / "vesker" / "packages").string();
    }
    void TearDown() override {
        try {
            UnloadAllPackages();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        SetPackageLanguage("");
        fs::remove_all(Dir);
    }
    fs::path Dir;
    std::string File;
};

}  // namespace

TEST(UserPackagesFile, ComesFromXdgConfigHomeElseTheHomeFolder) {
    const struct {
        const char* Xdg;
        const char* Home;
        const char* File;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/vesker/packages"},
        {"relative/cfg", "/home/u", "/home/u/.config/vesker/packages"},  // not absolute: ignored
        {"", "/home/u", "/home/u/.config/vesker/packages"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        TEnv xdg("XDG_CONFIG_HOME", c.Xdg), home("HOME", c.Home);
        EXPECT_EQ(UserPackagesFile(), c.File) << (c.Xdg ? c.Xdg : "(unset)");
    }
}

TEST_F(PackagesFile, LinesCommentsHomeAndRelativePaths) {
    TEnv home("HOME", "/home/u");
    WriteAll(File, "# my packages\n\n  /opt/a.so  \n\t# indented comment\n~/lib/b.so\nc.so\n../d.so\r\n");
    const std::vector<TPackagesFileEntry> e = ReadPackagesFile(File);
    ASSERT_EQ(e.size(), 4u);
    const std::string folder = (Dir / "vesker").string();
    EXPECT_EQ(e[0].Line, 3);
    EXPECT_EQ(e[0].FileName, "/opt/a.so");
    EXPECT_EQ(e[1].FileName, "/home/u/lib/b.so");
    EXPECT_EQ(e[2].FileName, folder + "/c.so");
    EXPECT_EQ(e[3].Text, "../d.so");
    EXPECT_EQ(e[3].FileName, (Dir / "d.so").string());
    EXPECT_TRUE(ReadPackagesFile((Dir / "none").string()).empty());
    fs::create_directories(Dir / "folder");
    EXPECT_THROW(ReadPackagesFile((Dir / "folder").string()), EFOpenError);
}

TEST_F(PackagesFile, LoadsWhatItListsAndSkipsWhatItCannotNamingIt) {
    // A missing file, a library that is not a package, the test package, a
    // module with package information but no entry points, and the test
    // package again.
    WriteAll(File, std::string("missing.so\n") + DSGN_PLAIN + "\n" + DSGN_TESTPKG + "\n" + DSGN_NOENTRY + "\n" +
                       DSGN_TESTPKG + "\n");
    const TPackagesFileLoad load = LoadPackagesFile(File);
    ASSERT_EQ(load.Loaded.size(), 1u);
    EXPECT_EQ(FindPackage(load.Loaded[0])->Name, "DsgnTestPkg");
    ASSERT_EQ(load.Skipped.size(), 3u);
    EXPECT_EQ(load.Skipped[0].rfind(File + ":1: missing.so skipped: ", 0), 0u) << load.Skipped[0];
    EXPECT_NE(load.Skipped[1].find(File + ":2: " + DSGN_PLAIN + " skipped: "), std::string::npos);
    EXPECT_NE(load.Skipped[1].find("not a package module"), std::string::npos) << load.Skipped[1];
    EXPECT_NE(load.Skipped[2].find(":4: "), std::string::npos);
    EXPECT_NE(load.Skipped[2].find("does not export Initialize"), std::string::npos) << load.Skipped[2];
    // Loaded already from the same path (a host's --load): no message.
    EXPECT_TRUE(LoadPackagesFile(File).Skipped.size() == 3u);
}

TEST_F(PackagesFile, InstallAndUninstallEditTheFileAsTheyLoadAndUnload) {
    WriteAll(File, "# kept\n/opt/other.so\n");
    const TPackageHandle h = InstallPackage(File, DSGN_TESTPKG);
    EXPECT_TRUE(FindPackage(h));
    const std::string canonical = fs::canonical(DSGN_TESTPKG).string();
    EXPECT_EQ(ReadAll(File), "# kept\n/opt/other.so\n" + canonical + "\n");
    EXPECT_TRUE(PackagesFileLists(File, DSGN_TESTPKG));

    // A module that is not a package is neither loaded nor listed.
    EXPECT_THROW(InstallPackage(File, DSGN_PLAIN), EPackageError);
    EXPECT_FALSE(PackagesFileLists(File, DSGN_PLAIN));

    // Refused while its component is on a form: loaded and listed still.
    {
        TOwned<TForm> form(new TForm(nullptr));
        form->SetName("Form1");
        GetClass("TTestGadget")->Create(form.get())->SetName("Gadget1");
        EXPECT_THROW(UninstallPackage(File, "DsgnTestPkg"), EPackageError);
        EXPECT_TRUE(FindPackage("DsgnTestPkg"));
        EXPECT_TRUE(PackagesFileLists(File, DSGN_TESTPKG));
    }
    UninstallPackage(File, "dsgntestpkg");
    EXPECT_FALSE(FindPackage("DsgnTestPkg"));
    EXPECT_EQ(ReadAll(File), "# kept\n/opt/other.so\n");
    EXPECT_THROW(UninstallPackage(File, "DsgnTestPkg"), EPackageError);

    // A new file and folder are made; a file that cannot be written leaves
    // the module unloaded.
    const std::string fresh = (Dir / "new" / "packages").string();
    InstallPackage(fresh, DSGN_TESTPKG);
    EXPECT_EQ(ReadAll(fresh), canonical + "\n");
    UninstallPackage(fresh, "DsgnTestPkg");
    // Loaded already (a host's --load): listed only, once.
    const TPackageHandle loaded = LoadPackage(DSGN_TESTPKG);
    EXPECT_EQ(InstallPackage(fresh, DSGN_TESTPKG), loaded);
    EXPECT_EQ(InstallPackage(fresh, DSGN_TESTPKG), loaded);
    EXPECT_EQ(ReadAll(fresh), canonical + "\n");
    UninstallPackage(fresh, "DsgnTestPkg");
    WriteAll(Dir / "blocked", "");
    EXPECT_THROW(InstallPackage((Dir / "blocked" / "packages").string(), DSGN_TESTPKG), EWriteError);
    EXPECT_TRUE(LoadedPackages().empty());
}

// The file is saved as the hosts save forms: through a link the file it
// points to is replaced, its permission bits stay, a read-only file is
// refused and then nothing is loaded or unloaded.
TEST_F(PackagesFile, EditsKeepALinkAndThePermissionsAndRefuseAReadOnlyFile) {
    const fs::path real = Dir / "dotfiles" / "packages";
    WriteAll(real, "# mine\n");
    fs::create_directories(fs::path(File).parent_path());
    fs::create_symlink(real, File);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    InstallPackage(File, DSGN_TESTPKG);
    EXPECT_TRUE(fs::is_symlink(File));
    EXPECT_EQ(ReadAll(real), "# mine\n" + fs::canonical(DSGN_TESTPKG).string() + "\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    UninstallPackage(File, "DsgnTestPkg");
    EXPECT_TRUE(fs::is_symlink(File));
    EXPECT_EQ(ReadAll(real), "# mine\n");

    InstallPackage(File, DSGN_TESTPKG);
    const std::string listed = ReadAll(real);
    fs::permissions(real, fs::perms::owner_read);
    EXPECT_THROW(UninstallPackage(File, "DsgnTestPkg"), EWriteError);
    EXPECT_TRUE(FindPackage("DsgnTestPkg"));
    EXPECT_EQ(ReadAll(real), listed);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    UninstallPackage(File, "DsgnTestPkg");
    fs::permissions(real, fs::perms::owner_read);
    EXPECT_THROW(InstallPackage(File, DSGN_TESTPKG), EWriteError);
    EXPECT_TRUE(LoadedPackages().empty());
    EXPECT_EQ(ReadAll(real), "# mine\n");
}
