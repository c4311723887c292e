// The host layer: what the librarian needs of the machine it runs on (byte files with
// result codes, text files, the console, the process and a memory budget), as one abstract
// interface. PosixHost implements it on Linux; tests wrap it to inject faults or capture the
// console.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// What tells files apart: names that reach one file have the same identity (see same_file).
struct FileIdentity {
  bool known = false;   // false: the name reaches neither a file nor a directory for one
  bool exists = false;  // the file exists: device and inode are its own
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // When the file does not exist: device and inode are those of its directory, and this is
  // the name in it, in upper case (the name would reach a file spelled in any case).
  std::string name;
};

// True when both identities are known and name one file.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
         a.name == b.name;
}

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
  // Writes out what is buffered and waits until the file's bytes are on the disk.
  virtual ResultCode sync() { return kOk; }
  // Completes a file made by Host::create_temp before it is closed: gives it the owner, group,
  // mode and access list it is to have under its target's name and, when it was created
  // without a name, a name of its own, which `temp_name` receives. A plain file is complete
  // already.
  virtual ResultCode complete(std::string& /*temp_name*/) { return kOk; }
  // Tells the host that the file is read and written a small record at a time at places
  // all over it (the work files): the host may then keep the file's bytes in memory and
  // write them out when the file is closed, so that a record costs no system call. A hint.
  virtual void set_random_access() {}
  // The host's descriptor the file's bytes are read and written on, for another file of the
  // host to share blocks with or compare blocks with: -1 for a file of another kind (one a
  // test wraps, an empty one), after close, and while its bytes are held in memory.
  virtual int host_descriptor() const { return -1; }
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
  // True when a hold for more bytes than are held now would read them after those held,
  // leaving the held ones where they are (the file's buffer has room after them, and the
  // file has more): a caller that looks at held bytes may then ask for more without moving.
  virtual bool holds_more() const { return false; }
  // Gives the file, from its position on, the bytes of `source` from `offset` on by sharing
  // the source's blocks instead of copying them, where the file system shares blocks
  // between the two files: at most `count` bytes, in whole blocks of the file system;
  // `shared` receives how many, and the file's position moves past them (the source's stays
  // where it is). Nothing is shared, with result 0, when the two places do not both lie on
  // block boundaries, when the range reaches beyond the source's size, and where the file
  // system refuses to share (another file system, one without shared blocks): the caller
  // then copies the bytes. After one refusal the file asks no more. A failure of the host
  // while sharing (no room, a failing disk) is the result, as it would be of a write.
  virtual ResultCode clone_from(ByteFile& /*source*/, std::uint32_t /*offset*/,
                                std::uint32_t /*count*/, std::uint32_t& shared) {
    shared = 0;
    return kOk;
  }
  // Makes a private copy of `source` as it stands now, for this file to share blocks from
  // instead of `source` itself: a file without a name beside this one that takes all the
  // source's blocks by sharing them, which this file keeps until it is closed. From then on
  // clone_from(source, ...) shares the copy's blocks, the bytes of this moment, whatever
  // another process writes to `source` meanwhile; the caller goes on reading `source`
  // itself (its pages are the ones in memory) and proves with unchanged_since_snapshot that
  // the bytes it read are the copy's before it takes a range. `read` is what the caller
  // read of the source before the copy was made, from its first byte on: the copy is kept
  // only when it begins with those very bytes (else another process wrote to them
  // meanwhile); `kept` says whether it is. Where the file system shares no blocks between
  // the files, and where the copy is not kept, `kept` is false with result 0 and this file
  // shares no blocks from then on (clone_from shares nothing): the caller copies what it
  // takes. A failure of the host while sharing (no room, a failing disk) is the result, as
  // of clone_from.
  virtual ResultCode snapshot(ByteFile& /*source*/, std::span<const std::uint8_t> /*read*/,
                              bool& kept) {
    kept = false;
    return kOk;
  }
  // Whether no write has reached the bytes [offset, offset + count) of `source` since the
  // copy that snapshot made of it: `same` is true only when the host proves it (the range
  // lies in the blocks source and copy share), so that bytes the caller read of that range
  // after the copy was made are the copy's. False where there is no copy of `source`, and
  // where the host cannot tell. A failure of the host while looking is the result.
  virtual ResultCode unchanged_since_snapshot(ByteFile& /*source*/, std::uint32_t /*offset*/,
                                              std::uint32_t /*count*/, bool& same) {
    same = false;
    return kOk;
  }
};

// A text file read character by character.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next character (0 to 255), or -1 at the end of the file, on a read error, or once a
  // job-ending signal has ended a read that waited.
  virtual int get() = 0;
  // After get() gave -1: the result code of the read that failed, kOk when the file ended
  // (or a signal ended the read). The host's words for it are those of its last failure.
  virtual ResultCode failure() const { return kOk; }
};

