// A checker of an index tree of the keyed store, for tests and fuzz targets: it walks the
// tree and the free list of the index file without disturbing the store (no recency, no
// status, no report) and says what is wrong, if anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace tarv::testkit {

struct TreeEntry {
  std::string key;
  std::uint16_t recno = 0;
  bool operator==(const TreeEntry&) const = default;
};

struct TreeCheck {
  std::string problem;  // empty when the tree and its file are sound; else the first fault
  int height = 0;       // levels; 0 for the empty tree
  std::size_t pages = 0;
  std::vector<TreeEntry> entries;  // every entry, in key order
};

// Checks: keys in strict order within and across pages; the root holding 1 to pagesize
// items and every other page order to pagesize; all leaves at one depth, children 0 exactly
// in leaves; at most 10 levels; every page record 1 .. nrecs - 1 either in the tree or on
// the free list, never both, and the free list as long as freecount.
TreeCheck check_tree(const store::Store& store, const store::IndexFile& x);

}  // namespace tarv::testkit
