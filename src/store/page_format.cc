// Item access on in-memory pages, and the packing of a page between its in-memory shape
// and its on-disk shape, in place in its slot.
#include "store/page_format.h"

#include <algorithm>
#include <cassert>

namespace tarv::store {

std::string_view IndexPage::key(int i) const {
  const std::uint8_t* at = item(i);
  std::size_t length = std::min<std::size_t>(at[kItemKeyLenOffset], kMaxKeyLen);
  return std::string_view(reinterpret_cast<const char*>(at + kItemKeyOffset), length);
}

void IndexPage::set_key(int i, std::string_view key) {
  assert(key.size() <= kMaxKeyLen);
  std::size_t length = std::min<std::size_t>(key.size(), kMaxKeyLen);
  std::uint8_t* at = item(i);
  at[kItemKeyLenOffset] = static_cast<std::uint8_t>(length);
  std::memcpy(at + kItemKeyOffset, key.data(), length);
}

void IndexPage::set_item(int i, const PageItem& entry) {
  set_recno(i, entry.recno);
  support::put_low16(item(i) + kItemChildOffset, entry.child);
  set_key(i, entry.key);
}

void IndexPage::move_items(int to, int from, int count) {
  if (count <= 0) return;
  assert(to >= 1 && from >= 1 && to + count - 1 <= kMaxPageItems &&
         from + count - 1 <= kMaxPageItems);
  std::memmove(item(to), item(from), kMemItemSize * static_cast<std::size_t>(count));
}

void IndexPage::copy_items(int to, const IndexPage& src, int from, int count) {
  if (count <= 0) return;
  assert(to >= 1 && from >= 1 && to + count - 1 <= kMaxPageItems &&
         from + count - 1 <= kMaxPageItems);
  std::memmove(item(to), src.item(from), kMemItemSize * static_cast<std::size_t>(count));
}

void packpage(std::uint8_t* page, std::uint16_t keylen, std::uint16_t pagesize) {
  if (keylen >= kMaxKeyLen) return;
  // Each target lies at or before its source, so ascending order never overwrites an item
  // that is still to be moved.
  const std::size_t width = keylen + kItemOverhead;
  for (int i = 1; i <= pagesize; ++i) {
    std::memmove(page + disk_item_offset(keylen, i), page + mem_item_offset(i), width);
  }
}

void unpackpage(std::uint8_t* page, std::uint16_t keylen, std::uint16_t pagesize) {
  if (keylen >= kMaxKeyLen) return;
  // Each target lies at or after its source: descending order.
  const std::size_t width = keylen + kItemOverhead;
  for (int i = pagesize; i >= 1; --i) {
    std::memmove(page + mem_item_offset(i), page + disk_item_offset(keylen, i), width);
  }
}

}  // namespace tarv::store
