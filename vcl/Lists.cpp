/*
 * Implements TList over a vector of raw pointers, comparing items by address and never freeing
 * them. Get, Put and Delete check the index first and raise EListError before touching the vector.
 */
#include "Lists.h"

#include <cxxabi.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vcl {

// ---------------------------------------------------------------- TList ---

int TList::Add(void* item) {
    FItems.push_back(item);
    return Count() - 1;
}

void* TList::Get(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<std::size_t>(index)];
}

void TList::Put(int index, void* item) {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems[static_cast<std::size_t>(index)] = item;
}

// Finds the first match, so of duplicates the lowest index is returned; -1 if there is none.
int TList::IndexOf(void* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + index);
}

// Removes one occurrence only and returns the index it had, or -1 with the list unchanged.
int TList::Remove(void* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
}

}  // namespace vcl
