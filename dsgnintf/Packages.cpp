#include "Packages.h"

#include "Classes.h"
#include "DesignIntf.h"
#include "Forms.h"
#include "Resources.h"
#include "SafeSave.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <typeinfo>

namespace vcl {

namespace {

// One loaded package.
struct TModule {
    TPackageHandle Handle = TPackageHandle::None;
    std::string FileName;
    std::string LanguageModule;
    TPackageInfo Info;
    void* Dl = nullptr;          // the module's dlopen handle
    void* LanguageDl = nullptr;  // the language module's, or nullptr
    const void* Base = nullptr;  // where the module is mapped (dladdr's dli_fbase)
    int UnitCount = 0;
    void (*Initialize)() = nullptr;
    void (*Finalize)() = nullptr;
    bool Initialized = false;
    // Classes entered while the module was opened (its static registrars)
    // and while it initialized and registered.
    std::vector<const TClassInfo*> StaticClasses;
    std::vector<const TClassInfo*> LaterClasses;
};

// A module that stayed mapped after it was closed (dlclose may keep a
// library, for instance one with unique symbols): its static objects did not
// go, and will not be made again when it is opened again.
// Unloading withdraws its classes and resources all the same; opening it
// again enters them again from this record.
struct TResident {
    std::string FileName;
    std::vector<const TClassInfo*> StaticClasses;
    std::vector<TResource> Resources;
};

struct TLoader {
    std::vector<std::unique_ptr<TModule>> Modules;  // load order
    std::vector<TResident> Residents;
    std::vector<std::string> Builtins{"vcl30"};
    std::string Language;
    std::uint64_t NextHandle = 1;
};

TLoader& Loader() {
    static TLoader* loader = new TLoader();  // lives as long as the process
    return *loader;
}

std::string DlError() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// The mapping base of the module an address lies in, or nullptr.
const void* ModuleBaseOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

bool InModule(const TModule& m, const void* address) { return m.Base && ModuleBaseOf(address) == m.Base; }

std::string Demangle(const std::type_info& t) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

// The symbol, if the module itself (not a library it depends on) defines it.
void* OwnSymbol(const TModule& m, const char* name) {
    dlerror();
    void* sym = dlsym(m.Dl, name);
    if (!sym || !InModule(m, sym)) return nullptr;
    return sym;
}

template <class F>
F AsFunction(void* sym) {
    return reinterpret_cast<F>(sym);
}

std::vector<const TClassInfo*> NewClasses(const std::vector<const TClassInfo*>& before) {
    std::vector<const TClassInfo*> now = RegisteredClasses(), out;
    std::set<const TClassInfo*> old(before.begin(), before.end());
    for (const TClassInfo* c : now)
        if (!old.count(c)) out.push_back(c);
    return out;
}

TModule* FindByName(std::string_view name) {
    for (auto& m : Loader().Modules)
        if (SameText(m->Info.Name, name)) return m.get();
    return nullptr;
}

TModule* FindByHandle(TPackageHandle h) {
    for (auto& m : Loader().Modules)
        if (m->Handle == h) return m.get();
    return nullptr;
}

TResident* FindResident(const std::string& fileName) {
    for (auto& r : Loader().Residents)
        if (r.FileName == fileName) return &r;
    return nullptr;
}

bool InProcess(const std::string& file) {
    void* h = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

// Whether a framework library lib<name>.so is part of the process under its
// file name or its versioned one (lib<name>.so.1, lib<name>.so.1.0.0: an
// installed library is loaded by its soname, and its unversioned name link
// may not be installed at all).
bool LibraryInProcess(const std::string& name) {
    const std::string file = "lib" + name + ".so";
    if (InProcess(file)) return true;
    struct TSearch {
        const std::string* File;
        bool Found;
    } search{&file, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<TSearch*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const std::string_view base =
                path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
            if (base.size() <= s.File->size() + 1 || base.substr(0, s.File->size()) != *s.File ||
                base[s.File->size()] != '.')
                return 0;
            const std::string_view version = base.substr(s.File->size() + 1);
            if (version.find_first_not_of("0123456789.") == std::string_view::npos &&
                std::isdigit(static_cast<unsigned char>(version[0])))
                s.Found = true;
            return s.Found ? 1 : 0;
        },
        &search);
    return search.Found;
}

bool IsBuiltin(std::string_view name) {
    for (const std::string& b : Loader().Builtins)
        if (SameText(b, name)) return true;
    return false;
}

TLoadedPackage Describe(const TModule& m) {
    TLoadedPackage p;
    p.Handle = m.Handle;
    p.Name = m.Info.Name;
    p.FileName = m.FileName;
    p.LanguageModule = m.LanguageModule;
    p.Info = m.Info;
    p.UnitCount = m.UnitCount;
    for (const auto* list : {&m.StaticClasses, &m.LaterClasses})
        for (const TClassInfo* c : *list) p.Classes.push_back(c->Name);
    return p;
}

bool ValidLanguage(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// ------------------------------------------------------- live objects ---

// A component of a class of the module: its C++ type or a class on its
// class chain lives in the module.
// Classes the module registered count as its own too: a package's
// components may live in a library it depends on.
bool ComponentOfModule(const TModule& m, TComponent& c) {
    if (InModule(m, &typeid(c))) return true;
    const std::vector<TPaletteEntry> palette = PaletteEntries();
    for (const TClassInfo* cls = &c.ClassType(); cls; cls = cls->Parent) {
        if (InModule(m, cls)) return true;
        for (const auto* list : {&m.StaticClasses, &m.LaterClasses})
            if (std::find(list->begin(), list->end(), cls) != list->end()) return true;
        for (const TPaletteEntry& e : palette)
            if (e.Class == cls && e.Module == m.Info.Name) return true;
    }
    return false;
}

TComponent* FindComponentOfModule(const TModule& m, TComponent& root) {
    if (ComponentOfModule(m, root)) return &root;
    for (TComponent* child : root.Components())
        if (TComponent* found = FindComponentOfModule(m, *child)) return found;
    return nullptr;
}

TComponent* FindLiveComponent(const TModule& m) {
    std::vector<TComponent*> roots;
    for (TCustomForm* f : Screen().Forms()) roots.push_back(f);
    for (TDataModule* d : Screen().DataModules()) roots.push_back(d);
    for (IFormDesigner* d : FormDesigners())
        if (TComponent* r = d->GetRoot()) roots.push_back(r);
    for (TComponent* r : roots)
        if (TComponent* found = FindComponentOfModule(m, *r)) return found;
    return nullptr;
}

// --------------------------------------------------------- teardown ---

// Withdraws what the module registered, finalizes it (when it was
// initialized) and closes it; the record stays for the caller to drop.
// Returns the message of a failed finalization ("" when none).
std::string Teardown(TModule& m) {
    const std::string& name = m.Info.Name;
    UnRegisterModule(name);
    UnRegisterReferencesInto([&](const void* a) { return InModule(m, a); });
    for (const auto* list : {&m.LaterClasses, &m.StaticClasses})
        for (const TClassInfo* c : *list) UnRegisterClass(*c);
    std::string failure;
    if (m.Initialized) {
        m.Initialized = false;
        try {
            TRegisteringModuleScope scope(name);
            m.Finalize();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        // Whatever the finalization registered goes too.
        UnRegisterModule(name);
    }
    if (m.LanguageDl) {
        dlclose(m.LanguageDl);
        m.LanguageDl = nullptr;
    }
    dlclose(m.Dl);
    m.Dl = nullptr;
    auto& residents = Loader().Residents;
    residents.erase(std::remove_if(residents.begin(), residents.end(),
                                   [&](const TResident& r) { return r.FileName == m.FileName; }),
                    residents.end());
    std::vector<TResource> kept;
    for (const TResource* r : ModuleResources(name)) kept.push_back(*r);
    UnRegisterResources(name);
    if (InProcess(m.FileName)) residents.push_back(TResident{m.FileName, m.StaticClasses, std::move(kept)});
    return failure;
}

void Drop(TModule& m) {
    auto& mods = Loader().Modules;
    mods.erase(std::remove_if(mods.begin(), mods.end(), [&](const auto& p) { return p.get() == &m; }), mods.end());
}

}  // namespace

// ------------------------------------------------------------- loading ---

namespace {

// The checks made before a package's module is opened: its name is free, the
// packages it requires are loaded, and the module did not come into the
// process some other way. Gives the record kept of it when it stayed resident.
TResident* CheckLoadable(const std::string& path, const TPackageInfo& info, const std::string& prefix) {
    if (TModule* other = FindByName(info.Name))
        throw EPackageError(prefix + "package " + other->Info.Name + " is already loaded from " + other->FileName);
    for (const std::string& r : info.Requires)
        if (!IsPackageAvailable(r)) throw EPackageError(prefix + "it requires package " + r + ", which is not loaded");
    TResident* resident = FindResident(path);
    if (!resident && InProcess(path))
        throw EPackageError(prefix + "the module is already part of the process without the package loader");
    return resident;
}

// Opens the module and gives it its static classes: those its registrars
// entered, or, when it stayed resident, those of the record kept of it.
void OpenModule(TModule& m, TResident* resident, const std::string& prefix) {
    const std::string& name = m.Info.Name;
    {
        const std::vector<const TClassInfo*> before = RegisteredClasses();
        TRegisteringModuleScope scope(name);
        dlerror();
        m.Dl = dlopen(m.FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.Dl) throw EPackageError(prefix + DlError());
        m.StaticClasses = resident ? resident->StaticClasses : NewClasses(before);
    }
    if (resident) {
        // Its static registrars did not run again: enter what they entered.
        for (const TClassInfo* c : resident->StaticClasses) {
            const TClassInfo* known = GetClass(c->Name);
            if (known && known != c) {
                dlclose(m.Dl);
                throw EPackageError(prefix + "another class named " + c->Name + " is registered");
            }
        }
        TResident record = std::move(*resident);
        auto& residents = Loader().Residents;
        residents.erase(residents.begin() + (resident - residents.data()));
        for (TResource& r : record.Resources) RegisterResource(std::move(r));
        for (const TClassInfo* c : m.StaticClasses) RegisterClass(*c);
    }
}

// Undoes what a failed load did and raises its error, with the failure of
// the module's finalization when there was one. A module already entered in
// the loader's list is dropped from it, which destroys it.
[[noreturn]] void FailLoad(TModule& m, bool entered, const std::string& prefix, const std::string& why) {
    const std::string finalizeFailure = Teardown(m);
    if (entered) Drop(m);  // destroys m
    throw EPackageError(prefix + why +
                        (finalizeFailure.empty() ? "" : "; finalizing it failed too: " + finalizeFailure));
}

// Finds the module's entry points among its own symbols and checks its
// tables. Gives its registration table, null when it has none.
const TPackageRegisterTable* BindEntryPoints(TModule& m, const std::string& prefix) {
    const std::string path = m.FileName;
    auto fail = [&](const std::string& why) { FailLoad(m, false, prefix, why); };
    // Where the module is mapped: the base of its own dynamic section. A
    // symbol counts as the module's only when it lies there (dlsym also
    // finds the symbols of the libraries the module depends on).
    link_map* map = nullptr;
    if (dlinfo(m.Dl, RTLD_DI_LINKMAP, &map) != 0 || !map) fail("its module information cannot be read");
    m.Base = ModuleBaseOf(map->l_ld);
    void* ownInit = OwnSymbol(m, kPackageInitializeName);
    if (!ownInit) fail(path + " is not a package module: it does not export " + std::string(kPackageInitializeName));
    void* fini = OwnSymbol(m, kPackageFinalizeName);
    void* table = OwnSymbol(m, kPackageUnitTableName);
    if (!fini) fail(path + " is not a package module: it does not export " + std::string(kPackageFinalizeName));
    if (!table) fail(path + " is not a package module: it does not export " + std::string(kPackageUnitTableName));
    m.Initialize = AsFunction<void (*)()>(ownInit);
    m.Finalize = AsFunction<void (*)()>(fini);
    const TPackageUnitTable* units = AsFunction<const TPackageUnitTable* (*)()>(table)();
    if (!units || units->UnitCount < 0 || (units->UnitCount > 0 && !units->Units)) fail("its unit table is invalid");
    m.UnitCount = units->UnitCount;
    const TPackageRegisterTable* procs = nullptr;
    if (void* reg = OwnSymbol(m, kPackageRegisterTableName)) {
        procs = AsFunction<const TPackageRegisterTable* (*)()>(reg)();
        if (!procs || procs->Count < 0 || (procs->Count > 0 && !procs->Procs))
            fail("its registration table is invalid");
    }
    return procs;
}

// Runs the module's initialization and then its units' Register procedures.
// Gives the error, empty when all of them ran. The error's message is taken
// inside the handler and the module is closed only after it: the exception
// object may be of a class of the module.
std::string RunInitialization(TModule& m, const TPackageRegisterTable* procs) {
    std::string step = "Initialize";
    std::string error;
    try {
        m.Initialize();
        m.Initialized = true;
        for (std::int32_t i = 0; procs && i < procs->Count; ++i) {
            const TPackageRegisterEntry& e = procs->Procs[i];
            step = std::string("Register of unit ") + (e.UnitName ? e.UnitName : "?");
            if (e.Register) e.Register();
        }
    } catch (const std::exception& e) {
        error = step + " failed: " + e.what();
    } catch (...) {
        error = step + " failed";
    }
    return error;
}

}  // namespace

TPackageHandle LoadPackage(const std::string& fileName) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(fileName, ec);
    if (ec) throw EFOpenError("Cannot load package " + fileName + ": " + ec.message());
    const std::string path = canonical.string();

    TPackageInfo info = ReadPackageInfo(path);
    const std::string prefix = "Cannot load package " + info.Name + " from " + path + ": ";
    TResident* resident = CheckLoadable(path, info, prefix);

    auto owned = std::make_unique<TModule>();
    TModule& m = *owned;
    m.FileName = path;
    m.Info = std::move(info);
    const std::string& name = m.Info.Name;
    OpenModule(m, resident, prefix);
    const TPackageRegisterTable* procs = BindEntryPoints(m, prefix);

    m.Handle = static_cast<TPackageHandle>(Loader().NextHandle++);
    Loader().Modules.push_back(std::move(owned));

    const std::string language = FindLanguageModule(path);
    if (!language.empty()) {
        dlerror();
        m.LanguageDl = dlopen(language.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.LanguageDl)
            FailLoad(m, true, prefix, "its language resource module " + language + " cannot be opened: " + DlError());
        m.LanguageModule = language;
    }

    const std::vector<const TClassInfo*> before = RegisteredClasses();
    TRegisteringModuleScope scope(name);
    const std::string error = RunInitialization(m, procs);
    if (!error.empty()) {
        m.LaterClasses = NewClasses(before);
        FailLoad(m, true, prefix, error);
    }
    m.LaterClasses = NewClasses(before);
    return m.Handle;
}

// ----------------------------------------------------------- unloading ---

namespace {

void Unload(TModule& m) {
    const std::string prefix = "Cannot unload package " + m.Info.Name + ": ";
    for (auto& other : Loader().Modules) {
        if (other.get() == &m) continue;
        for (const std::string& r : other->Info.Requires)
            if (SameText(r, m.Info.Name))
                throw EPackageError(prefix + "the loaded package " + other->Info.Name + " requires it");
    }
    if (TComponent* c = FindLiveComponent(m))
        throw EPackageError(prefix + "the component " + c->DisplayName() + " (" + c->ClassName() +
                            ") is of one of its classes; delete it first");
    for (TComponentEditor* e : LiveComponentEditors())
        if (InModule(m, &typeid(*e)))
            throw EPackageError(prefix + "its component editor " + Demangle(typeid(*e)) + " is still in use");
    const std::string name = m.Info.Name;
    const std::string failure = Teardown(m);
    Drop(m);
    if (!failure.empty())
        throw EPackageError("Package " + name + " was unloaded, but its finalization failed: " + failure);
}

}  // namespace

void UnloadPackage(TPackageHandle handle) {
    TModule* m = FindByHandle(handle);
    if (!m)
        throw EPackageError("Cannot unload package " + std::to_string(static_cast<std::uint64_t>(handle)) +
                            ": no package of that handle is loaded");
    Unload(*m);
}

void UnloadPackage(std::string_view name) {
    TModule* m = FindByName(name);
    if (!m) throw EPackageError("Cannot unload package " + std::string(name) + ": it is not loaded");
    Unload(*m);
}

void UnloadAllPackages() {
    while (!Loader().Modules.empty()) Unload(*Loader().Modules.back());
}

// --------------------------------------------------------------- queries ---

std::vector<TLoadedPackage> LoadedPackages() {
    std::vector<TLoadedPackage> out;
    for (auto& m : Loader().Modules) out.push_back(Describe(*m));
    return out;
}

std::optional<TLoadedPackage> FindPackage(std::string_view name) {
    if (TModule* m = FindByName(name)) return Describe(*m);
    return std::nullopt;
}

std::optional<TLoadedPackage> FindPackage(TPackageHandle handle) {
    if (TModule* m = FindByHandle(handle)) return Describe(*m);
    return std::nullopt;
}

bool IsPackageAvailable(std::string_view name) {
    if (FindByName(name) || IsBuiltin(name)) return true;
    if (!pkginfo::IsValidName(name)) return false;
    return LibraryInProcess(std::string(name));
}

void RegisterBuiltinPackage(std::string name) {
    if (!IsBuiltin(name)) Loader().Builtins.push_back(std::move(name));
}

void UnRegisterBuiltinPackage(std::string_view name) {
    auto& b = Loader().Builtins;
    b.erase(std::remove_if(b.begin(), b.end(), [&](const std::string& s) { return SameText(s, name); }), b.end());
}

std::vector<std::string> BuiltinPackages() { return Loader().Builtins; }

// ------------------------------------------------------------- language ---

void SetPackageLanguage(std::string language) { Loader().Language = std::move(language); }

std::vector<std::string> PackageLanguageCandidates() {
    std::string lang = Loader().Language;
    if (lang.empty()) {
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                lang = v;
                break;
            }
        }
    }
    // "de_DE.UTF-8@euro" -> "de_DE"
    lang = lang.substr(0, lang.find_first_of(".@"));
    std::vector<std::string> out;
    if (lang == "C" || lang == "POSIX" || !ValidLanguage(lang)) return out;
    out.push_back(lang);
    const auto cut = lang.find_first_of("_-");
    if (cut != std::string::npos && cut > 0) out.push_back(lang.substr(0, cut));
    return out;
}

