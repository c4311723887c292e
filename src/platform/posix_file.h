// A byte file on a POSIX descriptor with 32-bit positions and one buffer for both
// directions, so that the two-byte words of descriptors and counts cost no system call each,
// and a library is read in large blocks whose bytes a copy can take from the buffer itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_errors.h"
#include "platform/unique_fd.h"

namespace tarv::platform {

// The buffer's rules:
// 1. While reading, the buffer holds the file's bytes [start, start + length) as they were
//    read; a read or a seek inside that range uses them without asking the host again.
// 2. While writing, the buffer holds bytes gathered for [start, start + length) that the file
//    does not have yet; writes that start inside or right after that range join it. They are
//    written out before a read, a seek outside the range, a stamp query, a write that
//    does not join, and close; a failure to write them out is the result of that call.
// 3. A gather ends at the next multiple of kGatherSize after its start, so that a run of
//    writes reaches the file in blocks that end at multiples of kGatherSize. A write that
//    reaches the gather's end goes out at once in one call together with the bytes gathered
//    before it, straight from the caller's memory up to the last multiple of kGatherSize it
//    reaches; only its rest is gathered (from that multiple on). The first fill of a file
//    reads kFirstFill bytes (more when a hold asks for more), so that a job that needs only
//    the first module reads and touches little; a hold that asks for more than that fill
//    gave reads on after it (holds_more), the bytes held staying where they are. Every later
//    fill reads the whole buffer: a library read from end to end costs a system call per
//    kBufferSize bytes.
// 4. Positions and the size stay below 4 GiB: a write that would carry the file beyond
//    kSizeLimit moves what fits and reports 101 "Disk full".
// 5. The size is the size at opening, raised by every write that goes past it; a size query
//    adds the gathered bytes and asks the host nothing.
// 6. A file used for random access keeps all its bytes in memory while it stays below
//    kImageLimit: reads and writes are copies, and the bytes changed go out in one write at
//    close (a failure then, e.g. no room, is the result of close). A file that grows beyond
//    the limit writes out what changed and goes on with the buffer of rules 1 to 3.
// 7. hold fills the buffer as a read would (from the image under rule 6) and hands out where
//    the bytes lie instead of copying them.
// 8. Bytes shared from another file (clone_from) reach the file at once, after what is
//    gathered has been written out; bytes held for reading are dropped, as the shared ones may
//    lie among them. Once the file system has refused to share, the file does not ask again.
// 9. A file that reserves ahead (reserve_ahead) and has reached kReserveFirst bytes has the
//    blocks its next writes will reach allocated before they go out, past its end without
//    changing its size, as many as it holds, up to kReserveStep at a time; what the file did
//    not use goes back at sync. A reservation the host refuses (no room, a quota, a file
//    system without them) ends the reserving, never a write: what it took goes back at
//    once, and the writes take their blocks as they come.
// The buffer's memory is taken untouched: a file only written, or shorter than the buffer,
// costs the process only the pages it uses.
// A file dropped while open writes out and closes quietly; owners close their files to hear
// about failures.
class PosixFile : public ByteFile {
 public:
  static constexpr std::uint32_t kBufferSize = 256 * 1024;
  static constexpr std::uint32_t kGatherSize = 64 * 1024;
  static constexpr std::uint32_t kFirstFill = 16 * 1024;    // rule 3
  static constexpr std::uint64_t kSizeLimit = 0xFFFFFFFFu;  // largest size, largest position
  static constexpr std::uint64_t kImageLimit = 8u << 20;    // largest file kept in memory
  static constexpr std::uint64_t kReserveFirst = 1u << 20;  // rule 9
  static constexpr std::uint64_t kReserveStep = 16u << 20;

  // `size` is the file's size when it was opened; the file keeps it up to date with its own
  // writes, so that a size query costs no system call (no other process is expected to
  // change a file while a job has it open). Its failures are noted in `failures`, those of
  // the host that opened it, which outlives the file.
  PosixFile(int descriptor, std::uint64_t size, HostFailures& failures);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override;
  ResultCode write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override;
  ResultCode seek(std::uint32_t position) override;
  ResultCode tell(std::uint32_t& position) override;
  ResultCode size(std::uint32_t& size) override;
  ResultCode stamp(FileStamp& stamp) override;
  ResultCode close() override;
  // Writes out what is buffered or changed in memory, gives back the blocks reserved past
  // the end (rule 9), then fdatasync(2).
  ResultCode sync() override;
  void set_random_access() override;
  ResultCode hold(std::uint32_t count, bool take, const std::uint8_t*& bytes,
                  std::uint32_t& held) override;
  bool holds_more() const override;

