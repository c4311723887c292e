// The fault-injecting host and the files it hands out.
#include "testkit/fault_host.h"

#include <algorithm>

#include "platform/host_errors.h"

namespace tarv::platform {

namespace {

// The private copy of share_blocks's snapshot: the source's bytes in memory, read only, held
// whole as a file kept in memory holds them.
class MemoryCopy final : public ByteFile {
 public:
  // The copy starts at the position handed in, which copy_of takes from the source, so reads
  // through the copy go on from where the source stood.
  MemoryCopy(std::vector<std::uint8_t> bytes, std::uint32_t position)
      : bytes_(std::move(bytes)), position_(position) {}
  // A position at or beyond the end is no error: it gives kOk with nothing moved. With 10 bytes
  // and the position at 8, a read of 4 moves 2 and leaves the position at 10.
  ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override {
    moved = position_ < bytes_.size()
                ? std::min(count, static_cast<std::uint32_t>(bytes_.size() - position_))
                : 0;
    // seek accepts positions beyond the end, so the start is clamped to the size. Without that the
    // pointer would be formed outside the vector even when nothing is copied.
    std::copy_n(bytes_.data() + std::min<std::size_t>(position_, bytes_.size()), moved, buffer);
    position_ += moved;
    return kOk;
  }
  ResultCode write(const std::uint8_t*, std::uint32_t, std::uint32_t& moved) override {
    moved = 0;
    return kAccessDenied;
  }
  ResultCode seek(std::uint32_t position) override {
    position_ = position;
    return kOk;
  }
  ResultCode tell(std::uint32_t& position) override {
    position = position_;
    return kOk;
  }
  ResultCode size(std::uint32_t& bytes) override {
    bytes = static_cast<std::uint32_t>(bytes_.size());
    return kOk;
  }
  ResultCode stamp(FileStamp&) override { return kOk; }
  ResultCode close() override { return kOk; }
  // Gives everything from the position to the end, which may be more or less than `count`, as a
  // pointer into this copy's own bytes; it is good only while the copy lives.
  ResultCode hold(std::uint32_t count, bool take, const std::uint8_t*& bytes,
                  std::uint32_t& held) override {
    bytes = nullptr;
    held = 0;
    if (position_ < bytes_.size()) {
      bytes = bytes_.data() + position_;
      held = static_cast<std::uint32_t>(bytes_.size() - position_);
    }
    // The position moves only when all of `count` is there. With 3 bytes left and a count of 4,
    // the caller sees held = 3 and can still read those bytes.
    if (take && held >= count) position_ += count;
    return kOk;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t position_;
};

}  // namespace

// A file of the inner host whose counted calls go through the FaultHost first.
class FaultHost::File : public ByteFile {
 public:
  File(FaultHost& host, std::unique_ptr<ByteFile> inner) : host_(host), inner_(std::move(inner)) {}

  ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override {
    // Set before the strike, so that an injected failure reports no bytes moved instead of
    // whatever the caller's variable held.
    moved = 0;
    if (ResultCode code = host_.strike(FaultKind::read); code != kOk) return code;
    return inner_->read(buffer, count, moved);
  }

  // The strike must come before the allowance, which compares the short write's number with the
  // count that includes this write. With 10 bytes left under the cap, a write of 16 passes 10 on,
  // leaves 0 and returns kDiskFull with moved = 10.
  ResultCode write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    if (ResultCode code = host_.strike(FaultKind::write); code != kOk) return code;
    bool cut = false;
    std::uint32_t allowed = host_.allowance(count, cut);
    ResultCode code = inner_->write(buffer, allowed, moved);
    host_.wrote(moved);
    // A failure of the inner file wins over the cut; kDiskFull is reported only when the shortened
    // write itself succeeded.
    return code == kOk && cut ? kDiskFull : code;
  }

  // Bytes held are bytes read: the call is counted and fails as a read.
  ResultCode hold(std::uint32_t count, bool take, const std::uint8_t*& bytes,
                  std::uint32_t& held) override {
    bytes = nullptr;
    held = 0;
    if (ResultCode code = host_.strike(FaultKind::read); code != kOk) return code;
    return inner_->hold(count, take, bytes, held);
  }
  bool holds_more() const override { return inner_->holds_more(); }

  ResultCode seek(std::uint32_t position) override {
    if (ResultCode code = host_.strike(FaultKind::seek); code != kOk) return code;
    return inner_->seek(position);
  }

  ResultCode tell(std::uint32_t& position) override { return inner_->tell(position); }
  ResultCode size(std::uint32_t& bytes) override { return inner_->size(bytes); }
  void set_random_access() override { inner_->set_random_access(); }
  ResultCode stamp(FileStamp& when) override { return inner_->stamp(when); }

