// Copying and skipping modules: from the bytes the source holds, or through the one copy
// buffer.
#include "support/copy_skip.h"

#include <algorithm>

#include "support/coding.h"
#include "support/exit_codes.h"
#include "support/module_walk.h"

namespace tarv::support {

namespace {

constexpr std::int64_t kLastPosition = 0xFFFFFFFF;

// Moves one chunk: straight from the bytes the source holds when it holds all of them, else
// read into the copy buffer first. A short read stops before the write, so the target never
// gets bytes that were not read; a short write stops the job at once.
void movechunk(ObjectFile& source, ObjectFile& target, std::uint8_t* copybytes,
               std::uint32_t count) {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t held = source.hold(count, true, bytes);
  source.access().fileiocheck(source);
  if (held < count) {
    std::uint32_t got = source.read(copybytes, count);
    source.access().fileiocheck(source);
    if (got < count) {
      source.setresult(platform::kReadPastEnd);
      source.access().fileiocheck(source);
    }
    bytes = copybytes;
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

// Copying or skipping the body. The parts lie back to back and move as one run: the count
// words that give the sizes of the later parts are read where the source holds them, without
// moving it, and only the run up to a count word the source does not hold is moved before
// that word is read (and written) on its own. The target gets the same bytes either way, and
// a body cut short ends the job at the same part as a walk part by part would.
class CopyVisitor final : public BodyVisitor {
 public:
  CopyVisitor(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, bool docopy)
      : buffer_(buffer), source_(source), target_(target), docopy_(docopy) {}

  bool bytes(const BodyStep&, std::int64_t count) override {
    pending_ += count;
    return true;
  }
  bool count(const BodyStep&, std::uint16_t& entries) override {
    if (heldword(entries)) return true;
    flush();
    source_.access().readint(source_, entries);
    if (docopy_) target_.access().writeint(target_, entries);
    return true;
  }
  // Moves the run not moved yet.
  void flush() {
    copy(buffer_, source_, target_, pending_, docopy_);
    pending_ = 0;
    held_ = 0;
    view_ = nullptr;
  }

 private:
  static constexpr std::int64_t kLargestHold = 0xFFFFFFFF;

  // The count word after the run not moved yet, when the source holds it; the view of the
  // held bytes serves every later word it reaches, as nothing moves the source meanwhile.
  bool heldword(std::uint16_t& entries) {
    std::int64_t needed = pending_ + std::int64_t{kWordSize};
    if (needed > held_) {
      if (needed > kLargestHold) return false;
      held_ = source_.hold(static_cast<std::uint32_t>(needed), false, view_);
      source_.access().fileiocheck(source_);
      if (needed > held_) return false;
    }
    entries = gethigh16(view_ + pending_);
    pending_ = needed;
    return true;
  }

  CopyBuffer& buffer_;
  ObjectFile& source_;
  ObjectFile& target_;
  bool docopy_;
  std::int64_t pending_ = 0;  // bytes after the source's position, not moved yet
  std::int64_t held_ = 0;     // bytes from the source's position that view_ shows
  const std::uint8_t* view_ = nullptr;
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
  visitor.flush();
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
