// On-disk format of a store record file: fixed-length records numbered from 0, the header in
// record 0, and records given back chained into a free list through their first word.
// Every word of a store file is 16-bit unsigned, low byte first (support/coding.h).
//
//   Record 0, the header (L = the record length fixed at creation, at least 8):
//   OFFSET  SIZE   DESCRIPTION
//   0       2      firstfree: first record of the free list, 0xFFFF when it is empty
//   2       2      freecount: number of records on the free list
//   4       2      headerroot: root page of an index file as saved at its close; 0 in a data file
//   6       2      reserved, always 0
//   8       L - 8  no information
//
//   A record on the free list:
//   OFFSET  SIZE   DESCRIPTION
//   0       2      number of the next free record, 0xFFFF at the end of the chain
//   2       L - 2  no information
//
//   A data record: L bytes as the caller gave them. Record n occupies the bytes n * L to
//   n * L + L - 1 of the file; the number of records is not stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/coding.h"

namespace tarv::store {

inline constexpr std::uint16_t kNoRecord = 0xFFFF;    // no record (end of the free list)
inline constexpr std::uint16_t kLastRecord = 0xFFFE;  // highest record number, 65534

inline constexpr std::size_t kWordSize = 2;
inline constexpr std::size_t kFirstFreeOffset = 0;
inline constexpr std::size_t kFreeCountOffset = kFirstFreeOffset + kWordSize;
inline constexpr std::size_t kHeaderRootOffset = kFreeCountOffset + kWordSize;
inline constexpr std::size_t kReservedOffset = kHeaderRootOffset + kWordSize;
inline constexpr std::size_t kHeaderSize = kWordSize + kWordSize + kWordSize + kWordSize;
inline constexpr std::size_t kFreeLinkOffset = 0;

// A record must hold the header.
inline constexpr std::uint16_t kMinRecordLength = kHeaderSize;

}  // namespace tarv::store
