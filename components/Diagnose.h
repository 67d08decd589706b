// Diagnose: why a navigator's tree stays empty or shows plain text where
// records were meant, found without changing anything.
//
// A template that names nothing is a legitimate plain-text template, and a
// parent-link navigator whose fields or ParentNull match nothing simply
// builds no nodes: neither is an error. These routines look at a navigator,
// its templates, its properties and its data, and say in one sentence per
// finding what is likely wrong:
//
//  - TVeskerNavigator: an active navigator without a structure tree or with
//    an empty one; a template "DatasetName:FieldName" (both parts
//    identifiers) whose field part names no component of any form or data
//    module, with the nearest field name when one is close; a template whose
//    field part names a component that is not a field, or a field that
//    belongs to no dataset. Other plain texts ("Total: 3", "Notes") are not
//    reported.
//  - TBrennikNavigator: an active navigator without a data source, without a
//    dataset or over a closed dataset; FieldID, FieldShow or FieldParent
//    empty or naming no field of the dataset (with the fields it has); no
//    record whose parent text equals ParentNull (with the first parent texts
//    found); records that are not shown because a parent is missing or their
//    parent links form a cycle; ID texts shared by several records.
//
// Nothing is moved, opened, built or shown: rows are read without moving the
// cursor, components are looked up as the navigators look them up.
#pragma once

#include "../vcl/Classes.h"

#include <string>
#include <vector>

namespace vesker {

class TVeskerNavigator;
class TBrennikNavigator;

// One finding: the component it is about (ROOT.NAME), the place in it (a
// template as "template PATH 'TEXT'", PATH child indexes from 0 joined by
// '.', or a property name), and a sentence.
struct TFinding {
    std::string Component;
    std::string Place;
    std::string Text;

    bool operator==(const TFinding&) const = default;
};

// "COMPONENT: PLACE: TEXT", one line (control characters are escaped).
std::string FormatFinding(const TFinding& finding);

std::vector<TFinding> Diagnose(const TVeskerNavigator& navigator);
std::vector<TFinding> Diagnose(const TBrennikNavigator& navigator);
// Every navigator the root owns, in creation order.
std::vector<TFinding> Diagnose(const vcl::TComponent& root);
// Every navigator of the given roots, root by root.
std::vector<TFinding> Diagnose(const std::vector<vcl::TComponent*>& roots);

}  // namespace vesker

// For a host that reaches the components only through a loaded package (it
// looks the name up in the package module): appends one line per finding
// for the navigators `root` owns, as FormatFinding writes it.
extern "C" void VeskerDiagnoseRoot(const vcl::TComponent* root, std::vector<std::string>* lines);
