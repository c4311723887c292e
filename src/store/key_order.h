// The key ordering of every index: keys are byte strings compared as unsigned bytes, a
// prefix before the longer key; with duplicates allowed equal keys are ordered by record
// number. And the cutting of a key to an index's key length.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/page_format.h"

namespace tarv::store {

// The first m characters of key, or all of it when it is not longer.
std::string_view cutkey(std::string_view key, std::uint16_t m);

// -1, 0 or 1 as (k1, r1) is below, equal to or above (k2, r2); the record numbers count
// only when dups is set.
int compkeys(std::string_view k1, std::string_view k2, std::uint16_t r1, std::uint16_t r2,
             bool dups);

// Where the binary search of one page ended: r items are below the pair searched; found
// says the last probe, item k, equals it (then r = k - 1).
struct PageSearch {
  int r = 0;
  int k = 0;
  bool found = false;
};

// The binary search of a page that insertion, search and deletion share: probes item
// k = (l + r) div 2 and narrows from both sides on equality, so that l - r = 2 after a hit.
PageSearch search_page(const IndexPage& page, std::string_view key, std::uint16_t recno, bool dups);

}  // namespace tarv::store
