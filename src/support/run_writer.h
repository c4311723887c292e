// The writing half of the byte mover: modules handed over one after the other, each with its
// move (copy to the target or skip), reach the target as runs of bytes rather than module
// by module. What to hand over is decided by the module cursor (module_cursor.h).
#pragma once

#include <cstdint>

#include "support/copy_skip.h"
#include "support/module_format.h"
#include "support/object_file.h"
#include "support/source_view.h"

namespace tarv::support {

// Rules of the run writer:
// 1. The run is the pending() bytes right after the source's position: handed over, not
//    moved yet. The source stands at the run's start; nothing but flush and move_on moves
//    it while the run is not empty. The writer is the one mover of its source: its bytes
//    are looked at through view, and what the cursor reads by itself it reads through
//    read_head and read_word.
// 2. A run holds bytes of one move. Bytes of the other move flush the run first, so the
//    target receives the bytes to copy in the order they were handed over.
// 3. flush moves the run (copy or skip, as `copy` does) and empties it: the target then has
//    every byte copied so far, and the source stands after the last byte handed over.
//    Every move of the source is counted as a flush (flushes()), in one place, so that a
//    view of its bytes (SourceView) knows when it is no longer current.
// 4. A descriptor or a count word that the source gave by itself (the source stands after
//    it already) goes to an empty run only, and is written at once when its move copies.
// 5. Errors: the writer ends the job only in flush and in put_head/put_word, through the
//    target's write or the source's read of the bytes it moves, and in view, read_head and
//    read_word, through the source's read for the cursor. Whatever ends the job on the
//    source's side comes after a flush of the run before it (the cursor's rule), so the
//    errors come in the order module-by-module copying gives them. The one exception is a
//    view that grows (view_grows: the library's short first fill read on), whose read may
//    end the job while the first run waits; the target is then discarded all the same.
// 6. move_on moves the run as flush does, with one difference while the unchanged start
//    lasts (share_start): the bytes to copy may wait, deferred, instead of reaching the
//    target. The unchanged start is the bytes kept from the source's first byte on, which
//    land in the target at the same offsets; where the file system shares blocks between
//    the two files the target takes them by sharing (ObjectFile::clone_from):
//    a. The first move_on shares the whole blocks of the run at once, so that a file system
//       that refuses costs one call, and the job copies as ever from there on. After a
//       share, move_on only moves the source past the run: its bytes wait from shared_to_
//       on, where the target stands.
//    b. The start ends at the first byte to skip, at flush, and before the target receives
//       bytes of its own (put_head, put_word): the whole blocks of what waits and of the run
//       are shared in one call, and the rest is copied, the source going back for it and
//       then on to where it stood (after a descriptor or word read by itself).
//    c. The target receives the same bytes as without sharing. A failing call ends the job
//       with the I/O error report for the target, as a failing write does. Every move of
//       the source counts as a flush (rule 3).
//    d. The bytes shared are the source's as they stand when they are shared, not when the
//       walk read them; another process may write to the source meanwhile. So the first
//       share has the target make a private copy of the source (ObjectFile::snapshot_for),
//       kept only when it holds the bytes read so far, which the source's buffer holds (the
//       source stands at its first byte: nothing was read by itself); the target then
//       shares from the copy, while the walk goes on reading the source itself. Where no
//       copy is kept, nothing is shared and the run is copied as it is.
//    e. Before each share, and after the rest of the start was read again and copied
//       (rule 6b), the target proves that no write reached the range since the copy was
//       made (ObjectFile::unchanged_since_snapshot), so that the bytes the walk read there
//       are the copy's. Where it cannot, a range whose bytes the source's buffer still
//       holds (the first share, one with nothing deferred) is copied, and nothing more is
//       shared; otherwise the bytes the walk read are gone, and the job ends with the
//       source's I/O error report (code 5; on standard error "changed by another program
//       while the job read it"), the target as it was.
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
  // The source's bytes from its position on (the run's start), as its buffer holds them:
  // the buffer is filled once when it shows fewer than `needed`, and the file has more.
  SourceView view(std::int64_t needed);
  // Whether a view for more than the current one shows would read on after its bytes,
  // leaving them where they are: the view stays current (ObjectFile::holds_more).
  bool view_grows() const { return source_.holds_more(); }
  // The next descriptor read by inhead (rule 4); the run is empty.
  void read_head(ModuleDescriptor& desc);
  // The next count word read by itself and handed over with put_word (rule 4); the run is
  // empty.
  std::uint16_t read_word();
  // Moves the run so that the source stands after it: see rule 6.
  void move_on();
  // Makes the bytes handed over from now on the unchanged start (rule 6), when the source and
  // the target both stand at their first byte (the old library as opened, the new one as
  // created) and nothing is pending.
  void share_start();

  std::int64_t pending() const { return pending_; }
  BodyMove move() const { return move_; }
  std::uint64_t flushes() const { return flushes_; }
  ObjectFile& source() { return source_; }

 private:
  // Every move of the source: `move` runs, and counts as a flush (rule 3).
  template <class Move>
  void move_source(Move move) {
    move();
    ++flushes_;
  }
  // Makes the run one of `move`, moving it first when it is one of the other move.
  void become(BodyMove move);
  // Moves the run as it is (copy or skip) and empties it.
  void move_pending();
  // Rule 6b; the run is empty then, the source after it or after what was read beyond it.
  void end_share();
  // Shares the whole blocks of up to `count` bytes from shared_to_ on, when they are worth a
  // call; the number shared.
  std::int64_t share(std::int64_t count);
  // Rule 6e: whether the source's [offset, offset + count) is the copy's still.
  bool unchanged(std::int64_t offset, std::int64_t count);
  // Rule 6e: ends the job, the source changed under the walk.
  [[noreturn]] void changed();

  CopyBuffer& buffer_;
  ObjectFile& source_;
  ObjectFile& target_;
  BodyMove move_ = BodyMove::skip;  // what the pending bytes are for
  std::int64_t pending_ = 0;
  std::uint64_t flushes_ = 0;
  // The unchanged start (rule 6): every byte handed over so far is to be copied.
  bool sharing_ = false;
  bool probed_ = false;         // the first share has been tried
  bool copied_ = false;         // the source is the private copy (rule 6d)
  std::int64_t shared_to_ = 0;  // the target's position: the bytes before it are in the target
  std::int64_t deferred_ = 0;   // bytes from shared_to_ on that the source has moved past
};

}  // namespace tarv::support
