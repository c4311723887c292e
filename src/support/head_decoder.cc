// The decision where a module starts and how long its head is.
#include "support/head_decoder.h"

#include "support/coding.h"

namespace tarv::support {

// Decides in two steps, the length word first and the kind word only once ten bytes are there, so
// a caller can fetch `size` bytes and ask again.
HeadStart decode_head_start(std::span<const std::uint8_t> bytes) {
  HeadStart start;
  if (bytes.size() < kWordSize) {
    start.size = kWordSize;
    return start;
  }
  start.length = get_high16(&bytes[kDescLengthOffset]);
  if (start.length == kEndMarker || start.length > kMaxDescLength) {
    start.kind =
        start.length == kEndMarker ? HeadStartKind::end_marker : HeadStartKind::long_length;
    start.size = kWordSize;
    return start;
  }
  start.warned_length = start.length > kWarnDescLength;
  // Still undecided, yet the length results are already set: the two bytes 7D 01 (32001) give
  // too_few_bytes, size 10 and warned_length true.
  if (bytes.size() < kSumHeadSize) {
    start.size = kSumHeadSize;
    return start;
  }
  const bool sum = get_high16(&bytes[kKindOffset]) == kSumKind;
  start.kind = sum ? HeadStartKind::sum_entry : HeadStartKind::module;
  start.size = sum ? kSumHeadSize : kHeadSize;
  start.whole = bytes.size() >= start.size;
  return start;
}

}  // namespace tarv::support
