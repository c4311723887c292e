// The page stack: the one cache of index pages shared by every open index, managed least
// recently used first. It holds pages in their in-memory shape and reaches the index files
// only through a PageSource (page_source.h), which reads, writes, hands out and frees pages
// by number, packing and unpacking them on the way; a failing transfer never returns.
//
// Rules of the page stack (checked by sound() on the way out of every call that changes it,
// rule 6 by SlotRef and IndexPage on every use of a reference):
//  1. A slot is free (no owner), clean (same as on disk) or dirty (changed since it was read
//     or written). Only getpage and newpage fill a slot; only markdirty makes it dirty, and a
//     free slot is never dirty.
//  2. A dirty slot is written back (the source packs it to its owner's key length in the
//     slot) only when it is taken for another page or when its owner is closed; the packed
//     form never stays in a slot that keeps its owner.
//  3. The victim of a miss is always lru(1), the least recently used slot, even when free
//     slots exist; freepage, write_out and forget leave a released slot's place in the list,
//     which always holds every slot number once.
//  4. A caller may keep using the size() - 1 slots it obtained last while it obtains one
//     more; the key operations hold at most three pages at once (a parent and two siblings),
//     and the stack has at least three slots.
//  5. No page of an index is held in two slots; a freed page is in no slot.
//  6. A SlotRef, and a view made from it, is good until its slot may be taken: every
//     getpage and newpage ends the references to the slot at lru(1) (the one a miss would
//     take) unless it hands out that slot itself, and freepage, write_out and forget end
//     those to the slots they release. The slot's generation counts these ends; a reference
//     keeps the generation it was handed out with and asserts it on every use, so a use
//     outside rule 4 fails in a debug build whether or not the call that ended it missed.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "store/index_file.h"
#include "store/page_format.h"
#include "store/page_source.h"
#include "store/store_config.h"

namespace tarv::store {

struct PageSlot {
  // The page's bytes are cleared when the slot is first taken (PageStack::victim), not when
  // the stack is made: a job that needs few pages touches the memory of few slots.
  PageSlot() {}  // NOLINT(modernize-use-equals-default): leaves `page` as it is
  MemPage page;
  IndexFile* owner = nullptr;  // none: the slot is free
  std::uint16_t page_number = 0;
  bool dirty = false;
  bool cleared = false;          // `page` has been cleared once
  std::uint32_t generation = 0;  // advanced whenever references to the slot end (rule 6)
};

// A reference to the slot holding a page, as getpage and newpage hand it out (rule 6).
class SlotRef {
 public:
  SlotRef() = default;

  // The slot has not been taken since the reference was handed out.
  bool held() const { return slot_ && slot_->generation == taken_; }
  IndexPage view() const { return IndexPage(get().page.data(), &slot_->generation, taken_); }
  std::uint16_t page_number() const { return get().page_number; }
  const PageSlot& slot() const { return get(); }

 private:
  friend class PageStack;
  explicit SlotRef(PageSlot& s) : slot_(&s), taken_(s.generation) {}
  PageSlot& get() const {
    assert(held() && "rule 6: the slot was taken since");
    return *slot_;
  }

  PageSlot* slot_ = nullptr;
  std::uint32_t taken_ = 0;
};

class PageStack {
 public:
  explicit PageStack(PageSource& source) : source_(source) {}
  PageStack(const PageStack&) = delete;
  PageStack& operator=(const PageStack&) = delete;

  // Takes `slots` slots, 3 to 29 (rule 4), every one free; the recency list is 1 to slots.
  void initpagestack(int slots);
  int size() const { return static_cast<int>(slots_.size()); }

  // The slot holding page n of x, read from disk into the victim's slot on a miss.
  SlotRef getpage(IndexFile& x, std::uint16_t n);
  // A slot for a page that x takes from its free list or appends; its number is in
  // page_number. The content is undefined: the caller fills it and marks it dirty, since a
  // clean slot is never written.
  SlotRef newpage(IndexFile& x);
  void markdirty(const SlotRef& s);
  // The page goes to the head of its index's free list at once and the slot is released.
  void freepage(const SlotRef& s);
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

 private:
  friend class StoreTestPeer;

  PageSlot& victim();
  // Rule 2: the only place a page is written back; its slot is released or refilled next.
  void evict(PageSlot& s);
  // Rule 6: the references to s end.
  static void release(PageSlot& s);
  SlotRef fill(PageSlot& s, IndexFile& x, std::uint16_t n);
  bool sound() const;

  PageSource& source_;
  std::vector<PageSlot> slots_;
  std::array<int, kMaxPageStack> lru_{};  // slot numbers; lru_[0] least recently used
};

}  // namespace tarv::store
