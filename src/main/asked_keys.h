// The keys that request building offered to the work index, kept a second time in memory
// as a small Bloom filter, so that the update pass asks the index only about keys it may
// hold: most modules of the old library are named by no item, and a lookup of each one in
// the index costs more than the rest of its handling. The work index stays the record of
// the request; this set only answers "certainly not asked for".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarv {

class AskedKeys {
 public:
  // Notes a key offered to the work index (added or refused as a duplicate alike).
  void add(std::string_view key);
  // Builds the filter from the keys noted and lets their list go. A key noted after it
  // leaves the filter no use: every key may then be held.
  void seal();
  // False only when `key` was never noted; never false before seal. Keys are compared byte
  // for byte, as the index compares them.
  bool may_hold(std::string_view key) const;

  // The filter's size in 64-bit words; 0 before seal.
  std::size_t words() const { return bits_.size(); }

 private:
  // The hash of every key noted, until seal.
  std::vector<std::uint32_t> hashes_;
  std::vector<std::uint64_t> bits_;
  std::uint64_t mask_ = 0;  // of a bit number: the filter's bit count less one
  bool sealed_ = false;
  bool spoiled_ = false;  // a key was noted after seal
};

}  // namespace tarv