std::string FindLanguageModule(const std::string& packageFile) {
    for (const std::string& lang : PackageLanguageCandidates()) {
        const std::string candidate = packageFile + "." + lang;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

// ------------------------------------------- the user's packages file ---

namespace {

namespace fs = std::filesystem;

std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A module path of the file, as the loader will be given it.
std::string ResolveListed(const std::string& text, const std::string& file) {
    if (text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) return (fs::path(home) / text.substr(2)).string();
    }
    fs::path p(text);
    if (p.is_relative()) p = fs::path(file).parent_path() / p;
    return p.lexically_normal().string();
}

// The same file: canonical paths when both exist, else the normal forms.
bool SameModule(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// The file's lines as written (none when it does not exist).
std::vector<std::string> ReadLines(const std::string& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in || fs::is_directory(file, ec)) throw EFOpenError("Cannot read the packages file " + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (in.bad()) throw EFOpenError("Cannot read the packages file " + file);
    return lines;
}

// A save's error as the packages file's: "Cannot write FILE: why" names it.
EWriteError PackagesFileError(const std::string& file, const std::exception& e) {
    const std::string reason = e.what(), head = "Cannot write " + file + ": ";
    return EWriteError("Cannot write the packages file " + file + ": " +
                       (reason.rfind(head, 0) == 0 ? reason.substr(head.size()) : reason));
}

// Replaces the file's text as the hosts save forms (SafeSave.h): a
// temporary file beside the file a link points to, flushed, renamed over
// it, its permission bits kept; a read-only file is refused. The folder is
// made when missing.
void WriteLines(const std::string& file, const std::vector<std::string>& lines) {
    std::error_code ec;
    const fs::path folder = fs::path(file).parent_path();
    if (!folder.empty() && !fs::exists(file, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            throw EWriteError("Cannot write the packages file " + file + ": folder " + folder.string() + ": " +
                              std::strerror(ec.value()));
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    try {
        SaveFileSafely(file, text);
    } catch (const Exception& e) {
        throw PackagesFileError(file, e);
    }
}

std::optional<TPackagesFileEntry> EntryOf(const std::string& line, int number, const std::string& file) {
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == '#') return std::nullopt;
    return TPackagesFileEntry{number, text, ResolveListed(text, file)};
}

}  // namespace

std::string UserPackagesFile() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return (fs::path(xdg) / "vesker" / "packages").string();
    const char* home = std::getenv("HOME");
    if (home && *home) return (fs::path(home) / ".config" / "vesker" / "packages").string();
    return {};
}

std::vector<TPackagesFileEntry> ReadPackagesFile(const std::string& file) {
    std::vector<TPackagesFileEntry> out;
    const std::vector<std::string> lines = ReadLines(file);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto e = EntryOf(lines[i], static_cast<int>(i) + 1, file)) out.push_back(std::move(*e));
    return out;
}

TPackagesFileLoad LoadPackagesFile(const std::string& file) {
    TPackagesFileLoad result;
    for (const TPackagesFileEntry& e : ReadPackagesFile(file)) {
        const auto loaded = LoadedPackages();
        if (std::any_of(loaded.begin(), loaded.end(),
                        [&](const TLoadedPackage& p) { return SameModule(p.FileName, e.FileName); }))
            continue;
        try {
            result.Loaded.push_back(LoadPackage(e.FileName));
        } catch (const std::exception& ex) {
            result.Skipped.push_back(file + ":" + std::to_string(e.Line) + ": " + e.Text + " skipped: " + ex.what());
        }
    }
    return result;
}

bool PackagesFileLists(const std::string& file, const std::string& module) {
    for (const TPackagesFileEntry& e : ReadPackagesFile(file))
        if (SameModule(e.FileName, module)) return true;
    return false;
}

TPackageHandle InstallPackage(const std::string& file, const std::string& module) {
    std::vector<std::string> lines = ReadLines(file);  // an unreadable file refuses before anything loads
    // A module loaded already from the same path (by a host's --load) is
    // only listed.
    for (const TLoadedPackage& p : LoadedPackages())
        if (SameModule(p.FileName, module)) {
            if (!PackagesFileLists(file, module)) {
                lines.push_back(p.FileName);
                WriteLines(file, lines);
            }
            return p.Handle;
        }
    const TPackageHandle handle = LoadPackage(module);
    try {
        if (!PackagesFileLists(file, module)) {
            std::error_code ec;
            const fs::path absolute = fs::canonical(module, ec);
            lines.push_back(ec ? fs::absolute(module).string() : absolute.string());
            WriteLines(file, lines);
        }
    } catch (...) {
        try {
            UnloadPackage(handle);
        } catch (...) {
            // The write's error is the one to report.
        }
        throw;
    }
    return handle;
}

void UninstallPackage(const std::string& file, std::string_view name) {
    const std::optional<TLoadedPackage> package = FindPackage(name);
    if (!package) throw EPackageError("Cannot remove package " + std::string(name) + ": it is not loaded");
    std::vector<std::string> lines = ReadLines(file);
    std::vector<std::string> kept;
    bool listed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto e = EntryOf(lines[i], static_cast<int>(i) + 1, file);
        if (e && SameModule(e->FileName, package->FileName)) listed = true;
        else kept.push_back(lines[i]);
    }
    // A file that cannot be replaced refuses before the package goes.
    if (listed) {
        try {
            CheckSaveTarget(file);
        } catch (const Exception& e) {
            throw PackagesFileError(file, e);
        }
    }
    UnloadPackage(package->Handle);
    if (!listed) return;
    try {
        WriteLines(file, kept);
    } catch (...) {
        // The file still lists it: so is it loaded again.
        try {
            LoadPackage(package->FileName);
        } catch (...) {
            // The write's error is the one to report.
        }
        throw;
    }
}

}  // namespace vcl
