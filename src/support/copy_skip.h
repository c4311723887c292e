// Copying and skipping bytes: the copy buffer that the update pass takes once, `copy` of a
// byte count from one object file to another (or past it), and the bounded `skipbytes` of
// the request building's walk. Whole modules move through a module cursor and its run
// writer (module_cursor.h, run_writer.h), which build on these; `scan` of one module lives
// beside the cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "support/module_format.h"
#include "support/object_file.h"
#include "support/runtime.h"

namespace tarv::support {

// The buffer through which module bodies move when their source holds none of their bytes
// itself (see copy); its size sets the chunks of those copies only. What the source holds
// goes as it lies, in one write per fill of the source's buffer; only where the source ends
// inside the count does the size say how much of it goes first (its whole chunks). Its
// size, copybufsize, starts at 16384 and is lowered in steps of 1024 while it is larger than
// the heap's largest free block, never below 2048; the block is taken from the job's heap
// once and kept. When even 2048 bytes can't be had, the job ends with run-time error 203.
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

// What copy (and scan, module_cursor.h) do with the bytes they walk: move them to the target, or
// only move the source past them.
enum class BodyMove { copy, skip };

// BodyMove::copy: moves the next `count` bytes of `source` to the position of `target`. What
// the source holds (ByteFile::hold) goes in one write per fill of its buffer, each fill
// starting where the bytes written end; from a source that holds nothing the bytes go in
// chunks of copybufsize through the copy buffer. When the source ends sooner, the whole
// chunks it holds are written first; the chunk read short then ends the job with the I/O
// error report for the source, code 100 "Read past end of file", before anything of it is
// written. A write cut short ends it with the report for the target, code 101 "Disk full".
// BodyMove::skip: one seek of `source` by `count`, nothing read, `target` untouched; a
// position beyond the end is not checked here (the next inhead then finds the end).
// A count of 0 or below moves nothing.
void copy(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, std::int64_t count,
          BodyMove move);

// Moves the position of `file` by `count` (which may be negative) when the new position
// lies from 0 to the size inclusive; otherwise ends the job with exit code 100: no line of
// the listing, one diagnostic naming the file, `module` and the offsets.
void skipbytes(ObjectFile& file, std::int64_t count, const ModuleAt& module = {});

}  // namespace tarv::support
