// Modules read one after the other, their bytes handed to a run writer.
#include "support/module_cursor.h"

#include "support/coding.h"
#include "support/head_decoder.h"

namespace tarv::support {

namespace {

// A module's body measured in a view of the source's bytes: the count words read where they
// lie, from `at` on; the walk ends at the first one the view does not show.
struct ViewedBody {
  const SourceView& view;
  std::int64_t at;

  bool bytes(const BodyStep&, std::int64_t count) {
    at += count;
    return true;
  }
  bool count(const BodyStep&, std::uint16_t& entries) {
    if (at < 0 || at + std::int64_t{kWordSize} > view.held()) return false;
    entries = view.word_at(at);
    at += std::int64_t{kWordSize};
    return true;
  }
};

}  // namespace

void ModuleCursor::next(ModuleDescriptor& desc) {
  head_size_ = 0;
  if (!view_head(desc)) {
    flush();
    if (!view_head(desc)) run_.read_head(desc);
  }
  if (desc.desclength == kEndMarker) return;
  start_ = offset_;
  offset_ += static_cast<std::int64_t>(head_size(desc.kind));
}

bool ModuleCursor::view_head(ModuleDescriptor& desc) {
  const std::int64_t at = run_.pending();
  if (!viewed(at + std::int64_t{kHeadSize}) && view_.held() < at + std::int64_t{kSumHeadSize}) {
    return false;
  }
  const std::span<const std::uint8_t> bytes = view_.from(at);
  const HeadStart start = decode_head_start(bytes);
  if (!start.starts_module() || start.warned_length || !start.whole) return false;
  decode_head(bytes.first(start.size), desc);
  head_size_ = static_cast<std::int64_t>(start.size);
  return true;
}

void ModuleCursor::pass_head() {
  if (head_size_ == 0) return;
  run_.drop(head_size_);
  head_size_ = 0;
}

TakenModule ModuleCursor::take(const ModuleDescriptor& desc, BodyMove move) {
  if (desc.desclength == kEndMarker) return {};
  if (!module_sizes_fit(desc)) {
    head_size_ = 0;
    return {.sizes_fit = false, .start = start_, .length = 0};
  }
  move_ = move;
  length_ = static_cast<std::int64_t>(head_size(desc.kind));
  if (head_size_ > 0) {
    run_.add(move, head_size_);
    head_size_ = 0;
  } else {
    run_.put_head(move, desc);
  }
  if (desc.kind != kSumKind && !viewed_body(desc)) walk_body(desc, *this);
  offset_ = start_ + length_;
  return {.sizes_fit = true, .start = start_, .length = length_};
}

bool ModuleCursor::viewed_body(const ModuleDescriptor& desc) {
  forget_stale();
  if (view_.held() == 0) return false;
  ViewedBody body{view_, run_.pending()};
  if (!walk_body_with(desc, body)) return false;
  const std::int64_t length = body.at - run_.pending();
  run_.add(move_, length);
  length_ += length;
  return true;
}

bool ModuleCursor::bytes(const BodyStep&, std::int64_t count) {
  run_.add(move_, count);
  length_ += count;
  return true;
}

// The count word at the end of the run, where the source holds it; else the run is moved
// first and the word is looked for again, or read (and written) by itself.
bool ModuleCursor::count(const BodyStep&, std::uint16_t& entries) {
  constexpr std::int64_t kWord = kWordSize;
  length_ += kWord;
  if (!viewed(run_.pending() + kWord)) {
    flush();
    if (!viewed(kWord)) {
      entries = run_.read_word();
      return true;
    }
  }
  entries = view_.word_at(run_.pending());
  run_.add(move_, kWord);
  return true;
}

bool ModuleCursor::viewed(std::int64_t needed) {
  forget_stale();
  if (needed <= view_.held()) return true;
  // A view is taken once after each flush, unless the source can show more without moving
  // (the short first fill of a library).
  if (needed > kLastPosition || (view_.held() > 0 && !run_.view_grows())) return false;
  view_ = run_.view(needed);
  return needed <= view_.held();
}

void ModuleCursor::flush() {
  run_.move_on();
  forget_stale();
}

void ModuleCursor::forget_stale() {
  if (!view_.current()) view_ = SourceView();
}

TakenModule take_module(ModuleCursor& cursor, const ModuleDescriptor& desc, BodyMove move) {
  const TakenModule taken = cursor.take(desc, move);
  if (!taken.sizes_fit) {
    // Nothing of this module is written; what was taken before it is.
    cursor.run().flush();
    check_module(cursor.run().source(), desc, taken.start);
  }
  return taken;
}

void scan(CopyBuffer& buffer, ObjectFile& source, ObjectFile& target, const ModuleDescriptor& desc,
          BodyMove move) {
  RunWriter run(buffer, source, target);
  ModuleCursor cursor(run);
  take_module(cursor, desc, move);
  run.flush();
}

}  // namespace tarv::support
