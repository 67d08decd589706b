// The run host: loads form files into the screen's lists and runs actions on
// them, as a person would act on the running forms, printing the state.
//
// The host owns the roots it loads and destroys them, newest first, when it
// is destroyed. Actions are looked up in a table by their verb (the text
// before the first ':'), so that new verbs only add an entry.
#pragma once

#include "Classes.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vesker {

class TRunHost;

// One kind of action: `verb:argument`.
struct TActionKind {
    std::string Verb;
    std::string Syntax;  // for the usage text, e.g. "select:TREE:PATH"
    std::string Help;
    // Checks an argument before anything is loaded; throws TUsageError.
    std::function<void(const std::string& argument)> Check;
    // Runs the action; throws a vcl::Exception on failure.
    std::function<void(TRunHost& host, const std::string& argument)> Run;
};

// The table of actions, in the order the usage lists them.
const std::vector<TActionKind>& ActionKinds();
const TActionKind* FindActionKind(const std::string& verb);

// Wrong command-line arguments.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TRunOptions {
    bool Designing = false;
    bool Dump = false;
    std::vector<std::string> Actions;  // "verb:argument", run in order
    std::vector<std::string> Files;
};

// Parses the arguments after the program name; throws TUsageError.
// Returns false for --help.
bool ParseArguments(const std::vector<std::string>& args, TRunOptions& options);
std::string UsageText();

// A text as the dump writes it: backslash, newline and tab escaped as \\,
// \n and \t, every other byte below 32 as \xHH.
std::string DumpText(const std::string& s);

class TRunHost {
public:
    TRunHost(TRunOptions options, std::ostream& out);
    ~TRunHost();
    TRunHost(const TRunHost&) = delete;
    TRunHost& operator=(const TRunHost&) = delete;

    // Loads the files, dumps, runs the actions (dumping after each). Throws on
    // the first error.
    void Run();
    void Load(const std::string& fileName);
    void RunAction(const std::string& action);
    // Writes the state of every tree view and dataset (the --dump format).
    void Dump(const std::string& after);

    // Lookups for actions, across the loaded roots and every other form and
    // data module, in screen order. NAME or ROOT.NAME; nullptr when missing.
    vcl::TComponent* FindComponentByPath(const std::string& path) const;
    const TRunOptions& Options() const { return FOptions; }
    std::ostream& Out() { return FOut; }

private:
    TRunOptions FOptions;
    std::ostream& FOut;
    std::vector<vcl::TOwned<vcl::TComponent>> FRoots;
};

// Every form and data module, forms first, each list in creation order.
std::vector<vcl::TComponent*> ScreenRoots();

} // namespace vesker
