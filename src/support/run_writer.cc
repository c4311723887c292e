// The run of modules handed over one after the other, moved in one go.
#include "support/run_writer.h"

#include <cassert>

namespace tarv::support {

namespace {

// Fewer bytes than this are copied rather than shared: the call would save next to nothing.
constexpr std::int64_t kSmallestShare = std::int64_t{64} * 1024;

}  // namespace

void RunWriter::become(BodyMove move) {
  if (move == BodyMove::skip) end_share();  // the first byte not kept ends the start
  if (move != move_) {
    move_pending();
    move_ = move;
  }
}

void RunWriter::add(BodyMove move, std::int64_t count) {
  become(move);
  pending_ += count;
  assert(pending_ >= 0 && "a run never holds fewer than no bytes");
}

void RunWriter::put_head(BodyMove move, const ModuleDescriptor& desc) {
  become(move);
  assert(pending_ == 0 && "a descriptor read by itself goes to an empty run");
  if (move_ == BodyMove::copy) {
    end_share();
    writehead(target_, desc);
  }
}

void RunWriter::put_word(std::uint16_t word) {
  assert(pending_ == 0 && "a word read by itself goes to an empty run");
  if (move_ == BodyMove::copy) {
    end_share();
    target_.access().writeint(target_, word);
  }
}

void RunWriter::flush() {
  end_share();
  move_pending();
}

SourceView RunWriter::view(std::int64_t needed) {
  const std::uint8_t* bytes = nullptr;
  const std::uint32_t held =
      source_.hold(static_cast<std::uint32_t>(needed), /*take=*/false, bytes);
  source_.access().fileiocheck(source_);
  return {bytes, held, flushes_};
}

void RunWriter::read_head(ModuleDescriptor& desc) {
  assert(pending_ == 0 && "the cursor reads by itself only after a flush");
  move_source([&] { inhead(source_, desc); });
}

std::uint16_t RunWriter::read_word() {
  assert(pending_ == 0 && "the cursor reads by itself only after a flush");
  std::uint16_t word = 0;
  move_source([&] { source_.access().readint(source_, word); });
  put_word(word);
  return word;
}

void RunWriter::move_pending() {
  move_source([&] { copy(buffer_, source_, target_, pending_, move_); });
  pending_ = 0;
}

void RunWriter::share_start() {
  ObjectAccess& access = source_.access();
  const std::uint32_t read = source_.position();
  access.fileiocheck(source_);
  const std::uint32_t written = target_.position();
  access.fileiocheck(target_);
  sharing_ = read == 0 && written == 0 && pending_ == 0;
  probed_ = false;
  shared_to_ = deferred_ = 0;
}

void RunWriter::move_on() {
  if (!sharing_ || move_ != BodyMove::copy) {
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
    assert(deferred_ < kLastPosition && "what waits lies in the source");
    deferred_ += pending_;
  }
  move_source([&] { copy(buffer_, source_, target_, pending_, BodyMove::skip); });
  pending_ = 0;
}

void RunWriter::end_share() {
  if (!sharing_) return;
  assert((probed_ || deferred_ == 0) && "bytes wait only after a share (rule 6a)");
  sharing_ = false;
  const std::int64_t run = deferred_ + pending_;
  const std::int64_t shared = share(run);
  if (deferred_ == 0 && shared == 0) return;  // the run is copied as it is
  // The source stands at the run's start, or after a descriptor or word that the cursor
  // read by itself after the run (rule 4): it goes back there once the run is written.
  move_source([&] {
    ObjectAccess& access = source_.access();
    const std::uint32_t here = source_.position();
    access.fileiocheck(source_);
    // The bytes not shared are copied from where they start; the source's buffer mostly
    // holds them still.
    const std::int64_t rest = run - shared;
    source_.seek(static_cast<std::uint32_t>(shared_to_));
    access.fileiocheck(source_);
    copy(buffer_, source_, target_, rest, BodyMove::copy);
    shared_to_ += rest;
    // The rest was read again, perhaps from the file: it must be what the walk read (rule 6e).
    if (copied_ && rest > 0 && !unchanged(shared_to_ - rest, rest)) changed();
    if (here > shared_to_) {
      source_.seek(here);
      access.fileiocheck(source_);
    }
  });
  deferred_ = pending_ = 0;
}

std::int64_t RunWriter::share(std::int64_t count) {
  if (count < kSmallestShare || shared_to_ + count > kLastPosition) return 0;
  if (!copied_) {
    // The first share: from here on the target shares from a private copy of the source
    // that holds the bytes read so far, or nothing is shared (rule 6d). The bytes read are
    // still in the source's buffer while the source stands at the run's start; after a
    // descriptor or word read by itself (rule 4) the buffer may hold others.
    assert(shared_to_ == 0 && "the first share starts at the source's first byte");
    const std::uint32_t at = source_.position();
    source_.access().fileiocheck(source_);
    copied_ = at == 0 && source_.snapshot_for(target_, static_cast<std::uint32_t>(count));
    target_.access().fileiocheck(target_);
    source_.access().fileiocheck(source_);
    if (!copied_) {
      sharing_ = false;
      return 0;
    }
  }
  if (!unchanged(shared_to_, count)) {
    // Bytes the walk has moved past are no longer at hand to copy (rule 6e).
    if (deferred_ > 0) changed();
    sharing_ = false;
    return 0;
  }
  const std::uint32_t shared = target_.clone_from(source_, static_cast<std::uint32_t>(shared_to_),
                                                  static_cast<std::uint32_t>(count));
  target_.access().fileiocheck(target_);
  shared_to_ += shared;
  return shared;
}

bool RunWriter::unchanged(std::int64_t offset, std::int64_t count) {
  const bool same = target_.unchanged_since_snapshot(source_, static_cast<std::uint32_t>(offset),
                                                     static_cast<std::uint32_t>(count));
  target_.access().fileiocheck(target_);
  return same;
}

void RunWriter::changed() {
  source_.access().fail(source_, platform::kAccessDenied,
                        "changed by another program while the job read it");
}

}  // namespace tarv::support
