// The run host: loads form files into the screen's lists and runs actions on
// them, as a person would act on the running forms, printing the state.
//
// The host owns the roots it loads and, in design state, a form designer for
// each; it destroys the roots, newest first, then the designers, when it is
// destroyed. Actions are looked up in a table by their verb (the text before
// the first ':'), so that new verbs only add an entry.
//
// In design state the host runs component editors' verbs (verb:) and drives
// the dialogs they open (dialog:). It links the package's design-time code
// and registers it once per process, the first time a host runs with
// --design.
#pragma once

#include "Classes.h"
#include "DesignIntf.h"
#include "Diagnose.h"
#include "Forms.h"
#include "HostCommon.h"

#include <functional>
#include <iosfwd>
#include <iostream>
#include <memory>
#include <stdexcept>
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
    bool Check = false;                // --check: load, print the findings, exit
    bool Classes = false;              // --classes: print the class reference, exit
    std::string Screenshot;            // --screenshot PREFIX, "" for none
    std::vector<std::string> Actions;  // "verb:argument", run in order
    std::vector<std::string> Saves;    // the i-th is written from the i-th loaded root
    bool Force = false;                // --force: a save may replace a file that is not a form file
    std::vector<std::string> Files;
};

// Parses the arguments after the program name; throws TUsageError.
// Returns false for --help.
bool ParseArguments(const std::vector<std::string>& args, TRunOptions& options);
std::string UsageText();

// Whether a run shows its forms in windows and runs until they are closed:
// when it is not a batch run, which prints (--dump), writes (--save),
// renders (--screenshot) or checks (--check) and then exits.
bool ShowsWindows(const TRunOptions& options);
// Whether a run renders pictures: --screenshot, or a dialog:screenshot action.
bool RendersScreenshots(const TRunOptions& options);

class TRunHost {
public:
    // Findings and other warnings go to `err`.
    TRunHost(TRunOptions options, std::ostream& out, std::ostream& err = std::cerr);
    ~TRunHost();
    TRunHost(const TRunHost&) = delete;
    TRunHost& operator=(const TRunHost&) = delete;

    // Loads the files, prints the findings of the diagnostics ("warning:
    // ..." lines on the error stream; with --check that is all), dumps,
    // runs the actions (dumping after each, and after each dialog action
    // while its dialog is open), says in design state whether each loaded
    // root is modified (with --dump), then writes the --save files. Throws
    // on the first error; nothing is written then.
    void Run();
    // The findings printed after loading.
    const std::vector<TFinding>& Findings() const { return FFindings; }
    // Loads one file; in design state it gets a form designer.
    void Load(const std::string& fileName);
    // Runs one action (a verb: with no dialog actions for its dialog).
    void RunAction(const std::string& action);
    // Runs verb: ARGUMENT ("COMPONENT:INDEX") with the dialog actions queued
    // for the dialogs it opens. Needs design state.
    void RunVerb(const std::string& argument, const std::vector<std::string>& dialogActions);
    // Writes the i-th loaded root to the i-th --save file, all or none.
    void Save();
    // Writes the state of every tree view and dataset (the --dump format).
    void Dump(const std::string& after);

    // Lookups for actions, across the loaded roots and every other form and
    // data module, in screen order. NAME or ROOT.NAME; nullptr when missing.
    vcl::TComponent* FindComponentByPath(const std::string& path) const;
    // The form designer of the loaded root that owns `component` (or is
    // it); nullptr in run state or for a root the host did not load.
    vcl::TFormDesigner* DesignerOf(const vcl::TComponent& component) const;
    const TRunOptions& Options() const { return FOptions; }
    // The loaded roots, in loading order (borrowed).
    std::vector<vcl::TComponent*> Roots() const;
    std::ostream& Out() { return FOut; }

private:
    TRunOptions FOptions;
    std::ostream& FOut;
    std::ostream& FErr;
    std::vector<TFinding> FFindings;
    std::vector<std::unique_ptr<vcl::TFormDesigner>> FDesigners;  // one per root, in design state
    std::vector<vcl::TOwned<vcl::TComponent>> FRoots;
};

// Every form and data module, forms first, each list in creation order.
std::vector<vcl::TComponent*> ScreenRoots();

// Registers the framework's and the package's design-time code (component
// editors, palette) once per process; the registrations stay until the
// process ends. Runs for --design and --classes.
void RegisterDesignTime();

}  // namespace vesker
