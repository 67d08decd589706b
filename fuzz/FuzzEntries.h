// The entry functions of the fuzz targets, shared by the libFuzzer mains and
// by the test that replays the seed and regression inputs.
//
// Each takes arbitrary bytes and returns normally whatever they hold: the
// framework's own errors (vcl::Exception) are the expected answer to bad
// input. Anything else is a fault and stops the process: a crash, an error
// of another kind escaping (std::out_of_range, std::bad_alloc, ...), or a
// broken promise of the reader, which is reported on standard error and ends
// in abort().
#pragma once

#include <string_view>

namespace vesker::fuzz {

// The form-file reader: reads a root from the bytes in run state and in
// design state, clicks through its tree views (a select and a double-click
// on each node), writes it back as text, reads that again and destroys it.
void FormReader(std::string_view data);

// The tree view's stream reader: loads the bytes into a tree view that holds
// nodes already. A rejected input must leave those nodes as they were; an
// accepted one must write back a text that loads to the same tree. The same
// bytes are also loaded as the lines of a form's Items block.
void TreeViewStream(std::string_view data);

// The package-information reader: the bytes as a module file image and as
// the contents of the information section alone.
void PackageInfo(std::string_view data);

}  // namespace vesker::fuzz
