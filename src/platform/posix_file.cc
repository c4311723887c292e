// The buffered POSIX byte file.
#include "platform/posix_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host_errors.h"

namespace tarv::platform {

namespace {

// hold relies on this being smaller than kBufferSize: it subtracts it from the buffer size to
// learn how much one fill can promise.
constexpr std::uint64_t kFillAlignment = 4096;

// Reads up to `count` bytes at `at`; fewer only at the end of the file.
ResultCode read_at(HostFailures& failures, int fd, std::uint8_t* buffer, std::uint32_t count,
                   std::uint64_t at, std::uint32_t& moved) {
  // `moved` counts up as bytes arrive, so after a failure it still tells how far the transfer
  // came. The end of the file is no failure: the result is kOk with `moved` below `count`, and a
  // caller that needs all the bytes has to compare the two.
  moved = 0;
  while (moved < count) {
    // pread and pwrite leave the descriptor's own offset alone. The file keeps its place in
    // position_, so no lseek is needed before a transfer.
    ssize_t n = ::pread(fd, buffer + moved, count - moved, static_cast<off_t>(at + moved));
    if (n < 0 && failures.again(errno)) continue;
    if (n < 0) return failures.note(errno);
    if (n == 0) break;
    moved += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

// Writes `count` bytes at `at`; a host that takes nothing more has no room.
ResultCode write_at(HostFailures& failures, int fd, const std::uint8_t* buffer, std::uint32_t count,
                    std::uint64_t at, std::uint32_t& moved) {
  moved = 0;
  while (moved < count) {
    ssize_t n = ::pwrite(fd, buffer + moved, count - moved, static_cast<off_t>(at + moved));
    if (n < 0 && failures.again(errno)) continue;
    if (n < 0) return failures.note(errno);
    // A call that takes nothing has to end the loop, or it would be repeated for ever with the
    // same arguments.
    if (n == 0) return failures.note(ENOSPC);
    moved += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

// Writes the `head_count` bytes at `head` and then the `tail_count` bytes at `tail` to the file
// from `at` on, in one call while the host takes them all; `moved` counts both.
ResultCode write_pair_at(HostFailures& failures, int fd, const std::uint8_t* head,
                         std::uint64_t head_count, const std::uint8_t* tail,
                         std::uint64_t tail_count, std::uint64_t at, std::uint64_t& moved) {
  moved = 0;
  const std::uint64_t total = head_count + tail_count;
  while (moved < total) {
    iovec parts[2];
    int used = 0;
    // A call may stop anywhere in either part, so the parts are worked out again from `moved`.
    // With a head of 10 and a tail of 100 bytes, moved = 4 leaves 6 head bytes and the whole tail;
    // moved = 30 leaves the tail from byte 20 on, 80 bytes.
    if (moved < head_count) {
      // iovec has no const form; pwritev just reads through these pointers.
      parts[used++] = {const_cast<std::uint8_t*>(head + moved), head_count - moved};
      parts[used++] = {const_cast<std::uint8_t*>(tail), tail_count};
    } else {
      parts[used++] = {const_cast<std::uint8_t*>(tail + (moved - head_count)), total - moved};
    }
    ssize_t n = ::pwritev(fd, parts, used, static_cast<off_t>(at + moved));
    if (n < 0 && failures.again(errno)) continue;
    if (n < 0) return failures.note(errno);
    if (n == 0) return failures.note(ENOSPC);
    moved += static_cast<std::uint64_t>(n);
  }
  return kOk;
}

}  // namespace

PosixFile::PosixFile(int descriptor, std::uint64_t size, HostFailures& failures)
    : failures_(failures),
      fd_(descriptor),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)),
      size_(size) {}

// close sets the descriptor to -1, so a file its owner has closed is not closed a second time
// here. The result of this close is dropped.
PosixFile::~PosixFile() {
  if (fd_.get() >= 0) close();
}

void PosixFile::reserve(std::uint64_t end) {
  // A small file reserves nothing: blocks given back cost the file system a discard.
  if (!reserving_ || end <= reserved_ || end <= kReserveFirst) return;
  // Each step is as long as the file so far, between 1 and 16 MiB. A file of 1 MiB about to grow
  // reserves up to 2 MiB, then up to 4, 8, 16 and 32 MiB, and from there 16 MiB at a time.
  const std::uint64_t from = std::max(reserved_, size_);
  const std::uint64_t step = std::clamp(from, kReserveFirst, kReserveStep);
  const std::uint64_t to = std::min(std::max(end, from + step), kSizeLimit);
  // At kSizeLimit nothing is left to reserve, and fallocate refuses a length of zero, which would
  // be taken for a refused reservation.
  if (to <= from) return;
  reserved_past_end_ = true;  // a refused reservation may still have taken some
  if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
    // The writes take their blocks as they come; what a refused reservation took (ext4
    // keeps what it found room for) goes back at once, or the writes might find no room.
    reserving_ = false;
    // If this truncation fails too, the flag stays set and give_back_reserved tries again.
    if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) == 0) reserved_past_end_ = false;
    return;
  }
  reserved_ = to;
}