// Standard output and the keyboard.
class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;  // buffered
  virtual void flush() = 0;
  // One key press without echo from a terminal; -1 when there is none to wait for (the end
  // of input, or an input that is not a keyboard).
  virtual int getkey() = 0;
  // One byte of standard input, -1 at its end, on a read error or once a job-ending signal
  // has come (for a PARAMIN file read from standard input).
  virtual int get_byte() = 0;
  // The errno of the read of standard input that failed, 0 when none did.
  virtual int read_errno() const { return 0; }
  // True when standard output is a terminal: a listing then shows no control bytes.
  virtual bool is_terminal() const { return false; }
  // The result code of the first write to standard output that failed (kOk: none); nothing
  // more is written after it.
  virtual ResultCode write_failure() const { return kOk; }
  // One line of diagnostics on standard error (`line` without its newline), written at once
  // after what standard output holds so far, so that a terminal shows both in their order.
  virtual void diagnose(std::string_view /*line*/) {}
  // True when standard error is a terminal: a diagnostic then shows no control bytes.
  virtual bool error_is_terminal() const { return false; }
};

// The job's memory budget: it counts the bytes of the blocks the job takes once and keeps
// for the whole run (the memory itself comes from the C++ library), so that a block beyond
// the budget fails as a full heap would. The host sets no real limit; a test lowers `limit`
// to make the memory failures of the job reachable.
class MemoryBudget {
 public:
  static constexpr std::uint32_t kUnlimited = 0xFFFFFFFFu;
  explicit MemoryBudget(std::uint32_t limit = kUnlimited) : limit_(limit) {}
  // The size of the largest free block.
  std::uint32_t largest_free() const { return limit_ - used_; }
  // Takes a block of `size` bytes; false when it is larger than the largest free block.
  bool take(std::uint32_t size) {
    if (size > largest_free()) return false;
    used_ += size;
    return true;
  }
  void set_limit(std::uint32_t limit) { limit_ = limit < used_ ? used_ : limit; }

 private:
  std::uint32_t limit_;
  std::uint32_t used_ = 0;
};

// What the process was started with.
struct Process {
  std::vector<std::string> args;  // command-line arguments, without the program name
  std::vector<std::string> env;   // NAME=value entries in stored order
};

// What stands under a name: oversized is a regular file larger than 32-bit positions reach;
// looping is a symbolic link whose links lead on further than the host follows (or in a
// circle), so that nothing can be opened under it.
enum class FileKind : std::uint8_t { missing, regular, directory, other, oversized, looping };

// A directory that refused a file to be made in it: the host's error number (0: none) and
// the directory's path as the host writes it.
struct DirectoryFailure {
  int error = 0;
  std::string path;
};

// The library that a lock of the host holds: the descriptor it was opened and is read on,
// the directory its name ends in once its links are followed, its name there, that
// directory's host path, and the host path of the name as it was given.
struct HeldLibrary {
  int fd = -1;
  int dirfd = -1;
  std::string dir_path;
  std::string base;
  std::string named;
};

// A lock that is held for as long as the object lives.
class HostLock {
 public:
  virtual ~HostLock() = default;
  // The library the lock holds, for the host that made the lock: none for a lock of another
  // kind.
  virtual const HeldLibrary* held_library() const { return nullptr; }
};

// Not an I/O error: the answer of Host::lock_file for a symbolic link that the host does not
// follow to replace what it leads to. It never reaches a report: the job refuses the
// library with a message of its own.
inline constexpr ResultCode kLinkRefused = 1000;
// Not an I/O error either: the answer of Host::lock_file while another process holds the
// lock and the wait, if any, is over. A file that may not be opened at all answers with its
// own code (5 for access denied), so that the job waits only for a lock that another job
// holds.
inline constexpr ResultCode kLockHeld = 1001;

// Who holds the lock that Host::lock_file found held, as far as the host tells.
struct LockHolder {
  long pid = 0;         // the process; 0 when the host does not tell
  std::string user;     // its user's name (the number where it has none); empty: not told
  bool reader = false;  // a read lock, which no job takes: a program that reads the file
};

// Why NewFilePlace::move_in refused to move the new file in (its result is then 5, access
// denied): none; the file's own name held another file (another program put one there);
// the target no longer held the file the new one was made from (another program renamed a
// file over it, or removed it).
enum class MoveRefusal : std::uint8_t { none, temp_changed, target_changed };

