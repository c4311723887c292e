// The host layer: what the librarian needs of the machine it runs on (byte files with
// result codes, text files, the console, the process and a heap), as one abstract interface.
// PosixHost implements it on Linux; tests wrap it to inject faults or capture the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::platform {

// Result code of one host operation: 0 for success, otherwise a code of the I/O error
// message table (2 file not found, 3 path not found, 4 too many open files, 5 access denied,
// 6 invalid handle, 100 read past end, 101 disk full, 103 file not open, ...).
using ResultCode = std::uint16_t;

inline constexpr ResultCode kOk = 0;
inline constexpr ResultCode kFileNotFound = 2;
inline constexpr ResultCode kPathNotFound = 3;
inline constexpr ResultCode kTooManyOpenFiles = 4;
inline constexpr ResultCode kAccessDenied = 5;
inline constexpr ResultCode kInvalidHandle = 6;
inline constexpr ResultCode kReadPastEnd = 100;
inline constexpr ResultCode kDiskFull = 101;
inline constexpr ResultCode kFileNotOpen = 103;
// A failing device: the disk could not be read or written at all. DOS run-time libraries
// called this code a hardware failure; the message table has no text for it, so the report
// shows the number alone and it cannot be mistaken for a code that has a text.
inline constexpr ResultCode kDeviceFailure = 162;

// Last-modification date and time of a file, in local time.
struct FileStamp {
  int year = 0;  // in full, e.g. 1990
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// An open random-access byte file with 32-bit positions. Every call returns its result code;
// block transfers also report the bytes actually moved (a short transfer is not an error
// of its own: the caller compares the counts).
class ByteFile {
 public:
  virtual ~ByteFile() = default;
  virtual ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) = 0;
  virtual ResultCode write(const std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t& moved) = 0;
  virtual ResultCode seek(std::uint32_t position) = 0;
  virtual ResultCode tell(std::uint32_t& position) = 0;
  virtual ResultCode size(std::uint32_t& size) = 0;
  virtual ResultCode stamp(FileStamp& stamp) = 0;
  // Writes out what is buffered and gives the handle back; the file is closed afterwards
  // whatever the result.
  virtual ResultCode close() = 0;
  // Tells the host that the file is read and written a small record at a time at places
  // all over it (the work files): the host may then keep the file's bytes in memory and
  // write them out when the file is closed, so that a record costs no system call. A hint.
  virtual void setrandomaccess() {}
  // Points `bytes` at the file's bytes from the position on as the file's own buffer holds
  // them, reading ahead when it holds fewer than `count` of them; `held` is how many there
  // are, at least `count` unless the file ends sooner (or `count` is more than the buffer
  // holds). With `take`, and `held` at least `count`, the position moves past `count`
  // bytes, as a read of them would. The bytes stay valid until the next call on the file.
  // A file without a buffer holds nothing (`held` 0): its callers read instead.
  virtual ResultCode hold(std::uint32_t /*count*/, bool /*take*/, const std::uint8_t*& bytes,
                          std::uint32_t& held) {
    bytes = nullptr;
    held = 0;
    return kOk;
  }
};

// A text file read character by character.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next character (0 to 255), or -1 at the end of the file or on a read error.
  virtual int get() = 0;
};

// Standard output and the keyboard.
class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;  // buffered
  virtual void flush() = 0;
  // One key press without echo; -1 at the end of input (then nothing is waited for).
  virtual int getkey() = 0;
  // One byte of standard input, -1 at its end (for a PARAMIN file read from standard input).
  virtual int getbyte() = 0;
};

// Memory of the job: blocks taken once and kept for the whole run. The host has no real
// limit; a test lowers `limit` to make the memory failures of the job reachable.
class Heap {
 public:
  static constexpr std::uint32_t kUnlimited = 0xFFFFFFFFu;
  explicit Heap(std::uint32_t limit = kUnlimited) : limit_(limit) {}
  // The size of the largest free block.
  std::uint32_t largestfree() const { return limit_ - used_; }
  // Takes a block of `size` bytes; false when it is larger than the largest free block.
  bool take(std::uint32_t size) {
    if (size > largestfree()) return false;
    used_ += size;
    return true;
  }
  void setlimit(std::uint32_t limit) { limit_ = limit < used_ ? used_ : limit; }

 private:
  std::uint32_t limit_;
  std::uint32_t used_ = 0;
};

// What the process was started with.
struct Process {
  std::vector<std::string> args;  // command-line arguments, without the program name
  std::vector<std::string> env;   // NAME=value entries in stored order
};

// A lock that is held for as long as the object lives.
class HostLock {
 public:
  virtual ~HostLock() = default;
};

// The file system and the console of the machine. File names are written as DOS users
// write them ("\" or "/" between directories); see PosixHost for how they reach the host.
class Host {
 public:
  virtual ~Host() = default;
  // Creates the file, or empties it when it exists; opened for reading and writing.
  virtual ResultCode create(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // Opens an existing file for reading and writing.
  virtual ResultCode open(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // Opens a text file for reading; the empty name is standard input.
  virtual ResultCode opentext(std::string_view name, std::unique_ptr<TextSource>& file) = 0;
  virtual ResultCode remove(std::string_view name) = 0;
  // Moves `from` over `to`, replacing `to` in one step.
  virtual ResultCode rename(std::string_view from, std::string_view to) = 0;
  // The full path of a name: from the root, "." and ".." resolved, in upper case, with "\"
  // between directories.
  virtual std::string fullpath(std::string_view name) = 0;
  virtual Console& console() = 0;

  // Creates a new file that did not exist before, in the directory of `beside`, under a name
  // that begins with "." and holds the base name of `beside` and a random part. `tempname`
  // receives that file's name, written like `beside`, for a later rename or remove. Used to
  // write a file beside its target and rename it into place when it is complete.
  virtual ResultCode createtemp(std::string_view beside, std::string& tempname,
                                std::unique_ptr<ByteFile>& file) = 0;
  // Creates the file, replacing whatever stands under the name: an existing file or symbolic
  // link is removed first, so that nothing is written through a link. Used for work files in
  // directories that others share.
  virtual ResultCode createfresh(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // Takes an exclusive advisory lock on the directory `dir` (written like a work directory:
  // empty for the current one, a trailing "\" allowed). Without `wait` it fails with 5 while
  // another process holds the lock; with `wait` it waits for it. A host that has nothing to
  // share its directories with takes no lock and succeeds.
  virtual ResultCode lockdirectory(std::string_view /*dir*/, bool /*wait*/,
                                   std::unique_ptr<HostLock>& lock) {
    lock.reset();
    return kOk;
  }
};

}  // namespace tarv::platform