// size_ must count every byte already written to the descriptor when this runs, as the truncation
// would cut off what lies beyond it. That is why sync calls it after its writes.
ResultCode PosixFile::give_back_reserved() {
  if (!reserved_past_end_) return kOk;
  // A truncation to the size the file has frees every block past it.
  while (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) {
    if (!failures_.again(errno)) return failures_.note(errno);
  }
  reserved_past_end_ = false;
  // A later reserve starts from the size again, as the blocks beyond it are gone.
  reserved_ = size_;
  return kOk;
}

// Does nothing unless bytes are gathered, so callers need not look at the mode first. The mode
// turns idle before the write: bytes whose write fails are reported once and not kept for another
// try.
ResultCode PosixFile::write_out() {
  if (mode_ != Mode::writing) return kOk;
  mode_ = Mode::idle;
  reserve(start_ + length_);
  std::uint32_t moved = 0;
  ResultCode code = write_at(failures_, fd_.get(), buffer_.get(), length_, start_, moved);
  // A gather may lie wholly inside the file, so the size is raised by it but not lowered.
  size_ = std::max(size_, start_ + moved);
  return code;
}

// Overwrites the buffer, so gathered bytes must have gone through write_out before. Afterwards
// length_ may end at or before position_, when the file ends there; callers check for that.
ResultCode PosixFile::fill(std::uint32_t wanted) {
  mode_ = Mode::reading;
  // Fills start at a multiple of kFillAlignment at or before the position: the host then
  // reads whole pages of its cache.
  start_ = position_ - position_ % kFillAlignment;
  std::uint32_t count = kBufferSize;
  // At position 10000 the fill starts at 8192. With `wanted` 20000 it must reach 1808 + 20000 =
  // 21808 bytes, rounded up to six pages, 24576. A plain read passes 0 and gets kFirstFill.
  if (!filled_) {
    const std::uint64_t reach = position_ - start_ + wanted;
    const std::uint64_t pages = (reach + kFillAlignment - 1) / kFillAlignment * kFillAlignment;
    count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kBufferSize, std::max<std::uint64_t>(kFirstFill, pages)));
  }
  filled_ = true;
  ResultCode code = read_at(failures_, fd_.get(), buffer_.get(), count, start_, length_);
  // Whatever part was read before the failure is not used: in idle mode the next read fills
  // afresh.
  if (code != kOk) mode_ = Mode::idle;
  return code;
}

// True when a short first fill has left room in the buffer and the file goes on after it. fill_on
// depends on these conditions.
bool PosixFile::holds_more() const {
  return fd_.get() >= 0 && !imaged_ && mode_ == Mode::reading && length_ < kBufferSize &&
         start_ + length_ < size_;
}

ResultCode PosixFile::fill_on() {
  std::uint32_t more = 0;
  ResultCode code = read_at(failures_, fd_.get(), buffer_.get() + length_, kBufferSize - length_,
                            start_ + length_, more);
  if (code != kOk) {
    // The bytes held so far are given up as well; the next read or hold starts with a new fill.
    mode_ = Mode::idle;
    return code;
  }
  length_ += more;
  return kOk;
}

