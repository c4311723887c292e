// Copying and skipping modules through the one copy buffer.
#include "support/copy_skip.h"

#include <algorithm>

#include "support/exit_codes.h"
#include "support/module_walk.h"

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

// Copying or skipping the body through the copy buffer. The rest of the descriptor and the
// pages lie back to back: they move in one piece, when the pages come.
class CopyVisitor final : public BodyVisitor {
 public:
  CopyVisitor(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, bool docopy)
      : buffer_(buffer), source_(source), target_(target), docopy_(docopy) {}

  bool bytes(const BodyStep& step, std::int64_t count) override {
    if (step.part == BodyPart::restofhead) {
      restofhead_ = count;
      return true;
    }
    if (step.part == BodyPart::pages) count += restofhead_;
    copy(buffer_, source_, target_, count, docopy_);
    return true;
  }
  // Moves one count word: read from the source, written to the target when copying.
  bool count(const BodyStep&, std::uint16_t& entries) override {
    source_.access().readint(source_, entries);
    if (docopy_) target_.access().writeint(target_, entries);
    return true;
  }

 private:
  CopyBuffer& buffer_;
  ObjectFile& source_;
  ObjectFile& target_;
  bool docopy_;
  std::int64_t restofhead_ = 0;
};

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
  CopyVisitor visitor(buffer, source, target, docopy);
  walkbody(desc, visitor);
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
