// A Bloom filter of the keys of a request.
#include "main/asked_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarv {

namespace {

// Bits of the filter per key noted, rounded up to a power of two in all: with three probes
// one key in about 200 that was never noted still passes.
constexpr std::uint64_t kBitsPerKey = 16;
constexpr std::uint64_t kSmallestBits = 512;
constexpr int kProbes = 3;

// One multiply and shift per step.
std::uint64_t mixed(std::uint64_t h) {
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

// The key's bytes taken eight at a time (a work key is twelve: two steps), then a final mix
// so that every bit of the hash depends on every byte, folded to 32 bits: keys noted are kept
// as their hashes until seal, four bytes each. In memory only: the byte order of the words
// does not matter.
std::uint32_t hash_of(std::string_view key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= key.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + at, sizeof word);
    h = mixed(h ^ word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + at, key.size() - at);
  h = mixed(h ^ tail);
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The i-th probe's bit number of a hash, below the filter's bit count.
std::uint64_t probe(std::uint32_t hash, int i, std::uint64_t mask) {
  // The hash and a second value mixed from it give every probe (double hashing); the step
  // is odd, so that the probes of one key never fall on one bit.
  const std::uint64_t step = mixed(hash) | 1U;
  return (hash + static_cast<std::uint64_t>(i) * step) & mask;
}

}  // namespace

void AskedKeys::add(std::string_view key) {
  if (sealed_) {
    spoiled_ = true;
    return;
  }
  hashes_.push_back(hash_of(key));
}

void AskedKeys::seal() {
  if (sealed_) return;
  const std::uint64_t bits = std::bit_ceil(std::max(kSmallestBits, hashes_.size() * kBitsPerKey));
  mask_ = bits - 1;
  bits_.assign(bits / 64, 0);
  for (std::uint32_t hash : hashes_) {
    for (int i = 0; i < kProbes; ++i) {
      const std::uint64_t n = probe(hash, i, mask_);
      bits_[n / 64] |= std::uint64_t{1} << (n % 64);
    }
  }
  std::vector<std::uint32_t>().swap(hashes_);
  sealed_ = true;
}

bool AskedKeys::may_hold(std::string_view key) const {
  if (!sealed_ || spoiled_) return true;
  const std::uint32_t hash = hash_of(key);
  for (int i = 0; i < kProbes; ++i) {
    const std::uint64_t n = probe(hash, i, mask_);
    if ((bits_[n / 64] & (std::uint64_t{1} << (n % 64))) == 0) return false;
  }
  return true;
}

}  // namespace tarv
