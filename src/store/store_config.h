// The configuration of the keyed store: five sizes with their defaults, in force from
// start-up until storeconfig clamps and keeps the values the main program gives.
#pragma once

#include <cstdint>

#include "store/page_format.h"

namespace tarv::store {

inline constexpr std::uint16_t kMinDataRecSize = 8;
inline constexpr std::uint16_t kMinPageStack = 3;
inline constexpr std::uint16_t kMaxPageStack = 29;

struct StoreConfig {
  std::uint16_t maxdatarecsize = 400;           // largest data record the record buffer holds
  std::uint16_t maxkeylen = kMaxKeyLen;         // fixes the in-memory page; never changed
  std::uint16_t pagesize = kMaxPageItems;       // items per index page, even
  std::uint16_t order = kMaxPageItems / 2;      // pagesize / 2: split and merge threshold
  std::uint16_t pagestacksize = kMaxPageStack;  // page-stack slots, 3 to 29
};

// Bytes of the page stack and of the record buffer that a configuration reserves.
inline constexpr std::uint32_t page_stack_bytes(const StoreConfig& c) {
  return c.pagestacksize * kSlotSize;
}
inline constexpr std::uint32_t rec_buffer_bytes(const StoreConfig& c) {
  // A page record for the longest key, with the slack of a slot beyond its page (10 in all).
  auto page = static_cast<std::uint32_t>((c.maxkeylen + kItemOverhead) * c.pagesize +
                                         kPageHeaderSize + (kSlotSize - kMemPageSize));
  return c.maxdatarecsize > page ? c.maxdatarecsize : page;
}

}  // namespace tarv::store
