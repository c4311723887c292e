// The page stack: one cache of index pages shared by every open index, managed least
// recently used first. Pages are read into their slot and unpacked there, and packed in
// place on their way back to disk (see page_stack.h for the rules).
#include <algorithm>
#include <cassert>
#include <cstring>

#include "store/store.h"

namespace tarv::store {

namespace {

#ifndef NDEBUG
bool ispermutation(const std::array<int, kMaxPageStack>& lru, int size) {
  std::array<bool, kMaxPageStack + 1> seen{};
  for (int i = 0; i < size; ++i) {
    if (lru[i] < 1 || lru[i] > size || seen[lru[i]]) return false;
    seen[lru[i]] = true;
  }
  return true;
}
#endif

}  // namespace

void Store::initpagestack() {
  for (int i = 1; i <= config_.pagestacksize; ++i) {
    slot(i).owner = nullptr;
    slot(i).dirty = false;
    lru_[i - 1] = i;
  }
}

// Rule 2: a dirty slot reaches the disk in its owner's key length, then holds the packed
// form until it is refilled or released right afterwards.
void Store::writeback(PageSlot& s) {
  if (!s.dirty || !s.owner) return;
  packpage(s.page.data(), s.owner->keylen, config_.pagesize);
  writerec(*s.owner, s.pagenumber, s.page.data());
  ++pagewrites_;
  s.dirty = false;
}

PageSlot& Store::getpage(IndexFile& x, std::uint16_t n) {
  assert(n != 0 && "page 0 is no page");
  for (int k = 1; k <= config_.pagestacksize; ++k) {
    PageSlot& s = slot(k);
    if (s.owner == &x && s.pagenumber == n) {
      touchslot(k);
      return s;
    }
  }
  // Rule 3: the victim is the least recently used slot, free or not.
  const int v = lru_[0];
  PageSlot& s = slot(v);
  writeback(s);
  s.owner = nullptr;
  readrec(x, n, s.page.data());
  ++pagereads_;
  unpackpage(s.page.data(), x.keylen, config_.pagesize);
  s.owner = &x;
  s.pagenumber = n;
  s.dirty = false;
  touchslot(v);
  return s;
}

PageSlot& Store::newpage(IndexFile& x, std::uint16_t& n) {
  const int v = lru_[0];
  PageSlot& s = slot(v);
  writeback(s);
  s.owner = nullptr;
  if (x.firstfree != kNoRecord) ++pagereads_;  // the free record's link is read
  takerec(x, n);
  assert(std::none_of(pagestack_.begin(), pagestack_.end(),
                      [&](const PageSlot& t) { return t.owner == &x && t.pagenumber == n; }) &&
         "rule 5: a page handed out anew is in no slot");
  // The content is undefined: the caller fills the page and marks it dirty, since a clean
  // slot is never written.
  s.owner = &x;
  s.pagenumber = n;
  s.dirty = false;
  touchslot(v);
  return s;
}

void Store::freepage(PageSlot& s) {
  assert(s.owner && "only a held page can be freed");
  // Rule 5: the record heads its index's free list at once and the slot holds no page.
  freerec(*s.owner, s.pagenumber);
  ++pagewrites_;
  s.owner = nullptr;
  s.dirty = false;
}

void Store::touchslot(int k) {
  const int size = config_.pagestacksize;
  int i = 0;
  while (i < size - 1 && lru_[i] != k) ++i;
  std::copy(lru_.begin() + i + 1, lru_.begin() + size, lru_.begin() + i);
  lru_[size - 1] = k;
  assert(ispermutation(lru_, size));
}

int Store::slotnumber(const PageSlot& s) const {
  return static_cast<int>(&s - pagestack_.data()) + 1;
}

bool Store::peekpage(const IndexFile& x, std::uint16_t n, std::vector<std::uint8_t>& page) const {
  page.assign(kMemPageSize, 0);
  for (const PageSlot& s : pagestack_) {
    if (s.owner == &x && s.pagenumber == n) {
      std::memcpy(page.data(), s.page.data(), kMemPageSize);
      return true;
    }
  }
  std::vector<std::uint8_t> record;
  if (!peekrecord(x, n, record)) return false;
  std::memcpy(page.data(), record.data(), std::min<std::size_t>(record.size(), kMemPageSize));
  unpackpage(page.data(), x.keylen, config_.pagesize);
  return true;
}

}  // namespace tarv::store
