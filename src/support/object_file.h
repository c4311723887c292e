// Object file access: the byte files through which object files and both libraries are read
// and written, the table of open object files, word and name-block transfers in the object
// format's byte order (high byte first), and the I/O error report that ends the job when a
// file operation fails.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/module_layout.h"
#include "support/runtime.h"
#include "support/slot_table.h"

namespace tarv::support {

class ObjectAccess;
class NewLibrary;

// What the diagnostics of the short reads and writes say about their file.
inline constexpr std::string_view kEndsInsideModule = "the file ends inside a module";
inline constexpr std::string_view kWriteCutShort = "a write was cut short";

// A name field of a module (or of an external) as it stands in the file.
using NameBlock = std::array<char, kNameFieldSize>;

// A byte file of the object format. It keeps the name it was opened under (the report
// prints it) and the result code of its last operation, which fileiocheck takes. Every
// operation's result is to be taken (fileiocheck, take_result) before the file's next
// operation, so that no failure goes by unreported: a debug build asserts it. The object
// belongs to its caller and must not outlive its ObjectAccess; while open it stands in that
// access's table of open files, and it takes itself out of the table when destroyed.
class ObjectFile {
 public:
  explicit ObjectFile(ObjectAccess& access) : access_(&access) {}
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  ~ObjectFile();

  ObjectAccess& access() { return *access_; }
  const std::string& name() const { return name_; }
  bool is_open() const { return handle_ != nullptr; }
  // The result code of the last operation; taking it clears it.
  platform::ResultCode take_result() {
    platform::ResultCode code = result_;
    result_ = platform::kOk;
    taken_ = true;
    return code;
  }

  // Operations that leave their result code for the next check.
  std::uint32_t position();
  std::uint32_t size();
  void seek(std::uint32_t position);
  bool eof();  // position at or beyond the size
  std::uint32_t read(std::uint8_t* buffer, std::uint32_t count);
  std::uint32_t write(const std::uint8_t* buffer, std::uint32_t count);
  // The bytes from the position on as the file's buffer holds them (ByteFile::hold): their
  // number, with `bytes` pointing at them; with `take` and `count` of them held, the
  // position moves past those `count`. 0 when the file holds nothing.
  std::uint32_t hold(std::uint32_t count, bool take, const std::uint8_t*& bytes);
  // Whether a hold for more would read on after the bytes held, leaving them where they are
  // (ByteFile::holds_more).
  bool holds_more() const { return handle_ && handle_->holds_more(); }
  // Takes up to `count` bytes of `source` from `offset` on by sharing its blocks
  // (ByteFile::clone_from): the number shared, 0 where nothing can be.
  std::uint32_t clone_from(ObjectFile& source, std::uint32_t offset, std::uint32_t count);
  // Has `target` make a private copy of this file as it stands, to share blocks from
  // (ByteFile::snapshot), so that what another process writes to the file meanwhile does
  // not reach what `target` takes; the file itself goes on being read. The bytes read so
  // far from the file's first byte on lie in the file's buffer still (the file stands at its
  // first byte, read through hold, `count` of them handed over): the copy is kept only when
  // it holds the same bytes there. True when it is kept; else nothing is to be shared. The
  // result code is the target's.
  bool snapshot_for(ObjectFile& target, std::uint32_t count);
  // Whether no write has reached the bytes [offset, offset + count) of `source` since
  // `source`.snapshot_for(*this) made the copy (ByteFile::unchanged_since_snapshot): true
  // only where the host proves it.
  bool unchanged_since_snapshot(ObjectFile& source, std::uint32_t offset, std::uint32_t count);
  platform::FileStamp stamp();
  void sync();
  void complete(std::string& temp_name);

  // Used by ObjectAccess.
  void attach(std::string name, std::unique_ptr<platform::ByteFile> handle);
  void set_name(std::string name) { name_ = std::move(name); }
  // Sets the result code to be taken next, in place of the last operation's (or as the
  // result of an open or close).
  void set_result(platform::ResultCode code) {
    result_ = code;
    taken_ = false;
  }
  platform::ResultCode close_handle();