  ResultCode sync() override {
    if (ResultCode code = host_.strike(FaultKind::sync); code != kOk) return code;
    return inner_->sync();
  }

  ResultCode complete(std::string& temp_name) override {
    if (ResultCode code = host_.strike(FaultKind::complete); code != kOk) return code;
    return inner_->complete(temp_name);
  }

  // The source is unwrapped when it too comes from a FaultHost, so that the inner files meet.
  ResultCode clone_from(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                        std::uint32_t& shared) override {
    shared = 0;
    if (ResultCode code = host_.strike(FaultKind::clone); code != kOk) return code;
    auto* wrapped = dynamic_cast<File*>(&source);
    ByteFile& from = wrapped ? *wrapped->inner_ : source;
    // The block size is looked up at each call, so share_blocks also takes effect on files that
    // were handed out before it.
    if (host_.block_ == 0) return inner_->clone_from(from, offset, count, shared);
    std::uint32_t at = 0;
    // Asked of the inner file, the target's position is had without touching any count; share
    // needs it for its alignment check.
    if (ResultCode code = inner_->tell(at); code != kOk) return code;
    // From the source of the copy, the copy's bytes are shared.
    ByteFile& shared_from = copy_ && &from == copy_of_ ? *copy_ : from;
    return host_.share(shared_from, offset, count, at, *inner_, shared);
  }

  ResultCode snapshot(ByteFile& source, std::span<const std::uint8_t> read, bool& kept) override {
    kept = false;
    // The old copy goes before the strike, so a failed snapshot leaves none behind and clone_from
    // then takes the bytes from the source itself.
    copy_.reset();
    copy_of_ = nullptr;
    if (ResultCode code = host_.strike(FaultKind::snapshot); code != kOk) return code;
    auto* wrapped = dynamic_cast<File*>(&source);
    ByteFile& from = wrapped ? *wrapped->inner_ : source;
    if (host_.block_ == 0) return inner_->snapshot(from, read, kept);
    ResultCode code = copy_of(from, read, copy_);
    // kOk with kept = false means that the source did not begin with the bytes in `read`.
    kept = copy_ != nullptr;
    // The inner file's address is kept, not the wrapper's, because clone_from and
    // unchanged_since_snapshot compare it after unwrapping their source. It is only compared, not
    // read through.
    if (kept) copy_of_ = &from;
    return code;
  }

  // Under share_blocks nothing else writes to the files: every range of the copy's source is
  // unchanged.
  ResultCode unchanged_since_snapshot(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                                      bool& same) override {
    same = false;
    if (ResultCode code = host_.strike(FaultKind::extents); code != kOk) return code;
    auto* wrapped = dynamic_cast<File*>(&source);
    ByteFile& from = wrapped ? *wrapped->inner_ : source;
    if (host_.block_ == 0) return inner_->unchanged_since_snapshot(from, offset, count, same);
    same = copy_ != nullptr && &from == copy_of_;
    return kOk;
  }

  ResultCode close() override {
    // The fault is held back until the inner file has been closed, so an injected failure does not
    // leave it open. The injected code then hides the inner result.
    ResultCode fault = host_.strike(FaultKind::close);
    ResultCode code = inner_->close();
    return fault != kOk ? fault : code;
  }

 private:
  FaultHost& host_;
  std::unique_ptr<ByteFile> inner_;
  // Under share_blocks: the private copy that snapshot made, and the file it is a copy of.
  std::unique_ptr<ByteFile> copy_;
  const ByteFile* copy_of_ = nullptr;
};

// A struck move does not reach the inner place, so refusal() afterwards still answers from what
// that place itself has seen.
class FaultHost::Place : public NewFilePlace {
 public:
  Place(FaultHost& host, std::unique_ptr<NewFilePlace> inner)
      : host_(host), inner_(std::move(inner)) {}

  bool unchanged() override { return inner_->unchanged(); }
  ResultCode move_in(std::string& temp_name) override {
    if (ResultCode code = host_.strike(FaultKind::rename); code != kOk) return code;
    return inner_->move_in(temp_name);
  }
  MoveRefusal refusal() const override { return inner_->refusal(); }
  ResultCode sync_directory() override {
    if (ResultCode code = host_.strike(FaultKind::sync); code != kOk) return code;
    return inner_->sync_directory();
  }
  ResultCode remove_temp(std::string_view temp_name) override {
    if (ResultCode code = host_.strike(FaultKind::remove); code != kOk) return code;
    return inner_->remove_temp(temp_name);
  }

