// Where a module starts and how long its head is, decided from the bytes at the start of a
// module alone, for every reader of module sequences: inhead (and its look at the bytes the
// file holds), the module cursor, the look past the walk's end and the dump tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/module_layout.h"

namespace tarv::support {

// What the bytes at a module's start are.
enum class HeadStartKind {
  too_few_bytes,  // not enough bytes to tell: `size` says how many it takes
  end_marker,     // a length word of 0: the sequence ends
  long_length,    // a length word above 32767: the sequence ends as at the end marker
  sum_entry,      // a kind-0 entry: its ten bytes
  module,         // any other kind: its 44 bytes
};

struct HeadStart {
  HeadStartKind kind = HeadStartKind::too_few_bytes;
  // too_few_bytes: the bytes needed to decide (2 for the length word, 10 for the kind);
  // end_marker, long_length: the length word's 2; sum_entry, module: the head's 10 or 44.
  std::size_t size = 0;
  std::uint16_t length = 0;  // the length word, once the bytes hold it
  // The length lies from 32001 to 32767: suspicious, and warned about, but used.
  bool warned_length = false;
  // sum_entry, module: the bytes hold the whole head of `size` bytes.
  bool whole = false;

  // A module or SUM entry starts here (not the end of the sequence, nor undecided).
  bool starts_module() const {
    return kind == HeadStartKind::sum_entry || kind == HeadStartKind::module;
  }
};

// Bytes of a head of `kind`: the ten of a SUM entry, the whole descriptor of a module. What
// inhead reads and writehead writes for a descriptor of that kind.
inline std::size_t head_size(std::uint16_t kind) {
  return kind == kSumKind ? kSumHeadSize : kHeadSize;
}

// Decides from `bytes`, the bytes from a module's start on (any number, also fewer than a
// head or more). Looks at the length word and the kind word only.
HeadStart decode_head_start(std::span<const std::uint8_t> bytes);

}  // namespace tarv::support
