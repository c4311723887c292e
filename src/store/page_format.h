// Format of an index page, on disk and in a page-stack slot. On disk a page is one record of
// the index file, packed to the index's key length k; in memory every item has room for the
// longest key, so a slot has the same shape for every index. Words are low byte first.
//
//   A page (on disk: L = (k + 5) * pagesize + 3 bytes; in memory: 3 + 64 * 35 = 2243 bytes):
//   OFFSET               SIZE    DESCRIPTION
//   0                    1       item count, 0 to pagesize
//   1                    2       leftmost child: the subtree left of item 1; 0 in a leaf
//   3 + (k + 5)(i - 1)   k + 5   item i on disk, i = 1 .. pagesize
//   3 + 35 (i - 1)       35      item i in memory, i = 1 .. 64
//
//   An item (k + 5 bytes on disk, 35 in memory):
//   OFFSET  SIZE     DESCRIPTION
//   0       2        data record number of the key
//   2       2        child page: the subtree right of this item; 0 in a leaf
//   4       1        key length, 0 to k
//   5       k (30)   key characters; those past the key length carry no information
//
// Item places after the item count carry no information, but all pagesize places are
// written with every page.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "store/record_format.h"

namespace tarv::store {

inline constexpr std::uint16_t kMaxKeyLen = 30;
inline constexpr std::uint16_t kMaxPageItems = 64;

inline constexpr std::size_t kItemRecnoOffset = 0;
inline constexpr std::size_t kItemChildOffset = kItemRecnoOffset + kWordSize;
inline constexpr std::size_t kItemKeyLenOffset = kItemChildOffset + kWordSize;
inline constexpr std::size_t kItemKeyOffset = kItemKeyLenOffset + 1;
inline constexpr std::size_t kItemOverhead = kWordSize + kWordSize + 1;
inline constexpr std::size_t kMemItemSize = kItemOverhead + kMaxKeyLen;  // 35

inline constexpr std::size_t kPageCountOffset = 0;
inline constexpr std::size_t kPageLeftOffset = kPageCountOffset + 1;
inline constexpr std::size_t kPageHeaderSize = 1 + kWordSize;
inline constexpr std::size_t kMemPageSize = kPageHeaderSize + kMaxPageItems * kMemItemSize;

// The bytes of one page in its in-memory shape, as a page-stack slot holds it.
using MemPage = std::array<std::uint8_t, kMemPageSize>;

// A page-stack slot as the store's memory is sized: the in-memory page, then the owner
// reference (4), the page number (2) and the dirty flag (1).
inline constexpr std::uint32_t kSlotSize = kMemPageSize + 4 + 2 + 1;  // 2250

// Length of a page record of an index with key length k.
inline constexpr std::uint16_t page_record_length(std::uint16_t k, std::uint16_t pagesize) {
  return static_cast<std::uint16_t>((k + kItemOverhead) * pagesize + kPageHeaderSize);
}

// Byte offset of item i (1-based) in a page record packed to key length k.
inline constexpr std::size_t disk_item_offset(std::uint16_t k, int i) {
  return kPageHeaderSize + (k + kItemOverhead) * static_cast<std::size_t>(i - 1);
}

// Byte offset of item i (1-based) in an in-memory page.
inline constexpr std::size_t mem_item_offset(int i) {
  return kPageHeaderSize + kMemItemSize * static_cast<std::size_t>(i - 1);
}

// One entry of a page, held outside a page (the item rising from a split, a separator).
struct PageItem {
  std::uint16_t recno = 0;
  std::uint16_t child = 0;
  std::string key;
};

// A view of an in-memory page (kMemPageSize bytes). Items are numbered from 1; child(0) is
// the leftmost child, child(i) the child of item i. A view of a page in a page-stack slot
// also carries the slot's generation as it was when the page was handed out, and every
// access asserts that the slot has not been taken since (page_stack.h, rule 6).
class IndexPage {
 public:
  explicit IndexPage(std::uint8_t* bytes) : bytes_(bytes) {}
  IndexPage(std::uint8_t* bytes, const std::uint32_t* generation, std::uint32_t taken)
      : bytes_(bytes), generation_(generation), taken_(taken) {}

  int count() const { return at()[kPageCountOffset]; }
  void set_count(int n) { at()[kPageCountOffset] = static_cast<std::uint8_t>(n); }
  std::uint16_t left_child() const { return support::get_low16(at() + kPageLeftOffset); }
  void set_left_child(std::uint16_t page) { support::put_low16(at() + kPageLeftOffset, page); }

  std::uint16_t recno(int i) const { return support::get_low16(item(i) + kItemRecnoOffset); }
  void set_recno(int i, std::uint16_t recno) {
    support::put_low16(item(i) + kItemRecnoOffset, recno);
  }
  std::uint16_t child(int i) const {
    return i == 0 ? left_child() : support::get_low16(item(i) + kItemChildOffset);
  }
  void set_child(int i, std::uint16_t page) {
    if (i == 0) {
      set_left_child(page);
    } else {
      support::put_low16(item(i) + kItemChildOffset, page);
    }
  }
  // The key of item i; a length byte beyond the room of an item is read as the full room.
  std::string_view key(int i) const;
  void set_key(int i, std::string_view key);

  PageItem get_item(int i) const { return PageItem{recno(i), child(i), std::string(key(i))}; }
  void set_item(int i, const PageItem& entry);

  // Moves count whole items starting at item from to start at item to (overlap allowed).
  void move_items(int to, int from, int count);
  // Copies count whole items of src, starting at its item from, to this page's item to.
  void copy_items(int to, const IndexPage& src, int from, int count);

  std::uint8_t* bytes() { return at(); }
  const std::uint8_t* bytes() const { return at(); }

  // A page outside the page stack, or one whose slot has not been taken since.
  bool held() const { return !generation_ || *generation_ == taken_; }

 private:
  std::uint8_t* at() const {
    assert(held() && "rule 6: the slot was taken since");
    return bytes_;
  }
  std::uint8_t* item(int i) const { return at() + mem_item_offset(i); }
  std::uint8_t* bytes_;
  const std::uint32_t* generation_ = nullptr;  // none: a page outside the page stack
  std::uint32_t taken_ = 0;
};

// Packs the in-memory page in place to the on-disk shape of key length keylen, or unpacks
// it; nothing moves when keylen is the in-memory key room.
void packpage(std::uint8_t* page, std::uint16_t keylen, std::uint16_t pagesize);
void unpackpage(std::uint8_t* page, std::uint16_t keylen, std::uint16_t pagesize);

}  // namespace tarv::store
