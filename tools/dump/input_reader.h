// Positional reading of the file tarvdump walks: a named regular file, or the copy of
// standard input that the walk fills as far as it reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace tarv::dump {

// The largest input taken from standard input: the largest size that 32-bit positions
// reach, as a library has at most. A longer input is no library and is not copied on.
inline constexpr std::uint64_t kLargestInput = 0xFFFFFFFFu;

// Reads a file descriptor at chosen positions through a window of read-ahead; a transfer
// that would pass the end does nothing and says so.
//
// Fed (standard input): `fd` is an empty temporary file, and the bytes come from `feed` as
// the walk asks for them, each copied into the file once, so that they can be read again
// (a digest, -p). Nothing is read beyond what the walk asks for but the rest of a piece of
// 64 KiB, and nothing is copied beyond kLargestInput: a walk that would pass it ends as if
// the input ended there, with too_large() true. Until the feed has ended, the size is not
// known (unknown_size).
class InputReader {
 public:
  static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

  // A file of a known size, of which the first `stored` bytes are in the file (the copy of
  // standard input, whose rest was counted but not kept); the walk reads only those.
  InputReader(int fd, std::uint64_t size, std::uint64_t stored);
  InputReader(int fd, std::uint64_t size) : InputReader(fd, size, size) {}
  // Standard input, copied into the temporary file `fd` as it is read.
  InputReader(int fd, std::FILE* feed);

  std::uint64_t position() const { return position_; }
  // The file's size; for a feed that has not ended, kUnknownSize.
  std::uint64_t size() const { return size_; }
  // True when no byte is left at the position (a feed is read to tell).
  bool at_end();

  bool take(std::uint8_t* bytes, std::uint64_t count);
  bool skip(std::uint64_t count);
  bool word(std::uint16_t& value);
  // Reads the bytes from `from` up to the position again, handing them to `sink` piece by
  // piece; the position stays. False with errno when the file can't be read.
  bool reread(std::uint64_t from,
              const std::function<void(const std::uint8_t*, std::size_t)>& sink);

  // A feed: reads the rest of it without keeping it, up to kLargestInput in all, and
  // settles the size. False with errno when it can't be read.
  bool drain();
  // The feed holds more than kLargestInput bytes.
  bool too_large() const { return too_large_; }
  // errno of a failed read of the file or of the feed; 0 when none failed.
  int error() const { return error_; }
  // The bytes copied from the feed so far.
  std::uint64_t copied() const { return copied_; }

 private:
  // Makes the bytes up to `end` readable when the feed has them; false on a failure.
  bool fill_to(std::uint64_t end);
  // Reads `count` bytes at `at` of the file (pread, whole or a failure).
  bool read_at(std::uint64_t at, std::uint8_t* bytes, std::size_t count);
  bool available(std::uint64_t count);

  int fd_;
  std::FILE* feed_ = nullptr;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t copied_ = 0;  // fed: the bytes in the file; else the bytes the file holds
  bool too_large_ = false;
  int error_ = 0;
  std::vector<std::uint8_t> window_;
  std::vector<std::uint8_t> piece_;  // a piece of the feed on its way, or of a reread
  std::uint64_t window_at_ = 0;      // the file position of window_'s first byte
};

}  // namespace tarv::dump
