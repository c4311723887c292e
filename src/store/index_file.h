// An index file: a record file whose records are the pages of a B-tree of keys, with the
// index's key length, duplicates flag, root page and current position (its search path).
#pragma once

#include <array>
#include <cstdint>

#include "store/record_file.h"

namespace tarv::store {

inline constexpr int kMaxPathDepth = 10;

// One step of a descent: the page, and the item index within it (0: the leftmost child).
struct PathStep {
  std::uint16_t page = 0;
  std::uint16_t item = 0;
};

// Steps 1 to 10 are kept in elements 0 to 9.
using SearchPath = std::array<PathStep, kMaxPathDepth>;

// An index destroyed while its store still holds some of its pages takes them out of the
// page stack, unwritten, so that no slot refers to it.
class IndexFile : public RecordFile {
 public:
  IndexFile() = default;
  ~IndexFile();

  bool allowdups = false;       // equal keys may occur, ordered by record number
  std::uint16_t keylen = 0;     // longest key, 0 to 30
  std::uint16_t rootpage = 0;   // 0 while the tree is empty
  std::uint16_t pathdepth = 0;  // valid steps of path; 0: no current entry
  SearchPath path{};
};

}  // namespace tarv::store
