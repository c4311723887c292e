// Copying and skipping modules: from the bytes the source holds, or through the one copy
// buffer; modules copied one after the other as one run.
#include "support/copy_skip.h"

#include <algorithm>

#include "support/coding.h"
#include "support/exit_codes.h"

namespace tarv::support {

namespace {

constexpr std::int64_t kLastPosition = 0xFFFFFFFF;
// Fewer bytes than this are copied rather than shared: the call would save next to nothing.
constexpr std::int64_t kSmallestShare = 64 * 1024;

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
  std::uint32_t held = source.hold(count, true, bytes);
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

void copy(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, std::int64_t count,
          bool docopy) {
  if (count <= 0) return;
  if (!docopy) {
    skip_forward(source, count);
    return;
  }
  const std::uint32_t chunk = buffer.copybufsize();
  for (std::int64_t left = count; left > 0;) {
    // A look at what the source holds, which reads only when it holds nothing.
    const std::uint8_t* bytes = nullptr;
    std::uint32_t held = source.hold(1, false, bytes);
    source.access().fileiocheck(source);
    std::uint32_t moved = 0;
    if (held >= left) {
      moved = move_held(source, target, static_cast<std::uint32_t>(left));
    } else if (held > 0 && !ends_sooner(source, left)) {
      moved = move_held(source, target, held);
    } else if (held >= chunk) {
      // The source ends inside the count: the whole chunks it holds go first.
      moved = move_held(source, target, held - held % chunk);
    } else {
      moved = static_cast<std::uint32_t>(std::min<std::int64_t>(left, chunk));
      read_chunk(source, target, buffer.copybuffer(), moved);
    }
    left -= moved;
  }
}

void scan(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, const ModuleDescriptor& desc,
          bool docopy) {
  ModuleRun run(buffer, source, target);
  run.take(desc, docopy);
  run.flush();
}

void ModuleRun::next(ModuleDescriptor& desc) {
  headsize_ = 0;
  if (view_head(desc)) return;
  move_view();
  if (view_head(desc)) return;
  flush();   // a copied descriptor read by itself is written by itself
  forget();  // inhead moves the source
  inhead(source_, desc);
}

bool ModuleRun::view_head(ModuleDescriptor& desc) {
  if (!viewed(pending_ + std::int64_t{kHeadSize}) &&
      held_ < pending_ + std::int64_t{kSumHeadSize}) {
    return false;
  }
  const std::uint8_t* at = view_ + pending_;
  std::uint16_t length = gethigh16(at + kDescLengthOffset);
  if (length == kEndMarker || length > kWarnDescLength) return false;
  auto size = static_cast<std::int64_t>(headsize(gethigh16(at + kKindOffset)));
  if (held_ - pending_ < size) return false;
  decode_head(std::span<const std::uint8_t>(at, static_cast<std::size_t>(size)), desc);
  headsize_ = size;
  return true;
}

void ModuleRun::pass_head() {
  if (headsize_ == 0) return;
  become(false);
  pending_ += headsize_;
  headsize_ = 0;
}

void ModuleRun::take(const ModuleDescriptor& desc, bool docopy) {
  if (desc.desclength == kEndMarker) return;
  if (!sizesfit(desc)) {
    // Nothing of this module is written; what was taken before it is.
    headsize_ = 0;
    flush();
    check_module(source_, desc);
  }
  become(docopy);
  if (headsize_ > 0) {
    pending_ += headsize_;
    headsize_ = 0;
  } else if (docopy) {
    writehead(target_, desc);
  }
  if (desc.kind == kSumKind) return;
  walk_body(desc, *this);
}

void ModuleRun::become(bool copying) {
  if (!copying) end_share();  // the first byte that is not kept ends the start
  if (copying != copying_) {
    move_pending();
    copying_ = copying;
  }
}

bool ModuleRun::bytes(const BodyStep&, std::int64_t count) {
  pending_ += count;
  return true;
}

// The count word after the pending bytes, where the source holds it; else the pending bytes
// are moved first and the word is looked for again, or read (and written) by itself.
bool ModuleRun::count(const BodyStep&, std::uint16_t& entries) {
  constexpr std::int64_t kWord = kWordSize;
  if (!viewed(pending_ + kWord)) {
    move_view();
    if (!viewed(kWord)) {
      end_share();
      forget();  // the read moves the source
      source_.access().readint(source_, entries);
      if (copying_) target_.access().writeint(target_, entries);
      return true;
    }
  }
  entries = gethigh16(view_ + pending_);
  pending_ += kWord;
  return true;
}

bool ModuleRun::viewed(std::int64_t needed) {
  if (needed <= held_) return true;
  if (held_ > 0 || needed > kLastPosition) return false;
  held_ = source_.hold(static_cast<std::uint32_t>(needed), false, view_);
  source_.access().fileiocheck(source_);
  return needed <= held_;
}

void ModuleRun::flush() {
  end_share();
  move_pending();
}

void ModuleRun::move_pending() {
  copy(buffer_, source_, target_, pending_, copying_);
  pending_ = 0;
  forget();
}

void ModuleRun::share_start() {
  ObjectAccess& access = source_.access();
  const std::uint32_t read = source_.position();
  access.fileiocheck(source_);
  const std::uint32_t written = target_.position();
  access.fileiocheck(target_);
  sharing_ = read == 0 && written == 0 && pending_ == 0;
  probed_ = false;
  shared_to_ = deferred_ = 0;
}

void ModuleRun::move_view() {
  if (!sharing_ || !copying_) {
    move_pending();
    return;
  }
  if (!probed_) {
    probed_ = true;
    const std::int64_t shared = share(pending_);
    if (shared == 0) {
      // Refused, or too little to share: the job copies as ever.
      sharing_ = false;
      move_pending();
      return;
    }
    deferred_ = pending_ - shared;
  } else {
    deferred_ += pending_;
  }
  copy(buffer_, source_, target_, pending_, false);
  pending_ = 0;
  forget();
}

void ModuleRun::end_share() {
  if (!sharing_) return;
  sharing_ = false;
  const std::int64_t run = deferred_ + pending_;
  const std::int64_t shared = share(run);
  const std::int64_t rest = run - shared;
  if (deferred_ == 0 && shared == 0) return;  // the pending bytes are copied as they are
  // The bytes not shared are copied from where they start; the source's buffer mostly
  // holds them still.
  source_.seek(static_cast<std::uint32_t>(shared_to_));
  source_.access().fileiocheck(source_);
  forget();
  copy(buffer_, source_, target_, rest, true);
  shared_to_ += rest;
  deferred_ = pending_ = 0;
}

std::int64_t ModuleRun::share(std::int64_t count) {
  if (count < kSmallestShare || shared_to_ + count > kLastPosition) return 0;
  const std::uint32_t shared = target_.clone_from(source_, static_cast<std::uint32_t>(shared_to_),
                                                  static_cast<std::uint32_t>(count));
  target_.access().fileiocheck(target_);
  shared_to_ += shared;
  return shared;
}

void ModuleRun::forget() {
  held_ = 0;
  view_ = nullptr;
}

void skipbytes(ObjectFile& file, std::int64_t count) {
  const Place place = place_of(file);
  const std::int64_t to = std::int64_t{place.at} + count;
  if (place.left < count || to < 0) file.access().runtime().end_job(kExitBadSizes);
  file.seek(static_cast<std::uint32_t>(to));
  file.access().fileiocheck(file);
}

}  // namespace tarv::support
