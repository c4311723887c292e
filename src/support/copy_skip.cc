// Copying and skipping bytes: from the bytes the source holds, or through the one copy
// buffer.
#include "support/copy_skip.h"

#include <algorithm>

#include "support/exit_codes.h"

namespace tarv::support {

namespace {

// Writes `count` bytes to the target; a write cut short stops the job at once.
void put_bytes(ObjectFile& target, const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t put = target.write(bytes, count);
  target.access().fileiocheck(target);
  if (put < count) {
    target.set_result(platform::kDiskFull);
    target.access().fileiocheck(target);
  }
}

// Moves one chunk through the copy buffer. A short read stops before the write, so the
// target never gets bytes that were not read.
void read_chunk(ObjectFile& source, ObjectFile& target, std::uint8_t* copy_bytes,
                std::uint32_t count) {
  std::uint32_t got = source.read(copy_bytes, count);
  source.access().fileiocheck(source);
  if (got < count) {
    source.set_result(platform::kReadPastEnd);
    source.access().fileiocheck(source);
  }
  put_bytes(target, copy_bytes, count);
}

// Moves the next `count` bytes, which the source holds, in one write; returns `count`.
std::uint32_t move_held(ObjectFile& source, ObjectFile& target, std::uint32_t count) {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t held = source.hold(count, /*take=*/true, bytes);
  source.access().fileiocheck(source);
  if (held < count) {
    // Held a moment ago: only a file that changed under the job gets here.
    source.set_result(platform::kReadPastEnd);
    source.access().fileiocheck(source);
  }
  put_bytes(target, bytes, count);
  return count;
}

// The position of a file and the bytes after it, each asked for and checked.
struct Place {
  std::uint32_t at = 0;
  std::int64_t left = 0;
};

Place place_of(ObjectFile& file) {
  ObjectAccess& access = file.access();
  Place place;
  place.at = file.position();
  access.fileiocheck(file);
  std::uint32_t size = file.size();
  access.fileiocheck(file);
  place.left = std::int64_t{size} - place.at;
  return place;
}

// True when the source ends before `count` more bytes.
bool ends_sooner(ObjectFile& source, std::int64_t count) { return place_of(source).left < count; }

// One seek forward by `count`; a position past the largest one stops there.
void skip_forward(ObjectFile& source, std::int64_t count) {
  ObjectAccess& access = source.access();
  std::uint32_t from = source.position();
  access.fileiocheck(source);
  std::int64_t to = std::min<std::int64_t>(std::int64_t{from} + count, kLastPosition);
  source.seek(static_cast<std::uint32_t>(to));
  access.fileiocheck(source);
}

}  // namespace

CopyBuffer::CopyBuffer(Runtime& rt) {
  platform::MemoryBudget& heap = rt.heap();
  while (copybufsize_ > heap.largest_free() && copybufsize_ > kSmallest) {
    copybufsize_ = static_cast<std::uint16_t>(copybufsize_ - kStep);
  }
  if (!heap.take(copybufsize_)) rt.run_error(kHeapOverflow);
  bytes_.resize(copybufsize_);
}

namespace {

// The ways one step of a copy moves bytes, from what the source holds at its position.
enum class CopyStep {
  rest_held,          // it holds every byte left: they go in one write
  held_part,          // it holds some, and the rest follows in the file: those go first
  whole_chunks_held,  // the file ends inside the count: the whole chunks held go first
  through_buffer,     // it holds nothing, or less than a chunk of a file that ends inside
                      // the count: one chunk is read into the copy buffer and written
};

// Which step moves the next bytes; asks for the source's place only when it holds a part.
CopyStep copy_step(ObjectFile& source, std::uint32_t held, std::int64_t left, std::uint32_t chunk) {
  if (held >= left) return CopyStep::rest_held;
  if (held > 0 && !ends_sooner(source, left)) return CopyStep::held_part;
  if (held >= chunk) return CopyStep::whole_chunks_held;
  return CopyStep::through_buffer;
}

}  // namespace

void copy(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, std::int64_t count,
          BodyMove move) {
  if (count <= 0) return;
  if (move == BodyMove::skip) {
    skip_forward(source, count);
    return;
  }
  const std::uint32_t chunk = buffer.copybufsize();
  for (std::int64_t left = count; left > 0;) {
    // A look at what the source holds, which reads only when it holds nothing, or, after
    // the short first fill of a file, reads on so that the bytes go in one write.
    const std::uint8_t* bytes = nullptr;
    const std::uint32_t look =
        source.holds_more()
            ? static_cast<std::uint32_t>(std::min<std::int64_t>(left, kLastPosition))
            : 1;
    std::uint32_t held = source.hold(look, /*take=*/false, bytes);
    source.access().fileiocheck(source);
    std::uint32_t moved = 0;
    switch (copy_step(source, held, left, chunk)) {
      case CopyStep::rest_held:
        moved = move_held(source, target, static_cast<std::uint32_t>(left));
        break;
      case CopyStep::held_part:
        moved = move_held(source, target, held);
        break;
      case CopyStep::whole_chunks_held:
        moved = move_held(source, target, held - held % chunk);
        break;
      case CopyStep::through_buffer:
        moved = static_cast<std::uint32_t>(std::min<std::int64_t>(left, chunk));
        read_chunk(source, target, buffer.copybuffer(), moved);
        break;
    }
    left -= moved;
  }
}

void skipbytes(ObjectFile& file, std::int64_t count, const ModuleAt& module) {
  const Place place = place_of(file);
  const std::int64_t to = std::int64_t{place.at} + count;
  if (place.left < count || to < 0) {
    Runtime& rt = file.access().runtime();
    rt.diagnose(file.name(), module_words(module) +
                                 ": module sizes outside the file: " + std::to_string(count) +
                                 " bytes from offset " + std::to_string(place.at) +
                                 ", the file ends at " + std::to_string(place.at + place.left));
    rt.end_job(kExitBadSizes);
  }
  file.seek(static_cast<std::uint32_t>(to));
  file.access().fileiocheck(file);
}

}  // namespace tarv::support