 private:
  FaultHost& host_;
  std::unique_ptr<NewFilePlace> inner_;
};

void FaultHost::fail_call(FaultKind kind, int nth, ResultCode code, bool persist) {
  // The relative number becomes an absolute one: after 3 calls of the kind, nth = 2 stores 5.
  // There is one slot for each kind, so a second fault for the same kind replaces the first.
  faults_[index(kind)] = Fault{calls(kind) + nth, code, persist};
}

void FaultHost::short_write(int nth, std::uint32_t bytes) {
  short_at_ = calls(FaultKind::write) + nth;
  short_bytes_ = bytes;
}

// The largest 64-bit value stands for no cap, and wrote leaves it alone.
void FaultHost::cap_writes(std::uint64_t bytes) { cap_left_ = bytes; }

void FaultHost::share_blocks(std::uint32_t block, int refused_from) {
  block_ = block;
  // Stored as an absolute call number: after 2 clone calls, refused_from = 1 gives 3, and the
  // third clone is the first refused.
  refused_at_ = refused_from == 0 ? 0 : calls(FaultKind::clone) + refused_from;
}

ResultCode FaultHost::share(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                            std::uint32_t at, ByteFile& target, std::uint32_t& shared) {
  shared = 0;
  // strike has counted the current clone already, so its own number is compared here. A refusal is
  // kOk with shared = 0, not an error.
  if (refused_at_ != 0 && calls(FaultKind::clone) >= refused_at_) return kOk;
  // Only whole blocks count: with blocks of 4096, a count of 10000 gives 8192. The callers come
  // here only with a nonzero block, which the remainders need.
  const std::uint32_t length = count - count % block_;
  std::uint32_t size = 0;
  if (ResultCode code = source.size(size); code != kOk) return code;
  // The sum is made in 64 bits, since offset 0xFFFFF000 plus length 0x2000 would wrap to 0x1000 in
  // 32 bits and pass as lying within the source.
  if (length == 0 || offset % block_ != 0 || at % block_ != 0 ||
      std::uint64_t{offset} + length > size) {
    return kOk;
  }
  // The source's bytes, read where they lie; the source stays where it stood.
  std::uint32_t back = 0;
  if (ResultCode code = source.tell(back); code != kOk) return code;
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t moved = 0;
  ResultCode code = source.seek(offset);
  if (code == kOk) code = source.read(bytes.data(), length, moved);
  // The source is put back even when the seek or read failed; the first error is the one returned.
  if (ResultCode sought = source.seek(back); code == kOk) code = sought;
  if (code != kOk) return code;
  // The source gave fewer bytes than its size promised; nothing has been written to the target
  // yet.
  if (moved < length) return kReadPastEnd;
  // The target is the inner file, so this write is neither counted as a write nor charged to the
  // cap. It moves the target's position past the bytes taken.
  code = target.write(bytes.data(), length, moved);
  shared = moved;
  shared_ += moved;
  return code;
}

// Reads the whole source into memory and puts its position back. A null copy with kOk means that
// the source does not match `read`; a failing size, tell, seek or read gives its own code.
ResultCode FaultHost::copy_of(ByteFile& source, std::span<const std::uint8_t> read,
                              std::unique_ptr<ByteFile>& copy) {
  copy.reset();
  std::uint32_t size = 0;
  std::uint32_t back = 0;
  if (ResultCode code = source.size(size); code != kOk) return code;
  if (ResultCode code = source.tell(back); code != kOk) return code;
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t moved = 0;
  ResultCode code = source.seek(0);
  if (code == kOk) code = source.read(bytes.data(), size, moved);
  if (ResultCode sought = source.seek(back); code == kOk) code = sought;
  if (code != kOk) return code;
  // A read that ended early leaves zeros at the tail, which must not pass for bytes of the source.
  bytes.resize(moved);
  // Kept only when it begins with the bytes read of the source.
  if (read.size() > bytes.size() || !std::equal(read.begin(), read.end(), bytes.begin())) {
    return kOk;
  }
  copy = std::make_unique<MemoryCopy>(std::move(bytes), back);
  return kOk;
}

// Block sharing, a waiting hook, the log, hits and the last injected code all stay as they are.
void FaultHost::clear_faults() {
  faults_ = {};
  short_at_ = 0;
  cap_left_ = std::numeric_limits<std::uint64_t>::max();
}

void FaultHost::before_call(FaultKind kind, int nth, std::function<void()> hook) {
  hook_kind_ = kind;
  hook_at_ = calls(kind) + nth;
  hook_ = std::move(hook);
}

ResultCode FaultHost::strike(FaultKind kind) {
  // Counted before the hook runs, so calls the hook makes through this host get later numbers,
  // while `call` keeps this one's. Such calls also come before this one in the log.
  int call = ++counts_[index(kind)];
  if (hook_at_ != 0 && kind == hook_kind_ && call == hook_at_) {
    hook_at_ = 0;
    hook_();
  }
  if (log_) log_->push_back(kind);
  // Looked up after the hook, so a hook that clears the faults spares this very call.
  const Fault& fault = faults_[index(kind)];
  // With at = 5, calls 1 to 4 pass and 5 fails; call 6 passes unless the fault persists.
  if (fault.at == 0 || call < fault.at || (call > fault.at && !fault.persist)) return kOk;
  ++hits_;
  injected_ = fault.code;
  return fault.code;
}

std::uint32_t FaultHost::allowance(std::uint32_t count, bool& cut) {
  std::uint64_t allowed = count;
  if (short_at_ != 0 && short_at_ == calls(FaultKind::write)) allowed = short_bytes_;
  // The smallest limit wins: a count of 100, a short write of 40 and 30 left under the cap allow
  // 30. A short write larger than the count cuts nothing.
  allowed = std::min({allowed, cap_left_, static_cast<std::uint64_t>(count)});
  cut = allowed < count;
  if (cut) {
    // A write held back by both limits is still one hit.
    ++hits_;
    injected_ = kDiskFull;
  }
  return static_cast<std::uint32_t>(allowed);
}

void FaultHost::wrote(std::uint32_t bytes) {
  // Only bytes really moved are charged, so a write that fails without moving any uses up none of
  // the cap.
  if (cap_left_ != std::numeric_limits<std::uint64_t>::max()) cap_left_ -= bytes;
}

std::string FaultHost::failure_words(ResultCode code) const {
  // Only the last injected code is remembered, so the words for a fault should be asked for before
  // another one strikes.
  return code == injected_ ? host_words(code) : inner_.failure_words(code);
}

ResultCode FaultHost::wrap(ResultCode code, std::unique_ptr<ByteFile>& file) {
  // The inner call has filled `file` by the time this runs, as it is an argument of wrap. The
  // wrapper keeps a reference to this host, which must outlive the file.
  if (code == kOk) file = std::make_unique<File>(*this, std::move(file));
  return code;
}

ResultCode FaultHost::create(std::string_view name, std::unique_ptr<ByteFile>& file) {
  // A struck call returns before the inner host is reached, so no file is made and `file` stays as
  // the caller passed it.
  if (ResultCode code = strike(FaultKind::create); code != kOk) return code;
  return wrap(inner_.create(name, file), file);
}

ResultCode FaultHost::open(std::string_view name, std::unique_ptr<ByteFile>& file) {
  if (ResultCode code = strike(FaultKind::open); code != kOk) return code;
  return wrap(inner_.open(name, file), file);
}

ResultCode FaultHost::open_read(std::string_view name, std::unique_ptr<ByteFile>& file) {
  if (ResultCode code = strike(FaultKind::open); code != kOk) return code;
  return wrap(inner_.open_read(name, file), file);
}

ResultCode FaultHost::open_text(std::string_view name, std::unique_ptr<TextSource>& file) {
  if (ResultCode code = strike(FaultKind::open); code != kOk) return code;
  return inner_.open_text(name, file);
}

ResultCode FaultHost::remove(std::string_view name) {
  if (ResultCode code = strike(FaultKind::remove); code != kOk) return code;
  return inner_.remove(name);
}

ResultCode FaultHost::rename(std::string_view from, std::string_view to) {
  if (ResultCode code = strike(FaultKind::rename); code != kOk) return code;
  return inner_.rename(from, to);
}

ResultCode FaultHost::create_temp(std::string_view beside, const HostLock* source,
                                  std::string& temp_name, std::unique_ptr<ByteFile>& file,
                                  std::unique_ptr<NewFilePlace>& place) {
  if (ResultCode code = strike(FaultKind::create); code != kOk) return code;
  ResultCode code = wrap(inner_.create_temp(beside, source, temp_name, file, place), file);
  // The place is wrapped only on success, after the file; both then report their calls to the same
  // counts.
  if (code == kOk) place = std::make_unique<Place>(*this, std::move(place));
  return code;
}

ResultCode FaultHost::create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) {
  if (ResultCode code = strike(FaultKind::create); code != kOk) return code;
  return wrap(inner_.create_fresh(name, file), file);
}

ResultCode FaultHost::create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) {
  if (ResultCode code = strike(FaultKind::create); code != kOk) return code;
  return wrap(inner_.create_unnamed(name, file), file);
}

}  // namespace tarv::platform
