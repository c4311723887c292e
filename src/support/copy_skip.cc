// Copying and skipping modules through the one copy buffer.
#include "support/copy_skip.h"

#include <algorithm>

#include "support/exit_codes.h"

namespace tarv::support {

namespace {

constexpr std::int64_t kLastPosition = 0xFFFFFFFF;

// Reads one chunk and writes it. A short read stops before the write, so the target never
// gets bytes that were not read; a short write stops the job at once.
void movechunk(ObjectFile& source, ObjectFile& target, std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t got = source.read(bytes, count);
  source.access().fileiocheck(source);
  if (got < count) {
    source.setresult(platform::kReadPastEnd);
    source.access().fileiocheck(source);
  }
  std::uint32_t put = target.write(bytes, count);
  target.access().fileiocheck(target);
  if (put < count) {
    target.setresult(platform::kDiskFull);
    target.access().fileiocheck(target);
  }
}

// One seek forward by `count`; a position past the largest one stops there.
void skipforward(ObjectFile& source, std::int64_t count) {
  ObjectAccess& access = source.access();
  std::uint32_t from = source.position();
  access.fileiocheck(source);
  std::int64_t to = std::min<std::int64_t>(std::int64_t{from} + count, kLastPosition);
  source.seek(static_cast<std::uint32_t>(to));
  access.fileiocheck(source);
}

// Moves one count word of the body: read from the source, written to the target when
// copying; returns its value.
std::uint16_t passcount(ObjectFile& source, ObjectFile& target, bool docopy) {
  std::uint16_t count = 0;
  source.access().readint(source, count);
  if (docopy) target.access().writeint(target, count);
  return count;
}

}  // namespace

CopyBuffer::CopyBuffer(Runtime& rt) {
  platform::Heap& heap = rt.heap();
  while (copybufsize_ > heap.largestfree() && copybufsize_ > kSmallest) {
    copybufsize_ = static_cast<std::uint16_t>(copybufsize_ - kStep);
  }
  if (!heap.take(copybufsize_)) rt.runerror(kHeapOverflow);
  bytes_.resize(copybufsize_);
}

void copy(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, std::int64_t count,
          bool docopy) {
  if (count <= 0) return;
  if (!docopy) {
    skipforward(source, count);
    return;
  }
  const std::int64_t chunk = buffer.copybufsize();
  for (std::int64_t left = count; left > 0; left -= chunk) {
    auto size = static_cast<std::uint32_t>(std::min(left, chunk));
    movechunk(source, target, buffer.copybuffer(), size);
  }
}

void scan(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, const ModuleDescriptor& desc,
          bool docopy) {
  if (desc.desclength == kEndMarker) return;
  checkmodule(source, desc);
  if (docopy) writehead(target, desc);
  if (desc.kind == kSumKind) return;
  // The rest of the descriptor and the pages lie back to back: one move for both.
  std::int64_t restofhead = std::int64_t{desc.desclength} - std::int64_t{kHeadSize};
  copy(buffer, source, target, restofhead + pagebytes(desc), docopy);
  std::uint16_t externals = passcount(source, target, docopy);
  for (std::uint16_t i = 0; i < externals; ++i) {
    copy(buffer, source, target, kExternalNameSize, docopy);
    std::uint16_t first = passcount(source, target, docopy);
    copy(buffer, source, target, std::int64_t{first} * kItemSize, docopy);
    std::uint16_t second = passcount(source, target, docopy);
    copy(buffer, source, target, std::int64_t{second} * kItemSize, docopy);
  }
  std::uint16_t links = passcount(source, target, docopy);
  copy(buffer, source, target, std::int64_t{links} * kLinkSize, docopy);
}

void skipbytes(ObjectFile& file, std::int64_t count) {
  ObjectAccess& access = file.access();
  std::uint32_t from = file.position();
  access.fileiocheck(file);
  std::uint32_t size = file.size();
  access.fileiocheck(file);
  if (std::int64_t{size} - from < count || std::int64_t{from} + count < 0) {
    access.runtime().endjob(kExitBadSizes);
  }
  file.seek(static_cast<std::uint32_t>(std::int64_t{from} + count));
  access.fileiocheck(file);
}

}  // namespace tarv::support
