// The page stack (see page_stack.h for its rules).
#include "store/page_stack.h"

#include <algorithm>
#include <cassert>

#include "store/store.h"

namespace tarv::store {

void PageStack::initpagestack(int slots) {
  assert(slots >= kMinPageStack && slots <= kMaxPageStack && "rule 4: 3 to 29 slots");
  slots_.assign(static_cast<std::size_t>(slots), PageSlot{});
  for (int i = 1; i <= slots; ++i) lru_[i - 1] = i;
  assert(sound());
}

PageSlot& PageStack::victim() {
  // Rule 3: the least recently used slot, free or not.
  PageSlot& s = slots_[lru_[0] - 1];
  evict(s);
  return s;
}

void PageStack::evict(PageSlot& s) {
  if (s.dirty && s.owner) {
    packpage(s.page.data(), s.owner->keylen, store_.config().pagesize);
    store_.writerec(*s.owner, s.page_number, s.page.data());
    ++writes_;
    s.dirty = false;
  }
  s.owner = nullptr;
}

void PageStack::fill(PageSlot& s, IndexFile& x, std::uint16_t n) {
  s.owner = &x;
  s.page_number = n;
  s.dirty = false;
  touchslot(slot_number(s));
}

PageSlot& PageStack::getpage(IndexFile& x, std::uint16_t n) {
  assert(n != 0 && "page 0 is no page");
  for (PageSlot& s : slots_) {
    if (s.owner == &x && s.page_number == n) {
      touchslot(slot_number(s));
      return s;
    }
  }
  PageSlot& s = victim();
  store_.readrec(x, n, s.page.data());
  ++reads_;
  unpackpage(s.page.data(), x.keylen, store_.config().pagesize);
  fill(s, x, n);
  assert(sound());
  return s;
}

PageSlot& PageStack::newpage(IndexFile& x) {
  PageSlot& s = victim();
  if (x.firstfree != kNoRecord) ++reads_;  // the free record's link is read
  std::uint16_t n = 0;
  store_.takerec(x, n);
  assert(!find(x, n) && "rule 5: a page handed out anew is in no slot");
  fill(s, x, n);
  assert(sound());
  return s;
}

void PageStack::markdirty(PageSlot& s) {
  assert(s.owner && "rule 1: a free slot is never dirty");
  s.dirty = true;
}

void PageStack::freepage(PageSlot& s) {
  assert(s.owner && "only a held page can be freed");
  // Rule 5: the record heads its index's free list at once and the slot holds no page.
  store_.freerec(*s.owner, s.page_number);
  ++writes_;
  s.owner = nullptr;
  s.dirty = false;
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