 private:
  friend class ObjectAccess;  // opens and closes through finish

  // The result code of an operation, to be taken: the last one's was. Returns it.
  platform::ResultCode finish(platform::ResultCode code) {
    assert(taken_ && "an object file's last result is taken before its next operation");
    taken_ = false;
    result_ = code;
    return code;
  }

  ObjectAccess* access_;
  std::string name_;
  std::unique_ptr<platform::ByteFile> handle_;
  platform::ResultCode result_ = platform::kOk;
  bool taken_ = true;  // the result code was taken since the last operation
};

inline constexpr int kObjSlotCount = 8;

class ObjectAccess {
 public:
  explicit ObjectAccess(Runtime& rt) : rt_(rt) {}

  Runtime& runtime() { return rt_; }

  // True when `name` stands for an existing file: one that opens for reading, a regular
  // file that may not be read (lastiocode then gives 5, and opening it reports that), or a
  // symbolic link whose links lead on further than the host follows (lastiocode 3). A
  // directory or a file too large to open is not one.
  bool fileexists(std::string_view name);
  void openobj(ObjectFile& file, std::string_view name, bool create);
  // Opens an existing file for reading only (the old library, object files).
  void open_input(ObjectFile& file, std::string_view name);
  // As open_input, for a file the host opened already with the result `code` (the library
  // that an update in place holds from request building on).
  void take_opened(ObjectFile& file, std::string_view name, platform::ResultCode code,
                   std::unique_ptr<platform::ByteFile> handle);
  void closeobj(ObjectFile& file);
  // A plain close that reports nothing (used by the exit routines).
  void close_quietly(ObjectFile& file);

  void readint(ObjectFile& file, std::uint16_t& word);
  void writeint(ObjectFile& file, std::uint16_t word);
  void readname(ObjectFile& file, NameBlock& block);
  void writename(ObjectFile& file, const NameBlock& block);

  // Takes the file's last result code; on a failure prints the I/O error report and ends
  // the job with the code.
  void fileiocheck(ObjectFile& file) {
    platform::ResultCode code = file.take_result();
    lastiocode_ = code;
    if (code != platform::kOk) [[unlikely]]
      io_report(file, code);
    rt_.checkpoint();
  }

  // Ends the job with the I/O error report of `file` and `code`, as fileiocheck does, for a
  // failure that the job found rather than the host: its line on standard error says
  // `words` instead of the host's.
  [[noreturn]] void fail(ObjectFile& file, platform::ResultCode code, std::string_view words);

  // 1 to 8: the slot holding `file` (nullptr: the first free slot); 0 when there is none.
  int findobjslot(const ObjectFile* file) const { return objslots_.find(file); }
  ObjectFile* obj_slot(int number) const { return objslots_.at(number); }
  std::uint16_t lastiocode() const { return lastiocode_; }

 private:
  friend class ObjectFile;
  friend class NewLibrary;  // creates its file through free_slot and enter

  // Takes `file` out of the table of open files (a closed or destroyed file).
  void forget(const ObjectFile& file);
  // The I/O error report for `file` and the end of the job with `code`.
  [[noreturn]] void io_report(ObjectFile& file, platform::ResultCode code,
                              std::string_view words = {});
  // The slot that `file` is to be opened in: its own when it has one, else the first free
  // one. A full table is run-time error 201, raised before anything is opened.
  int free_slot(const ObjectFile& file);
  // Gives `file` its name and handle (when `code` is 0), checks `code` and enters the file
  // in `slot` of the table of open files.
  void enter(ObjectFile& file, int slot, std::string name, platform::ResultCode code,
             std::unique_ptr<platform::ByteFile> handle);

  Runtime& rt_;
  SlotTable<ObjectFile, kObjSlotCount> objslots_;
  std::uint16_t lastiocode_ = 0;
};

}  // namespace tarv::support
