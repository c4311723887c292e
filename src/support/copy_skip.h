// Copying and skipping modules: the copy buffer that the update pass takes once, `copy` of a
// byte count from one object file to another (or past it), `scan` of one whole module after
// its descriptor, the run of modules copied one after the other that the update pass moves
// as one (ModuleRun), and the bounded `skipbytes` of the request building's walk.
#pragma once

#include <cstdint>
#include <vector>

#include "support/module_format.h"
#include "support/module_walk.h"
#include "support/object_file.h"
#include "support/runtime.h"

namespace tarv::support {

// The buffer through which module bodies move when their source holds none of their bytes
// itself (see copy); its size sets the chunks of every copy. Its size, copybufsize, starts at
// 16384 and is lowered in steps of 1024 while it is larger than the heap's largest free block,
// never below 2048; the block is taken from the job's heap once and kept. When even 2048
// bytes can't be had, the job ends with run-time error 203.
class CopyBuffer {
 public:
  static constexpr std::uint16_t kLargest = 16384;
  static constexpr std::uint16_t kSmallest = 2048;
  static constexpr std::uint16_t kStep = 1024;

  explicit CopyBuffer(Runtime& rt);
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;

  std::uint16_t copybufsize() const { return copybufsize_; }
  std::uint8_t* copybuffer() { return bytes_.data(); }

 private:
  std::uint16_t copybufsize_ = kLargest;
  std::vector<std::uint8_t> bytes_;
};

// With `docopy`: moves the next `count` bytes of `source` to the position of `target`. What
// the source holds (ByteFile::hold) goes in one write per fill of its buffer, each fill
// starting where the bytes written end; from a source that holds nothing the bytes go in
// chunks of copybufsize through the copy buffer. When the source ends sooner, the whole
// chunks it holds are written first; the chunk read short then ends the job with the I/O
// error report for the source, code 100 "Read past end of file", before anything of it is
// written. A write cut short ends it with the report for the target, code 101 "Disk full".
// Without `docopy`: one seek of `source` by `count`, nothing read, `target` untouched; a
// position beyond the end is not checked here (the next inhead then finds the end).
// A count of 0 or below moves nothing.
void copy(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, std::int64_t count,
          bool docopy);

// Walks the module whose descriptor `desc` inhead has just read from `source`: with
// `docopy` the whole module, descriptor first, is appended to `target` byte for byte;
// without it `source` is only moved past the module. On return `source` stands at the next
// module. The count words inside the body are read where the source holds them, so that the
// body moves as one run. The end marker does nothing. Module sizes that can't be walked end
// the job through check_module before anything is written. A kind-0 entry is its ten bytes
// alone.
void scan(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, const ModuleDescriptor& desc,
          bool docopy);

// A library read module by module, in which the modules copied one after the other move to
// the target as one run of bytes: while the source holds them, descriptors and count words
// are read where they lie and nothing moves, and the run goes out in one write when the
// bytes held are used up, when a module is passed over, and at flush. The target then
// receives the same bytes as from inhead and scan module by module. Whatever ends the job
// on the source's side (a read, module sizes that can't be walked) comes after the run
// before it is written, as it would module by module.
//
// The unchanged start (share_start): the run of modules kept from the library's first byte
// on lands in the target at the same offsets, so where the file system shares blocks
// between the two files the target takes it by sharing them (ObjectFile::clone_from):
// 1. While the start lasts, the bytes used up in the view are not written: the source only
//    moves past them, and they wait as deferred_ bytes from shared_to_ on, where the target
//    stands. The first time, the pending bytes are shared at once: a file system that
//    refuses then costs one call, and the job copies as ever from there on.
// 2. The start ends at the first byte not kept, and wherever the target is to receive bytes
//    of its own or have everything (flush, a descriptor or count word read by itself, a
//    module that can't be walked): the whole blocks of the deferred and pending bytes are
//    shared in one call, and the rest is copied, the source going back for it.
// 3. The target receives the same bytes as without sharing; a failing call ends the job with
//    the I/O error report for the target, as a failing write does.
class ModuleRun final : private BodyVisitor {
 public:
  ModuleRun(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target)
      : buffer_(buffer), source_(source), target_(target) {}
  ModuleRun(const ModuleRun&) = delete;
  ModuleRun& operator=(const ModuleRun&) = delete;

  // The next descriptor, as inhead reads it.
  void next(ModuleDescriptor& desc);
  // The module whose descriptor next has just read: copied or passed over, as scan does.
  void take(const ModuleDescriptor& desc, bool docopy);
  // Passes over the descriptor that next has just read, and nothing after it (a kind-0 entry
  // that is not walked).
  void pass_head();
  // Moves what is pending: the target then has every module copied so far, and the source
  // stands after the last module taken.
  void flush();
  // Makes the run that starts here the unchanged start, when the source and the target both
  // stand at their first byte (the old library as opened, the new one as created).
  void share_start();

 private:
  // The view is used up: its pending bytes move, or wait while the start lasts (rule 1).
  void move_view();
  // Moves pending_ bytes to the target or passes over them, as they are.
  void move_pending();
  // Rule 2: the start reaches the target, shared where it can be; the source then stands
  // after the pending bytes.
  void end_share();
  // Shares the whole blocks of up to `count` bytes from offset shared_to_, when they are
  // worth a call; the number shared.
  std::int64_t share(std::int64_t count);
  bool bytes(const BodyStep& step, std::int64_t count) override;
  bool count(const BodyStep& step, std::uint16_t& entries) override;
  // Makes pending_ bytes the kind of the next ones: a run to copy or to pass over.
  void become(bool copying);
  // Drops the view: the source is about to move, or has moved.
  void forget();
  // True when the view shows `needed` bytes from the source's position, after at most one
  // look when there is no view yet.
  bool viewed(std::int64_t needed);
  // The descriptor at the end of the pending bytes, from the view; false when the view does
  // not show all of it or it is one that inhead reads by itself (the end, a long one).
  bool view_head(ModuleDescriptor& desc);

  CopyBuffer& buffer_;
  ObjectFile& source_;
  ObjectFile& target_;
  bool copying_ = false;      // what pending_ bytes are for
  std::int64_t pending_ = 0;  // bytes after the source's position, taken but not moved
  std::int64_t held_ = 0;     // bytes from the source's position that view_ shows
  const std::uint8_t* view_ = nullptr;
  std::int64_t headsize_ = 0;  // the descriptor next read from the view, not taken yet
  // The unchanged start (rules 1 to 3): every byte taken so far is kept.
  bool sharing_ = false;
  bool probed_ = false;         // the first share has been tried
  std::int64_t shared_to_ = 0;  // the target's position: bytes before it are in the target
  std::int64_t deferred_ = 0;   // bytes from shared_to_ that the source has moved past
};

// Moves the position of `file` by `count` (which may be negative) when the new position
// lies from 0 to the size inclusive; otherwise ends the job with exit code 100 and no
// message.
void skipbytes(ObjectFile& file, std::int64_t count);

}  // namespace tarv::support