ResultCode PosixFile::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) {
  // Most reads are a few bytes that the buffer holds already.
  if (mode_ == Mode::reading && position_ >= start_ && position_ + count <= start_ + length_) {
    std::memcpy(buffer, buffer_.get() + (position_ - start_), count);
    position_ += count;
    moved = count;
    return kOk;
  }
  moved = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  if (imaged_) return read_image(buffer, count, moved);
  if (ResultCode code = write_out(); code != kOk) return code;
  while (moved < count) {
    // After write_out has ended a gather the mode is idle, so the first round fills. A read longer
    // than the buffer's rest goes round again: 40000 bytes from the start of a new file take 16384
    // from the first fill and the rest from a second.
    bool held = mode_ == Mode::reading && position_ >= start_ && position_ < start_ + length_;
    if (!held) {
      if (ResultCode code = fill(); code != kOk) return code;
      // A fill starts before the position, so it can bring bytes and still none that are wanted.
      // In a file of 5000 bytes at position 5000 it holds 4096 to 5000, and the read ends with kOk
      // and what it has.
      if (position_ >= start_ + length_) break;  // the end of the file
    }
    auto offset = static_cast<std::uint32_t>(position_ - start_);
    std::uint32_t n = std::min(count - moved, length_ - offset);
    std::memcpy(buffer + moved, buffer_.get() + offset, n);
    moved += n;
    position_ += n;
  }
  return kOk;
}

// A start of 70000 gives 131072. A start that is itself a multiple, 65536, also gives 131072, so a
// gather has room for at least one byte.
std::uint64_t PosixFile::gather_end() const { return start_ - start_ % kGatherSize + kGatherSize; }

// A position equal to start_ + length_ appends; one before it overwrites gathered bytes. A gap
// would put bytes into the file that nobody wrote, so it does not join.
bool PosixFile::joins() const {
  return mode_ == Mode::writing && position_ >= start_ && position_ <= start_ + length_ &&
         position_ < gather_end();
}

ResultCode PosixFile::gather(const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t& moved) {
  moved = 0;
  // A write that does not join first sends out the older gather, or drops bytes held for reading,
  // as both use the same buffer.
  if (!joins()) {
    if (ResultCode code = write_out(); code != kOk) return code;
    mode_ = Mode::writing;
    start_ = position_;
    length_ = 0;
  }
  auto offset = static_cast<std::uint32_t>(position_ - start_);
  const std::uint64_t end = position_ + count;
  // A gather stays shorter than kGatherSize, so it fits the buffer, which is four times as large.
  if (end < gather_end()) {
    std::memcpy(buffer_.get() + offset, buffer, count);
    length_ = std::max(length_, offset + count);
    position_ = end;
    moved = count;
    return kOk;
  }
  // The write reaches the end of the gather: the bytes gathered before the position and the
  // caller's up to the last multiple of kGatherSize they reach go out in one call, straight
  // from the caller's memory; only the rest is gathered. Gathered bytes past the position
  // are all overwritten, as the write runs beyond them.
  const std::uint64_t cut = end - end % kGatherSize;
  const auto direct = static_cast<std::uint32_t>(cut - position_);
  std::uint64_t written = 0;
  mode_ = Mode::idle;
  reserve(cut);
  ResultCode code =
      write_pair_at(failures_, fd_.get(), buffer_.get(), offset, buffer, direct, start_, written);
  size_ = std::max(size_, start_ + written);
  if (code != kOk) {
    // The caller hears of its own bytes only. With 5000 gathered bytes ahead of them, 7000 written
    // means 2000 moved, and 3000 written means none.
    moved = static_cast<std::uint32_t>(written > offset ? written - offset : 0);
    position_ += moved;
    return code;
  }
  position_ = cut;
  moved = direct;
  // When the write ends exactly on a multiple, nothing is left to gather and the mode stays idle.
  if (direct < count) {
    mode_ = Mode::writing;
    start_ = cut;
    length_ = count - direct;
    std::memcpy(buffer_.get(), buffer + direct, length_);
    position_ += length_;
    moved = count;
  }
  return kOk;
}

