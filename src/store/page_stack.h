// A slot of the page stack, the one cache of index pages shared by every open index.
//
// Rules of the page stack:
//  1. A slot is free (no owner), clean (same as on disk) or dirty (changed since it was read
//     or written). Only getpage and newpage fill a slot; only markdirty makes it dirty.
//  2. A dirty slot is written back, packed to its owner's key length, only when it is taken
//     for another page or when its owner is closed; the packed form never stays in a slot
//     that keeps its owner.
//  3. The victim of a miss is always lru[1], the least recently used slot, even when free
//     slots exist; freepage and closeindex leave a released slot's place in the list.
//  4. A caller may keep using the pagestacksize - 1 slots it obtained last while it obtains
//     one more; the key operations hold at most three pages at once (a parent and two
//     siblings), and the stack has at least three slots.
//  5. No page of an index is held in two slots; a freed page is in no slot.
#pragma once

#include <array>
#include <cstdint>

#include "store/index_file.h"
#include "store/page_format.h"

namespace tarv::store {

struct PageSlot {
  std::array<std::uint8_t, kMemPageSize> page{};
  IndexFile* owner = nullptr;  // none: the slot is free
  std::uint16_t pagenumber = 0;
  bool dirty = false;

  IndexPage view() { return IndexPage(page.data()); }
};

}  // namespace tarv::store
