// The page stack: the one cache of index pages shared by every open index, managed least
// recently used first. Pages are read into their slot and unpacked there, and packed in
// place on their way back to disk. The record transfers go through the store that owns the
// stack, so a failing one gives the store's I/O report.
//
// Rules of the page stack (checked by sound() on the way out of every call that changes it):
//  1. A slot is free (no owner), clean (same as on disk) or dirty (changed since it was read
//     or written). Only getpage and newpage fill a slot; only markdirty makes it dirty, and a
//     free slot is never dirty.
//  2. A dirty slot is written back, packed to its owner's key length, only when it is taken
//     for another page or when its owner is closed; the packed form never stays in a slot
//     that keeps its owner.
//  3. The victim of a miss is always lru(1), the least recently used slot, even when free
//     slots exist; freepage, write_out and forget leave a released slot's place in the list,
//     which always holds every slot number once.
//  4. A caller may keep using the size() - 1 slots it obtained last while it obtains one
//     more; the key operations hold at most three pages at once (a parent and two siblings),
//     and the stack has at least three slots.
//  5. No page of an index is held in two slots; a freed page is in no slot.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "store/index_file.h"
#include "store/page_format.h"
#include "store/store_config.h"

namespace tarv::store {

class Store;

struct PageSlot {
  std::array<std::uint8_t, kMemPageSize> page{};
  IndexFile* owner = nullptr;  // none: the slot is free
  std::uint16_t page_number = 0;
  bool dirty = false;

  IndexPage view() { return IndexPage(page.data()); }
};

class PageStack {
 public:
  explicit PageStack(Store& store) : store_(store) {}
  PageStack(const PageStack&) = delete;
  PageStack& operator=(const PageStack&) = delete;

  // Takes `slots` slots, 3 to 29 (rule 4), every one free; the recency list is 1 to slots.
  void initpagestack(int slots);
  int size() const { return static_cast<int>(slots_.size()); }

  // The slot holding page n of x, read from disk into the victim's slot on a miss.
  PageSlot& getpage(IndexFile& x, std::uint16_t n);
  // A slot for a page that x takes from its free list or appends; its number is in
  // page_number. The content is undefined: the caller fills it and marks it dirty, since a
  // clean slot is never written.
  PageSlot& newpage(IndexFile& x);
  void markdirty(PageSlot& s);
  // The page goes to the head of its index's free list at once and the slot is released.
  void freepage(PageSlot& s);
  // The slots of x: dirty ones written back, then all released (x is being closed).
  void write_out(const IndexFile& x);
  // The slots of x released unwritten (x is being destroyed).
  void forget(const IndexFile& x);

  // The slot holding page n of x, or none; the recency list stays as it is.
  const PageSlot* find(const IndexFile& x, std::uint16_t n) const;
  // Moves slot k to the end of the recency list, as the most recently used.
  void touchslot(int k);
  // Slots and list places are numbered from 1; lru(1) is the least recently used slot.
  const PageSlot& slot(int k) const { return slots_[k - 1]; }
  int slot_number(const PageSlot& s) const { return static_cast<int>(&s - slots_.data()) + 1; }
  int lru(int i) const { return lru_[i - 1]; }

  // Page records read and written: fetches and write-backs of pages, and the free-list
  // link of a page freed or taken again.
  std::uint64_t reads() const { return reads_; }
  std::uint64_t writes() const { return writes_; }

 private:
  friend class StoreTestPeer;

  PageSlot& victim();
  // Rule 2: the only place a page is written back; its slot is released or refilled next.
  void evict(PageSlot& s);
  void fill(PageSlot& s, IndexFile& x, std::uint16_t n);
  bool sound() const;

  Store& store_;
  std::vector<PageSlot> slots_;
  std::array<int, kMaxPageStack> lru_{};  // slot numbers; lru_[0] least recently used
  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace tarv::store