ResultCode PosixFile::write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) {
  // Most writes are a few bytes that join the gathered ones and leave the buffer unfilled.
  if (joins() && position_ + count < gather_end() && position_ + count <= kSizeLimit) {
    auto offset = static_cast<std::uint32_t>(position_ - start_);
    std::memcpy(buffer_.get() + offset, buffer, count);
    length_ = std::max(length_, offset + count);
    position_ += count;
    moved = count;
    return kOk;
  }
  moved = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  // Cannot go below zero: seek takes 32-bit positions, and writes stop at kSizeLimit. At position
  // 4294967290 there is room for 5 bytes; a write of 10 moves those 5 and then reports EFBIG.
  std::uint64_t room = kSizeLimit - position_;
  bool cut = count > room;
  std::uint32_t n = cut ? static_cast<std::uint32_t>(room) : count;
  // The spill comes before the write, so that the write below finds imaged_ false and goes through
  // gather.
  if (imaged_ && position_ + n > kImageLimit) {
    if (ResultCode code = spill(); code != kOk) return code;
  }
  ResultCode code = kOk;
  if (n > 0) code = imaged_ ? write_image(buffer, n, moved) : gather(buffer, n, moved);
  assert(position_ <= kSizeLimit);
  // A failure of the write itself keeps its own code.
  if (code == kOk && cut) code = failures_.note(EFBIG);
  return code;
}

// The position is not checked against the size: a read past the end moves nothing, and a write
// there extends the file. Bytes held for reading stay in the buffer, so a seek back into them
// costs no call. The position is taken even when writing out fails.
ResultCode PosixFile::seek(std::uint32_t position) {
  if (fd_.get() < 0) return failures_.note(EBADF);
  ResultCode code = kOk;
  if (mode_ == Mode::writing && (position < start_ || position > start_ + length_)) {
    code = write_out();
  }
  position_ = position;
  return code;
}

ResultCode PosixFile::tell(std::uint32_t& position) {
  position = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  position = static_cast<std::uint32_t>(position_);
  return kOk;
}

ResultCode PosixFile::size(std::uint32_t& bytes) {
  bytes = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  std::uint64_t known = size_;
  // The larger of the two, as gathered bytes may overwrite the middle of the file: a size of 1000
  // with a gather from 900 to 950 stays 1000.
  if (mode_ == Mode::writing) known = std::max(known, start_ + length_);
  bytes = static_cast<std::uint32_t>(known);
  return kOk;
}

ResultCode PosixFile::stamp(FileStamp& when) {
  when = FileStamp{};
  if (fd_.get() < 0) return failures_.note(EBADF);
  // Gathered bytes go out first, so that the modification time includes them.
  if (ResultCode code = write_out(); code != kOk) return code;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return failures_.note(errno);
  std::tm local{};
  time_t modified = st.st_mtime;
  // localtime_r gives null when the year does not fit its int.
  if (!::localtime_r(&modified, &local)) return failures_.note(EOVERFLOW);
  when =
      FileStamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
  return kOk;
}

// The pointer leads into the buffer or the image, so it holds only until a later call refills the
// one or resizes the other. `held` runs to the end of what is in memory and may exceed `count`; at
// or past the end of the file it is 0, with kOk.
ResultCode PosixFile::hold(std::uint32_t count, bool take, const std::uint8_t*& bytes,
                           std::uint32_t& held) {
  bytes = nullptr;
  held = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  if (imaged_) {
    if (position_ < image_.size()) {
      bytes = image_.data() + position_;
      held = static_cast<std::uint32_t>(image_.size() - position_);
    }
  } else {
    // A fill starts at most kFillAlignment bytes before the position: what it surely holds.
    const std::uint64_t wanted = std::min<std::uint64_t>(count, kBufferSize - kFillAlignment);
    const std::uint64_t end = start_ + length_;
    const bool inside = mode_ == Mode::reading && position_ >= start_ && position_ <= end;
    // Held bytes that reach the end of the file are all there is: no fill would add to them.
    const bool short_of = inside && end - position_ < wanted && end < size_;
    // Reading on works while the wanted bytes fit behind start_. With 16384 bytes held from 0, a
    // hold of 10000 at position 10000 has 6384 and reads on; otherwise a new fill starts near the
    // position.
    if (short_of && holds_more() && position_ - start_ + wanted <= kBufferSize) {
      if (ResultCode code = fill_on(); code != kOk) return code;  // rule 3
    } else if (!inside || short_of) {
      if (ResultCode code = write_out(); code != kOk) return code;
      if (ResultCode code = fill(static_cast<std::uint32_t>(wanted)); code != kOk) return code;
    }
    if (position_ < start_ + length_) {
      bytes = buffer_.get() + (position_ - start_);
      held = static_cast<std::uint32_t>(start_ + length_ - position_);
    }
  }
  // The position moves only when all `count` bytes are there. With fewer, the caller can still
  // read them from the same place.
  if (take && held >= count) position_ += count;
  return kOk;
}

