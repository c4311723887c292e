// A look at the bytes of a run writer's source from its position on, where the source's
// buffer holds them (ObjectFile::hold): nothing moves, and the bytes stay where they lie
// only until the source moves. The run writer counts every move of its source (its flushes,
// run_writer.h) and makes every view; a view keeps the count it was made under, and in a
// debug build every read of its bytes checks that the count is still that one.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>

#include "support/coding.h"
#include "support/module_layout.h"

namespace tarv::support {

class SourceView {
 public:
  // No view: it shows nothing and is never current.
  SourceView() = default;
  // `held` bytes at `bytes`, under the count that `moves` holds now.
  SourceView(const std::uint8_t* bytes, std::int64_t held, const std::uint64_t& moves)
      : bytes_(bytes), held_(held), moves_(&moves), made_under_(moves) {}

  // The bytes shown from the source's position on; 0 for no view.
  std::int64_t held() const { return held_; }
  // True while the source has not moved since the view was made.
  bool current() const { return moves_ != nullptr && *moves_ == made_under_; }
  // The bytes shown from offset `at` on (0 <= at <= held()).
  std::span<const std::uint8_t> from(std::int64_t at) const {
    check(at, 0);
    return {bytes_ + at, static_cast<std::size_t>(held_ - at)};
  }
  // The word, high byte first, at offset `at` (at + 2 <= held()).
  std::uint16_t word_at(std::int64_t at) const {
    check(at, std::int64_t{kWordSize});
    return get_high16(bytes_ + at);
  }

 private:
  void check([[maybe_unused]] std::int64_t at, [[maybe_unused]] std::int64_t count) const {
    assert(current() && "a view of bytes that the source has moved away from");
    assert(at >= 0 && at + count <= held_ && "a read outside the bytes the view shows");
  }

  const std::uint8_t* bytes_ = nullptr;
  std::int64_t held_ = 0;
  const std::uint64_t* moves_ = nullptr;
  std::uint64_t made_under_ = 0;
};

}  // namespace tarv::support