  // FICLONERANGE (see ByteFile::clone_from) when `source` is a PosixFile too. The blocks are
  // the source's st_blksize. A refusal is EOPNOTSUPP, EXDEV, EINVAL, ETXTBSY or ENOTTY; the
  // file remembers it (rule 8).
  ResultCode clone_from(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                        std::uint32_t& shared) override;
  // A plain file knows no directory to make the copy in: it makes none and shares no more
  // (see PosixHost's new files for one that does).
  ResultCode snapshot(ByteFile& source, std::span<const std::uint8_t> read, bool& kept) override;
  // From now on the file shares no blocks (rule 8), as after a refusal.
  void refuse_sharing() { clone_refused_ = true; }
  // From now on the file reserves the blocks of its writes ahead of them (rule 9).
  void reserve_ahead() { reserving_ = true; }

  // The open descriptor, -1 after close.
  int descriptor() const { return fd_.get(); }
  // The descriptor while the file's bytes are on it, not held in memory (set_random_access).
  int host_descriptor() const override { return imaged_ ? -1 : fd_.get(); }

 private:
  enum class Mode { idle, reading, writing };

  // The file position where the gather that starts at start_ ends: the next multiple of
  // kGatherSize after start_.
  std::uint64_t gather_end() const;
  bool joins() const;
  ResultCode write_out();
  // Fills the buffer from the position on (rule 1); the first fill reads kFirstFill bytes, or
  // enough for `wanted` from the position (rule 3).
  ResultCode fill(std::uint32_t wanted = 0);
  // Reads on after the bytes held, up to the buffer's end (rule 3).
  ResultCode fill_on();
  ResultCode gather(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved);
  ResultCode read_image(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved);
  ResultCode write_image(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved);
  ResultCode spill();
  // Rule 9: blocks reserved up to at least `end` while the file reserves.
  void reserve(std::uint64_t end);
  ResultCode give_back_reserved();

  HostFailures& failures_;
  UniqueFd fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  Mode mode_ = Mode::idle;
  std::uint64_t start_ = 0;   // file position of buffer_[0]
  std::uint32_t length_ = 0;  // bytes held in buffer_
  bool filled_ = false;       // the first fill has been made (rule 3)
  std::uint64_t position_ = 0;
  // Random access (rule 6): the whole file in memory, with the range not yet written out.
  bool imaged_ = false;
  std::vector<std::uint8_t> image_;
  std::uint64_t dirty_from_ = 0;
  std::uint64_t dirty_to_ = 0;
  std::uint64_t size_ = 0;      // the file's size, counting the bytes written out so far
  bool clone_refused_ = false;  // rule 8
  // Rule 9: whether the file reserves, how far the blocks are reserved, and whether blocks
  // past the end may be held (a refused reservation can leave some).
  bool reserving_ = false;
  std::uint64_t reserved_ = 0;
  bool reserved_past_end_ = false;
};

// True for the answers of a file system that does not share blocks between two files (none
// at all, another file system, ranges it does not take, a file it may not change that way):
// EOPNOTSUPP, EXDEV, EINVAL, ETXTBSY, ENOTTY.
bool refuses_sharing(int error);

// True when the file system of `fd` writes a new file faster into blocks reserved ahead of
// the writes (rule 9) than into blocks it allocates as they come: ext4, whose delayed
// allocation costs more for each page written than a write into reserved blocks. XFS and
// tmpfs write into reserved blocks more slowly, btrfs no faster.
bool reserving_helps(int fd);

// Opens `path` with the open(2) `flags` (O_CLOEXEC is added; new files get `mode` less the
// umask) and makes a byte file of it. A directory, or a file larger than 32-bit positions
// reach, is refused. O_NONBLOCK serves the open only: the file is read and written with
// waiting. Returns 0 or the errno value of the failure. The file notes its own failures in
// `failures`.
int open_posix_file(HostFailures& failures, const std::string& path, int flags,
                    std::unique_ptr<ByteFile>& file, mode_t mode = 0666);
// The same for a descriptor that is open already; it is closed when refused.
int make_posix_file(HostFailures& failures, int fd, std::unique_ptr<ByteFile>& file);

}  // namespace tarv::platform