bool refuses_sharing(int error) {
  return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ETXTBSY ||
         error == ENOTTY;
}

// kOk with `shared` 0 means that nothing was shared and the caller has to copy the bytes; `shared`
// below `count` leaves the rest to copy.
ResultCode PosixFile::clone_from(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                                 std::uint32_t& shared) {
  shared = 0;
  if (fd_.get() < 0) return failures_.note(EBADF);
  const int from = source.host_descriptor();
  if (clone_refused_ || from < 0 || imaged_) return kOk;
  std::uint32_t from_size = 0;
  if (ResultCode code = source.size(from_size); code != kOk) return code;
  struct stat st {};
  if (::fstat(from, &st) != 0) return failures_.note(errno);
  const auto block = static_cast<std::uint64_t>(st.st_blksize);
  // Whole blocks only: of 10000 bytes with blocks of 4096, 8192 are shared. A block size of 0
  // gives length 0, which ends the test below before it divides by the block size.
  const std::uint64_t length = block == 0 ? 0 : count - count % block;
  if (length == 0 || offset % block != 0 || position_ % block != 0 || offset + length > from_size ||
      position_ + length > kSizeLimit) {
    return kOk;
  }
  // Gathered bytes must reach the file before the shared ones; written later, they could overwrite
  // them.
  if (ResultCode code = write_out(); code != kOk) return code;
  mode_ = Mode::idle;
  file_clone_range range{};
  range.src_fd = from;
  range.src_offset = offset;
  range.src_length = length;
  range.dest_offset = position_;
  int result;
  do {
    result = ::ioctl(fd_.get(), FICLONERANGE, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A refusal is an answer, not a failure: it is remembered and reported as nothing shared.
    if (!refuses_sharing(errno)) return failures_.note(errno);
    clone_refused_ = true;
    return kOk;
  }
  position_ += length;
  size_ = std::max(size_, position_);
  shared = static_cast<std::uint32_t>(length);
  return kOk;
}

ResultCode PosixFile::snapshot(ByteFile& /*source*/, std::span<const std::uint8_t> /*read*/,
                               bool& kept) {
  kept = false;
  refuse_sharing();
  return kOk;
}

// When the file is too large or cannot be read whole, it simply goes on with the buffer. position_
// is kept either way.
void PosixFile::set_random_access() {
  if (imaged_ || fd_.get() < 0 || size_ > kImageLimit || write_out() != kOk) return;
  image_.resize(size_);
  std::uint32_t moved = 0;
  if (read_at(failures_, fd_.get(), image_.data(), static_cast<std::uint32_t>(size_), 0, moved) !=
          kOk ||
      moved != size_) {
    image_.clear();
    return;
  }
  // Ends the use of the buffer; otherwise the short path of read would hand out its old bytes
  // after the image has changed.
  mode_ = Mode::idle;
  imaged_ = true;
  dirty_from_ = dirty_to_ = 0;
}

ResultCode PosixFile::read_image(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) {
  if (position_ < image_.size()) {
    moved = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, image_.size() - position_));
    std::memcpy(buffer, image_.data() + position_, moved);
    position_ += moved;
  }
  return kOk;
}