// Where a file made by Host::create_temp goes once it is complete: the directory of its
// target, held from the creation on, and the target's name in it. Moves and removals go
// through that directory itself, never through its path again.
class NewFilePlace {
 public:
  virtual ~NewFilePlace() = default;
  // False once the target's name no longer holds the file the new one is made from
  // (create_temp's `source`): another program renamed a file over it, or removed it. True
  // without a source.
  virtual bool unchanged() = 0;
  // Moves the complete file `temp_name` (as create_temp or ByteFile::complete gave it) over
  // the target, in one step, once its name is seen to hold the very file that create_temp
  // made. A new file made from a source takes the target's place only while the target holds
  // that source, and the source leaves the directory. A refusal (see refusal()) leaves the
  // target as it was and the new file under a name of its own, which `temp_name` receives.
  virtual ResultCode move_in(std::string& temp_name) = 0;
  // Why the last move_in refused; none when it moved the file or failed otherwise.
  virtual MoveRefusal refusal() const { return MoveRefusal::none; }
  // Makes the move last: waits until the directory's entries are on the disk.
  virtual ResultCode sync_directory() = 0;
  // Removes the file `temp_name` from the directory.
  virtual ResultCode remove_temp(std::string_view temp_name) = 0;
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
  // Opens an existing file for reading only. A device or pipe opens without waiting for
  // another process to open its other end.
  virtual ResultCode open_read(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // What stands under the name, links followed (a name that cannot be looked up is missing).
  virtual FileKind file_kind(std::string_view name) = 0;
  // True when nothing at all stands under the name: its directory exists and holds no entry
  // of that name in any letter case, not even a symbolic link that leads nowhere. False
  // when something does, or when it can't be told (a directory missing or not searchable,
  // a name too long): a host that can't tell says false.
  virtual bool absent(std::string_view /*name*/) { return false; }
  // Opens a text file for reading; the empty name is standard input.
  virtual ResultCode open_text(std::string_view name, std::unique_ptr<TextSource>& file) = 0;
  virtual ResultCode remove(std::string_view name) = 0;
  // Moves `from` over `to`, replacing `to` in one step.
  virtual ResultCode rename(std::string_view from, std::string_view to) = 0;
  // The full path of a name: from the root, "." and ".." resolved, in upper case, with "\"
  // between directories.
  virtual std::string full_path(std::string_view name) = 0;
  virtual Console& console() = 0;
  // The identity of the file a name reaches, or of the file it would create. A host without
  // device and inode numbers tells files apart by their full paths.
  virtual FileIdentity identify(std::string_view name) = 0;

  // Creates the file that is to replace `beside` once it is complete, in the directory of
  // `beside`, readable and writable by its owner only, and the place it is to take there.
  // Where the file system allows, the file has no name until ByteFile::complete gives it
  // one, so that a job killed before leaves nothing; `temp_name` is then empty. Otherwise its
  // name begins with "." and holds the base name of `beside` and a random part, and
  // `temp_name` receives it, written like `beside`, for the place's later move or removal.
  // `source`, the lock that lock_file gave, tells that the new file is made from the file it
  // holds: its owner, group, mode and access list are taken from that file, and when
  // `beside` is the very name it was locked under, the new file goes where that name's links
  // lead.
  virtual ResultCode create_temp(std::string_view beside, const HostLock* source,
                                 std::string& temp_name, std::unique_ptr<ByteFile>& file,
                                 std::unique_ptr<NewFilePlace>& place) = 0;
  // Creates the file, replacing whatever stands under the name: an existing file or symbolic
  // link is removed first, so that nothing is written through a link; readable by its owner
  // only.
  virtual ResultCode create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // Creates a file that has no name, in the directory of `name`, readable and writable by
  // its owner only (the work files): nothing else can reach it, and it is gone once it is
  // closed or the process ends, however it ends. The base name of `name` is only what the
  // job calls the file; nothing under it is looked at or changed.
  virtual ResultCode create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) = 0;
  // Why the last create_temp or create_unnamed failed, when it was its directory that refused
  // (one the user may not write, say): the host's error number and the directory's path on
  // the host. Error 0 when that call did not fail, or failed for another reason.
  virtual DirectoryFailure directory_failure() const { return {}; }
  // The host's own words for a failure with result code `code`, for a diagnostic on standard
  // error: those of the host's last failure when it gave that code ("Read-only file system"),
  // else those that stand for the code ("Permission denied"); see host_words.
  virtual std::string failure_words(ResultCode code) const = 0;
  // Opens the existing file `name`, which the job is to replace, for reading and takes an
  // exclusive lock on it: `file` reads the very file that `lock` holds, and the lock lasts as
  // long as `lock` lives, whether `file` is closed or not. Only jobs that could replace the
  // file take part in the lock: a program that may only read the file cannot hold it.
  // While another process holds it, the call waits up to `wait_seconds` (none: for ever; 0:
  // not at all) and then fails with kLockHeld, lock_holder telling who holds it. Once held,
  // the lock is on the file that stands under the name (one replaced meanwhile is opened and
  // locked anew). Symbolic links on the way are followed only where the host would follow
  // them for a shared directory's own rule; where it would not, kLinkRefused.
  virtual ResultCode lock_file(std::string_view name, std::optional<unsigned> wait_seconds,
                               std::unique_ptr<HostLock>& lock,
                               std::unique_ptr<ByteFile>& file) = 0;
  // True when the name leads through a symbolic link that lock_file would refuse
  // (kLinkRefused), found without following any link: the host's own rule for shared
  // directories, where it is switched on, refuses to open the name at all, and the job must
  // still tell such a link from a file it may not read.
  virtual bool link_refused(std::string_view /*name*/) { return false; }
  // The holder of the lock that the last lock_file answered kLockHeld for.
  virtual LockHolder lock_holder() const { return {}; }
};

}  // namespace tarv::platform
