// The byte layout of a KT7740 module, shared by everything that reads or writes one: the
// library walk of the job, the copy and skip routines, the dump tool and the test
// fixture builder. Every word is 16 bits, stored high byte first; name fields are 12
// characters moved as they stand.
//
// Descriptor (offsets from the start of the module):
//
//   OFFSET  SIZE  DESCRIPTION
//        0     2  desclength: bytes of the descriptor; 0 (or above 32767) ends the file
//        2     2  pagecount
//        4     2  pagelength: bytes of every page but the last
//        6     2  lastpagelength
//        8     2  kind: 0 SUM, 1 PROGRAM, 2/4 PROCEDURE, 3/5 FUNCTION, 6 DATA
//       10    12  name field: the module name up to the first "#"
//       22    12  six words, carried unchanged
//       34     2  sourcedate: bits 15-9 year - 1900, bits 8-5 month, bits 4-0 day
//       36     2  sourcetime: bits 10-6 hour, bits 5-0 minute
//       38     1  version
//       39     1  revision
//       40     4  two words, carried unchanged
//       44     *  rest of the descriptor (desclength - 44 bytes), carried unchanged
//
// A kind-0 (SUM) descriptor is the first five words alone (offsets 0 to 9).
//
// Body, after the descriptor:
//
//   SIZE                                        DESCRIPTION
//   (pagecount - 1) * pagelength + lastpage     pages
//   2                                           externalcount
//   externalcount * (12 + 2 + 4*a + 2 + 4*b)    externals: name, a first items, b second items
//   2                                           linkcount
//   linkcount * 8                               links
//
// walk_body (module_walk.h) visits these parts in this order.
//
// A library ends with one word of 0 after its last module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarv::support {

inline constexpr std::size_t kWordSize = 2;
inline constexpr std::size_t kNameFieldSize = 12;

inline constexpr std::size_t kDescLengthOffset = 0;
inline constexpr std::size_t kPageCountOffset = kDescLengthOffset + kWordSize;
inline constexpr std::size_t kPageLengthOffset = kPageCountOffset + kWordSize;
inline constexpr std::size_t kLastPageLengthOffset = kPageLengthOffset + kWordSize;
inline constexpr std::size_t kKindOffset = kLastPageLengthOffset + kWordSize;
inline constexpr std::size_t kNameOffset = kKindOffset + kWordSize;
inline constexpr std::size_t kReservedAOffset = kNameOffset + kNameFieldSize;
inline constexpr std::size_t kReservedAWords = 6;
inline constexpr std::size_t kSourceDateOffset = kReservedAOffset + kReservedAWords * kWordSize;
inline constexpr std::size_t kSourceTimeOffset = kSourceDateOffset + kWordSize;
inline constexpr std::size_t kVersionOffset = kSourceTimeOffset + kWordSize;
inline constexpr std::size_t kRevisionOffset = kVersionOffset + 1;
inline constexpr std::size_t kReservedBOffset = kVersionOffset + kWordSize;
inline constexpr std::size_t kReservedBWords = 2;

// The part of a descriptor that inhead reads and writehead writes.
inline constexpr std::size_t kSumHeadSize = 5 * kWordSize;
inline constexpr std::size_t kHeadSize = 5 * kWordSize + kNameFieldSize +
                                         kReservedAWords * kWordSize + kWordSize + kWordSize + 1 +
                                         1 + kReservedBWords * kWordSize;
static_assert(kHeadSize == 44);
static_assert(kReservedBOffset + kReservedBWords * kWordSize == kHeadSize);

// The words after the name field, as inhead reads them one by one (offsets 22 to 42).
inline constexpr std::size_t kWordsAfterName = (kHeadSize - kReservedAOffset) / kWordSize;
static_assert(kWordsAfterName == 11);

inline constexpr std::uint16_t kSumKind = 0;
inline constexpr std::uint16_t kEndMarker = 0;
inline constexpr std::uint16_t kMaxDescLength = 32767;   // above: the file ends here
inline constexpr std::uint16_t kWarnDescLength = 32000;  // above: the length warning

inline constexpr std::size_t kExternalNameSize = kNameFieldSize;
inline constexpr std::size_t kItemSize = 4;
inline constexpr std::size_t kLinkSize = 8;

// The extension that a library or object file named without one is looked for under.
inline constexpr std::string_view kDefaultExtension = ".P22";

// Descriptor date and time words.
inline constexpr int kYearBase = 1900;
inline constexpr unsigned kYearShift = 9;
inline constexpr unsigned kYearMask = 0x7F;
inline constexpr unsigned kMonthShift = 5;
inline constexpr unsigned kMonthMask = 0x0F;
inline constexpr unsigned kDayMask = 0x1F;
inline constexpr unsigned kHourShift = 6;
inline constexpr unsigned kHourMask = 0x1F;
inline constexpr unsigned kMinuteMask = 0x3F;

}  // namespace tarv::support