ResultCode PosixFile::write_image(const std::uint8_t* buffer, std::uint32_t count,
                                  std::uint32_t& moved) {
  std::uint64_t end = position_ + count;
  // Growing fills any gap between the old end and the position with zeros, as a hole in a file
  // reads.
  if (end > image_.size()) image_.resize(end);
  std::memcpy(image_.data() + position_, buffer, count);
  if (dirty_from_ == dirty_to_) {
    dirty_from_ = position_;
    dirty_to_ = end;
  } else {
    // One range covers all changes: writes at 100 to 110 and 500 to 520 give 100 to 520. The bytes
    // between are written again with what the image holds for them.
    dirty_from_ = std::min(dirty_from_, position_);
    dirty_to_ = std::max(dirty_to_, end);
  }
  position_ = end;
  size_ = std::max(size_, end);
  moved = count;
  return kOk;
}

// Leaves the image for good, even when the write fails; the caller gets that failure and the
// changes in memory are gone.
ResultCode PosixFile::spill() {
  imaged_ = false;
  std::uint32_t moved = 0;
  ResultCode code = kOk;
  if (dirty_to_ > dirty_from_) {
    code = write_at(failures_, fd_.get(), image_.data() + dirty_from_,
                    static_cast<std::uint32_t>(dirty_to_ - dirty_from_), dirty_from_, moved);
  }
  // clear would keep the vector's memory; swapping with an empty one frees it.
  std::vector<std::uint8_t>().swap(image_);
  return code;
}

ResultCode PosixFile::sync() {
  if (fd_.get() < 0) return failures_.note(EBADF);
  ResultCode code = write_out();
  if (code == kOk && imaged_ && dirty_to_ > dirty_from_) {
    std::uint32_t moved = 0;
    code = write_at(failures_, fd_.get(), image_.data() + dirty_from_,
                    static_cast<std::uint32_t>(dirty_to_ - dirty_from_), dirty_from_, moved);
    // After a failure the range stays, so a later sync or close writes it again. The image itself
    // is kept for further reads and writes.
    if (code == kOk) dirty_from_ = dirty_to_ = 0;
  }
  if (code == kOk) code = give_back_reserved();
  if (code != kOk) return code;
  int result;
  do {
    result = ::fdatasync(fd_.get());
  } while (result != 0 && errno == EINTR);
  return result != 0 ? failures_.note(errno) : kOk;
}

ResultCode PosixFile::close() {
  if (fd_.get() < 0) return failures_.note(EBADF);
  // The first failure is the one reported, but the descriptor is closed in any case.
  ResultCode code = imaged_ ? spill() : write_out();
  mode_ = Mode::idle;
  // The descriptor is gone after close(2) whatever it says, so it is not retried.
  if (fd_.close() != 0 && code == kOk) code = failures_.note(errno);
  return code;
}

bool reserving_helps(int fd) {
  struct statfs fs {};
  // When the file system cannot be asked, the answer is false and the file just does not reserve.
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

int open_posix_file(HostFailures& failures, const std::string& path, int flags,
                    std::unique_ptr<ByteFile>& file, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return errno;
  // With O_NONBLOCK, opening a FIFO for reading does not wait for a writer. The flag is cleared
  // afterwards, or reads could fail with EAGAIN.
  if ((flags & O_NONBLOCK) != 0 &&
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return errno;
  }
  return make_posix_file(failures, fd.release(), file);
}

// Takes over the descriptor at once, so every early return closes it. `file` is set only on
// success.
int make_posix_file(HostFailures& failures, int descriptor, std::unique_ptr<ByteFile>& file) {
  UniqueFd fd(descriptor);
  struct stat st {};
  int error = 0;
  if (::fstat(fd.get(), &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (static_cast<std::uint64_t>(st.st_size) > PosixFile::kSizeLimit) {
    error = EOVERFLOW;
  }
  if (error != 0) return error;
  file =
      std::make_unique<PosixFile>(fd.release(), static_cast<std::uint64_t>(st.st_size), failures);
  return 0;
}

}  // namespace tarv::platform
