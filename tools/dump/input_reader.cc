// Positional reading with a window of read-ahead, and the copy of standard input that the
// walk fills as it reads.
#include "dump/input_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/coding.h"
#include "support/module_layout.h"

namespace tarv::dump {

namespace {
// The unit of reading from the feed and the largest size of the window; a take() of this size or
// more goes past the window.
constexpr std::size_t kPiece = std::size_t{64} * 1024;
}  // namespace

InputReader::InputReader(int fd, std::uint64_t size, std::uint64_t stored)
    : fd_(fd), size_(size), copied_(stored) {}

// The size stays unknown until the feed ends; until then fd receives the copy, and reads are
// served from that copy.
InputReader::InputReader(int fd, std::FILE* feed) : fd_(fd), feed_(feed), size_(kUnknownSize) {}

// True does not mean that `end` was reached: a feed that ends early also gives true, with size_
// then set. The caller has to compare afterwards, as available() does.
bool InputReader::fill_to(std::uint64_t end) {
  if (error_ != 0 || too_large_) return false;
  const std::uint64_t target = std::min(end, kLargestInput);
  while (copied_ < target) {
    piece_.resize(kPiece);
    // Whole pieces are read, so the copy may run ahead of `end`, but never beyond kLargestInput.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, kLargestInput - copied_));
    const std::size_t got = std::fread(piece_.data(), 1, want, feed_);
    if (got == 0) {
      if (std::ferror(feed_)) {
        // stdio may leave errno at 0, and an error_ of 0 would mean that nothing went wrong.
        error_ = errno != 0 ? errno : EIO;
        return false;
      }
      size_ = copied_;  // the feed has ended
      return true;
    }
    // pwrite may store less than asked, so the loop goes on from the bytes done. A result of 0
    // counts as an error, since repeating it might never end.
    for (std::size_t done = 0; done < got;) {
      const ssize_t n =
          ::pwrite(fd_, piece_.data() + done, got - done, static_cast<off_t>(copied_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    copied_ += got;
  }
  if (end > kLargestInput && copied_ == kLargestInput) {
    // The walk asks for more than a library may hold: the input is too large unless it
    // ends just here.
    if (std::fgetc(feed_) == EOF && !std::ferror(feed_)) {
      size_ = copied_;
    } else {
      too_large_ = true;
      return false;
    }
  }
  return true;
}

bool InputReader::available(std::uint64_t count) {
  // Compared by subtraction, so that a huge count from a malformed module cannot make the sum
  // below wrap round to a small one.
  if (count > kUnknownSize - position_) return false;
  const std::uint64_t end = position_ + count;
  if (feed_ != nullptr && size_ == kUnknownSize && !fill_to(end)) return false;
  return end <= (size_ == kUnknownSize ? copied_ : size_);
}

bool InputReader::at_end() { return !available(1); }

bool InputReader::read_at(std::uint64_t at, std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is set as well, because a read of 0 bytes does not set it.
      error_ = n < 0 ? errno : EIO;  // 0: the file shrank under the walk
      errno = error_;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool InputReader::take(std::uint8_t* bytes, std::uint64_t count) {
  if (!available(count)) return false;
  const auto whole = static_cast<std::size_t>(count);
  const std::uint64_t window_end = window_at_ + window_.size();
  if (position_ < window_at_ || position_ + count > window_end) {
    // A large read goes straight into the caller's buffer. The window stays as it is and still
    // holds valid bytes for its own range.
    if (count >= kPiece) {
      if (!read_at(position_, bytes, whole)) return false;
      position_ += count;
      return true;
    }
    // The window moves to the position, as far as the bytes in the file reach.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, copied_ - position_)));
    window_at_ = position_;
    if (!read_at(window_at_, window_.data(), window_.size())) {
      // An empty window matches no later read, so bytes that were never filled in are not handed
      // out. The position has not moved either.
      window_.clear();
      return false;
    }
  }
  std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(position_ - window_at_), whole, bytes);
  position_ += count;
  return true;
}

bool InputReader::skip(std::uint64_t count) {
  if (!available(count)) return false;
  // No bytes are handed over, but with a feed available() has already copied them to the file, so
  // reread() can still go back to them.
  position_ += count;
  return true;
}

bool InputReader::word(std::uint16_t& value) {
  std::uint8_t bytes[support::kWordSize];
  if (!take(bytes, sizeof bytes)) return false;
  value = support::get_high16(bytes);
  return true;
}

bool InputReader::reread(std::uint64_t from,
                         const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
  // This buffer is shared with fill_to() and overwritten for each piece, so the sink must be done
  // with the bytes when it returns. Position and window stay untouched.
  piece_.resize(kPiece);
  for (std::uint64_t at = from; at < position_;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, position_ - at));
    if (!read_at(at, piece_.data(), count)) return false;
    sink(piece_.data(), count);
    at += count;
  }
  return true;
}

bool InputReader::drain() {
  // Nothing is left to read when there is no feed or its end has been seen.
  if (feed_ == nullptr || size_ != kUnknownSize) return error_ == 0;
  if (error_ != 0 || too_large_) return error_ == 0;
  piece_.resize(kPiece);
  // The rest of the feed is counted but not stored, so only the total grows while copied_ keeps
  // its value.
  std::uint64_t total = copied_;
  for (;;) {
    const std::size_t got = std::fread(piece_.data(), 1, piece_.size(), feed_);
    if (got == 0) break;
    total += got;
    if (total > kLargestInput) {
      too_large_ = true;
      // Too large an input is not a read error: the result is true, and the caller learns of it
      // from too_large_.
      return true;
    }
  }
  if (std::ferror(feed_)) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  size_ = total;
  return true;
}

}  // namespace tarv::dump
