// The page stack (see page_stack.h for its rules).
#include "store/page_stack.h"

#include <algorithm>

namespace tarv::store {

void PageStack::initpagestack(int slots) {
  assert(slots >= kMinPageStack && slots <= kMaxPageStack && "rule 4: 3 to 29 slots");
  slots_ = std::vector<PageSlot>(static_cast<std::size_t>(slots));
  for (int i = 1; i <= slots; ++i) lru_[i - 1] = i;
  assert(sound());
}

PageSlot& PageStack::victim() {
  // Rule 3: the least recently used slot, free or not.
  PageSlot& s = slots_[lru_[0] - 1];
  evict(s);
  if (!s.cleared) {
    s.page.fill(0);  // the bytes a slot made cleared would have
    s.cleared = true;
  }
  return s;
}

void PageStack::evict(PageSlot& s) {
  if (s.dirty && s.owner) {
    source_.write_page(*s.owner, s.page_number, s.page);
    s.dirty = false;
  }
  s.owner = nullptr;
  release(s);
}

void PageStack::release(PageSlot& s) { ++s.generation; }

SlotRef PageStack::fill(PageSlot& s, IndexFile& x, std::uint16_t n) {
  s.owner = &x;
  s.page_number = n;
  s.dirty = false;
  touchslot(slot_number(s));
  return SlotRef(s);
}

SlotRef PageStack::getpage(IndexFile& x, std::uint16_t n) {
  assert(n != 0 && "page 0 is no page");
  for (PageSlot& s : slots_) {
    if (s.owner == &x && s.page_number == n) {
      // Rule 6: a miss would have taken lru(1); its references end as if it had.
      if (PageSlot& oldest = slots_[lru_[0] - 1]; &oldest != &s) release(oldest);
      touchslot(slot_number(s));
      return SlotRef(s);
    }
  }
  PageSlot& s = victim();
  source_.read_page(x, n, s.page);
  SlotRef ref = fill(s, x, n);
  assert(sound());
  return ref;
}

SlotRef PageStack::newpage(IndexFile& x) {
  PageSlot& s = victim();
  const std::uint16_t n = source_.take_page(x);
  assert(!find(x, n) && "rule 5: a page handed out anew is in no slot");
  SlotRef ref = fill(s, x, n);
  assert(sound());
  return ref;
}

void PageStack::markdirty(const SlotRef& s) {
  PageSlot& slot = s.get();
  assert(slot.owner && "rule 1: a free slot is never dirty");
  slot.dirty = true;
}

void PageStack::freepage(const SlotRef& s) {
  PageSlot& slot = s.get();
  assert(slot.owner && "only a held page can be freed");
  // Rule 5: the record heads its index's free list at once and the slot holds no page.
  source_.free_page(*slot.owner, slot.page_number);
  slot.owner = nullptr;
  slot.dirty = false;
  release(slot);
  assert(sound());
}

void PageStack::write_out(const IndexFile& x) {
  // Slots of other indexes stay; released slots keep their places in the recency list.
  for (PageSlot& s : slots_) {
    if (s.owner == &x) evict(s);
  }
  assert(sound());
}

void PageStack::forget(const IndexFile& x) {
  for (PageSlot& s : slots_) {
    if (s.owner != &x) continue;
    s.owner = nullptr;
    s.dirty = false;
    release(s);
  }
  assert(sound());
}

const PageSlot* PageStack::find(const IndexFile& x, std::uint16_t n) const {
  for (const PageSlot& s : slots_) {
    if (s.owner == &x && s.page_number == n) return &s;
  }
  return nullptr;
}

void PageStack::touchslot(int k) {
  const int n = size();
  int i = 0;
  while (i < n - 1 && lru_[i] != k) ++i;
  std::copy(lru_.begin() + i + 1, lru_.begin() + n, lru_.begin() + i);
  lru_[n - 1] = k;
  assert(sound());
}

bool PageStack::sound() const {
  const int n = size();
  if (n == 0) return true;  // not set up: a store whose configuration failed
  if (n < kMinPageStack || n > kMaxPageStack) return false;  // rule 4
  std::array<bool, kMaxPageStack + 1> listed{};
  for (int i = 0; i < n; ++i) {  // rule 3: every slot number once
    if (lru_[i] < 1 || lru_[i] > n || listed[lru_[i]]) return false;
    listed[lru_[i]] = true;
  }
  for (int k = 0; k < n; ++k) {
    const PageSlot& s = slots_[k];
    if (!s.owner) {
      if (s.dirty) return false;  // rule 1
      continue;
    }
    for (int j = k + 1; j < n; ++j) {  // rule 5
      if (slots_[j].owner == s.owner && slots_[j].page_number == s.page_number) return false;
    }
  }
  return true;
}

}  // namespace tarv::store
