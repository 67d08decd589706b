// Packages: the package loader of design hosts.
//
// LoadPackage(file):
//  1. reads the package information from the file without running any of
//     its code (PackageInfo.h) and refuses, with EPackageError, a file that
//     is not a package module, a package whose name is already loaded, and
//     one whose required packages are not all loaded;
//  2. opens the module (dlopen, RTLD_NOW | RTLD_LOCAL) inside a registering
//     module scope named after the package, so that the classes its static
//     registrars enter are known to be the package's, checks that the module
//     itself exports Initialize, Finalize and GetPackageInfoTable, and enters
//     it in the list of loaded packages;
//  3. opens its language resource module when one lies beside it (below);
//  4. calls Initialize, then each registration procedure of its
//     GetPackageRegisterTable in table order, inside the same scope.
// An error in any step undoes the steps before it and raises EPackageError.
//
// UnloadPackage(handle or name) refuses, with EPackageError, while another
// loaded package requires the package, while a component of one of its
// classes exists (on any form or data module of the screen or any root a
// form designer edits, at any depth), or while a component editor it made
// exists. Otherwise it withdraws what the package registered (palette
// entries, component editors, classes), calls Finalize, closes the language
// module and the module, and removes the package from the list.
//
// Required packages: a required name counts as loaded when a package of that
// name is loaded, when the host has declared it built in
// (RegisterBuiltinPackage; "vcl30" always is), or when the framework library
// lib<name>.so, or its versioned lib<name>.so.N as an installed host loads
// it, is already part of the process (so "VCLDB30" counts in a host that
// links VCLDB30).
//
// Language resource modules: a shared library beside the package named
// <package file>.<language>, for example libvesker.so.de_DE or
// libvesker.so.de. It carries resources only (vesker_add_resources); they
// are registered when it opens, after the package's own, so that they hide
// those of the same name and kind, and withdrawn when it closes. The language
// is the one given to SetPackageLanguage, else the first set of LC_ALL,
// LC_MESSAGES and LANG ("C" and "POSIX" mean none). The full code is tried
// first (de_DE), then the language alone (de); a code with characters other
// than letters, digits, '_' and '-' is ignored.
//
// The user's packages file: the package modules a design host loads at
// start-up besides those it is given, one module path a line. Blank lines
// and lines whose first non-blank character is '#' are skipped; leading and
// trailing blanks are dropped; "~/" at the start stands for the home folder,
// and a relative path is relative to the file's folder. LoadPackagesFile
// loads each listed module and skips one that cannot be loaded (missing, not
// a package, a required package missing) with a message naming the file,
// the line and the module. InstallPackage and UninstallPackage are what a
// host's Packages menu does: load and list, unload and unlist.
//
// Ownership: the loader owns the list of loaded packages and the module
// handles. Everything runs on the GUI thread.
#pragma once

#include "PackageInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// Names one load of a package; never reused, so a stale handle is reported
// as not loaded.
enum class TPackageHandle : std::uint64_t { None = 0 };

// What the loader knows of a loaded package (a copy).
struct TLoadedPackage {
    TPackageHandle Handle = TPackageHandle::None;
    std::string Name;            // from the package information
    std::string FileName;        // the module file, absolute and canonical
    std::string LanguageModule;  // the language resource module opened for it, or ""
    TPackageInfo Info;
    int UnitCount = 0;                 // entries of its unit table
    std::vector<std::string> Classes;  // the classes it entered in the class registry
};

// Loads a package module; returns its handle. See above for the refusals.
TPackageHandle LoadPackage(const std::string& fileName);
// Unloads a loaded package. Raises EPackageError for a package that is not
// loaded and for the refusals above; the package then stays loaded.
void UnloadPackage(TPackageHandle handle);
void UnloadPackage(std::string_view name);
// Unloads every package, last loaded first (for a host that shuts down).
// Stops at the first refusal and raises it.
void UnloadAllPackages();

// The loaded packages, in load order.
std::vector<TLoadedPackage> LoadedPackages();
// The package of that name (letter case ignored) or handle, if loaded.
std::optional<TLoadedPackage> FindPackage(std::string_view name);
std::optional<TLoadedPackage> FindPackage(TPackageHandle handle);
// A loaded package, a built-in package or a framework library in the process.
bool IsPackageAvailable(std::string_view name);

// Built-in packages: the framework libraries a host provides itself.
void RegisterBuiltinPackage(std::string name);
void UnRegisterBuiltinPackage(std::string_view name);
std::vector<std::string> BuiltinPackages();

// ------------------------------------------- the user's packages file ---

// $XDG_CONFIG_HOME/vesker/packages (when XDG_CONFIG_HOME is an absolute
// path), else $HOME/.config/vesker/packages; "" when neither is set.
std::string UserPackagesFile();

// One module the packages file lists.
struct TPackagesFileEntry {
    int Line = 0;          // 1-based
    std::string Text;      // as written, blanks dropped
    std::string FileName;  // resolved ("~/", relative to the file's folder)
};
// The modules the file lists, in order; none when the file does not exist.
// Raises EFOpenError naming the file when it exists but cannot be read.
std::vector<TPackagesFileEntry> ReadPackagesFile(const std::string& file);

struct TPackagesFileLoad {
    std::vector<TPackageHandle> Loaded;  // in the file's order
    std::vector<std::string> Skipped;    // "FILE:LINE: MODULE skipped: REASON", one per module not loaded
};
// Loads every module the file lists, in order, skipping with a message each
// that cannot be loaded. A module already loaded from the same path (a
// host's own --load) is passed over without a message.
TPackagesFileLoad LoadPackagesFile(const std::string& file);

// Whether the file lists the module (the same file, by canonical path).
bool PackagesFileLists(const std::string& file, const std::string& module);
// Loads `module`, then lists its absolute path at the end of the file
// unless the file lists it already (the file and its folder are made when
// missing). A module loaded already from that path is only listed. The file is rewritten through a temporary file and a
// rename. A module that cannot be loaded raises and leaves the file as it was; a file that cannot be written raises
// EWriteError and the module is unloaded again.
TPackageHandle InstallPackage(const std::string& file, const std::string& module);
// Unloads the loaded package `name` and removes the lines that list its
// module from the file (the others stay as written). A refused unload (its
// components are on a form, another package requires it) raises
// EPackageError and leaves the file as it was.
void UninstallPackage(const std::string& file, std::string_view name);

// The language for language resource modules; "" takes it from the
// environment again.
void SetPackageLanguage(std::string language);
// The suffixes tried for a language resource module, in order.
std::vector<std::string> PackageLanguageCandidates();
// The language resource module for a package file, or "" when none exists.
std::string FindLanguageModule(const std::string& packageFile);

}  // namespace vcl
