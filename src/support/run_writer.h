// The writing half of the byte mover: modules handed over one after the other, each with its
// move (copy to the target or skip), reach the target as runs of bytes rather than module
// by module. What to hand over is decided by the module cursor (module_cursor.h).
#pragma once

#include <cstdint>

#include "support/copy_skip.h"
#include "support/module_format.h"
#include "support/object_file.h"

namespace tarv::support {

// Rules of the run writer:
// 1. The run is the pending() bytes right after the source's position: handed over, not
//    moved yet. The source stands at the run's start; nothing but flush moves it while the
//    run is not empty.
// 2. A run holds bytes of one move. Bytes of the other move flush the run first, so the
//    target receives the bytes to copy in the order they were handed over.
// 3. flush moves the run (copy or skip, as `copy` does) and empties it: the target then has
//    every byte copied so far, and the source stands after the last byte handed over.
//    Every flush is counted (flushes()), so that a reader of the source's bytes knows that
//    the source may have moved.
// 4. A descriptor or a count word that the source gave by itself (the source stands after
//    it already) goes to an empty run only, and is written at once when its move copies.
// 5. Errors: the writer ends the job only in flush and in put_head/put_word, through the
//    target's write or the source's read of the bytes it moves. Whatever ends the job on
//    the source's side otherwise comes after a flush of the run before it (the cursor's
//    rule), so the errors come in the order module-by-module copying gives them.
class RunWriter {
 public:
  RunWriter(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target)
      : buffer_(buffer), source_(source), target_(target) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // Hands over the next `count` bytes of the source (0 or more) to be copied or skipped.
  void add(BodyMove move, std::int64_t count);
  void keep(std::int64_t count) { add(BodyMove::copy, count); }
  void drop(std::int64_t count) { add(BodyMove::skip, count); }
  // A descriptor that inhead read by itself: written to the target when `move` copies.
  void put_head(BodyMove move, const ModuleDescriptor& desc);
  // A count word read by itself: written to the target when the run's move copies.
  void put_word(std::uint16_t word);
  // Moves the run: see rule 3.
  void flush();

  std::int64_t pending() const { return pending_; }
  BodyMove move() const { return move_; }
  std::uint64_t flushes() const { return flushes_; }
  ObjectFile& source() { return source_; }

 private:
  // Makes the run one of `move`, flushing it first when it is one of the other move.
  void become(BodyMove move);

  CopyBuffer& buffer_;
  ObjectFile& source_;
  ObjectFile& target_;
  BodyMove move_ = BodyMove::skip;  // what the pending bytes are for
  std::int64_t pending_ = 0;
  std::uint64_t flushes_ = 0;
};

}  // namespace tarv::support
