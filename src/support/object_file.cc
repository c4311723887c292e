// Object file access and the I/O error report.
#include "support/object_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "support/coding.h"
#include "support/io_messages.h"

namespace tarv::support {

using platform::kFileNotOpen;
using platform::kOk;
using platform::ResultCode;

// ---- ObjectFile ----

ObjectFile::~ObjectFile() { access_->forget(*this); }

// The result code is left alone here: enter calls this only for code 0 and then records that code
// through finish.
void ObjectFile::attach(std::string name, std::unique_ptr<platform::ByteFile> handle) {
  name_ = std::move(name);
  handle_ = std::move(handle);
}

// Returns the close's code instead of recording it, so closeobj can report it while close_quietly
// and the error report drop it. The handle goes even when the close fails, so a second call gives
// kFileNotOpen.
ResultCode ObjectFile::close_handle() {
  if (!handle_) return kFileNotOpen;
  ResultCode code = handle_->close();
  handle_.reset();
  return code;
}

std::uint32_t ObjectFile::position() {
  std::uint32_t pos = 0;
  // Without a handle the position stays 0 and kFileNotOpen waits for the next check, so 0 means
  // the file's start only once that check has passed.
  finish(handle_ ? handle_->tell(pos) : kFileNotOpen);
  return pos;
}

std::uint32_t ObjectFile::size() {
  std::uint32_t bytes = 0;
  finish(handle_ ? handle_->size(bytes) : kFileNotOpen);
  return bytes;
}

void ObjectFile::seek(std::uint32_t pos) { finish(handle_ ? handle_->seek(pos) : kFileNotOpen); }

bool ObjectFile::eof() {
  if (!handle_) {
    finish(kFileNotOpen);
    return true;
  }
  std::uint32_t pos = 0;
  std::uint32_t bytes = 0;
  finish(handle_->tell(pos));
  // Stored directly, since finish would assert that the result of tell was taken first. A failure
  // of tell is kept and size is not asked.
  if (result_ == kOk) result_ = handle_->size(bytes);
  // With 80 bytes, position 79 gives false and 80 gives true; an empty file is at its end at
  // position 0.
  return pos >= bytes;
}

std::uint32_t ObjectFile::read(std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t moved = 0;
  // A read that moves fewer bytes is no failure by itself: callers such as readint compare the
  // number returned with the one asked for.
  finish(handle_ ? handle_->read(buffer, count, moved) : kFileNotOpen);
  return moved;
}

std::uint32_t ObjectFile::write(const std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t moved = 0;
  finish(handle_ ? handle_->write(buffer, count, moved) : kFileNotOpen);
  return moved;
}

std::uint32_t ObjectFile::hold(std::uint32_t count, bool take, const std::uint8_t*& bytes) {
  std::uint32_t held = 0;
  bytes = nullptr;
  finish(handle_ ? handle_->hold(count, take, bytes, held) : kFileNotOpen);
  return held;
}

std::uint32_t ObjectFile::clone_from(ObjectFile& source, std::uint32_t offset,
                                     std::uint32_t count) {
  std::uint32_t shared = 0;
  // Both files must be open. The code lands on this file, the one that takes the blocks, even when
  // it is the source that is closed.
  if (!handle_ || !source.handle_) {
    finish(kFileNotOpen);
    return 0;
  }
  finish(handle_->clone_from(*source.handle_, offset, count, shared));
  return shared;
}

bool ObjectFile::snapshot_for(ObjectFile& target, std::uint32_t count) {
  if (!handle_ || !target.handle_) {
    target.finish(kFileNotOpen);
    return false;
  }
  // The bytes read, as the buffer holds them: from the first byte on, all of them (the walk
  // may look at those beyond the count later), the position kept.
  std::uint32_t at = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint32_t held = 0;
  // Only the first call goes through finish, as nothing takes the result between these steps. A
  // failure of tell, seek or hold stays in this file's own result code; the target gets one only
  // when the snapshot is tried.
  if (finish(handle_->tell(at)) != kOk || (result_ = handle_->seek(0)) != kOk) return false;
  result_ = handle_->hold(count, /*take=*/false, bytes, held);
  const bool kept = result_ == kOk && bytes != nullptr && held > 0;
  const std::vector<std::uint8_t> read =
      kept ? std::vector<std::uint8_t>(bytes, bytes + held) : std::vector<std::uint8_t>();
  // The seek back runs even after a failed hold, but its code counts only when the hold succeeded,
  // so the first failure is the one kept.
  if (ResultCode code = handle_->seek(at); result_ == kOk) result_ = code;
  if (!kept || result_ != kOk) return false;  // a copy that cannot be compared is not made
  bool copied = false;
  target.finish(target.handle_->snapshot(*handle_, read, copied));
  // Code 0 with `copied` still false is not an error: there is just no copy to share from.
  return target.result_ == kOk && copied;
}

bool ObjectFile::unchanged_since_snapshot(ObjectFile& source, std::uint32_t offset,
                                          std::uint32_t count) {
  if (!handle_ || !source.handle_) {
    finish(kFileNotOpen);
    return false;
  }
  bool same = false;
  finish(handle_->unchanged_since_snapshot(*source.handle_, offset, count, same));
  // False with code 0 means only that nothing was proved, so the caller must treat the bytes as
  // possibly changed.
  return result_ == kOk && same;
}

platform::FileStamp ObjectFile::stamp() {
  platform::FileStamp when;
  finish(handle_ ? handle_->stamp(when) : kFileNotOpen);
  return when;
}

void ObjectFile::sync() { finish(handle_ ? handle_->sync() : kFileNotOpen); }

void ObjectFile::complete(std::string& temp_name) {
  finish(handle_ ? handle_->complete(temp_name) : kFileNotOpen);
}

// ---- ObjectAccess ----

bool ObjectAccess::fileexists(std::string_view name) {
  std::unique_ptr<platform::ByteFile> handle;
  const std::string opened(name);
  ResultCode code = rt_.host().open_read(opened, handle);
  // Kept even when the answer is true, so a caller can tell a readable file (0) from one that
  // exists but will not open. Nothing is reported here, and the file never enters the table.
  lastiocode_ = code;
  if (code == kOk) {
    handle->close();
    return true;
  }
  // A file that may not be read is there; so is a link that the host refuses to follow in a
  // shared directory, whose target it will not even look at, and a name whose links lead on
  // further than the host follows.
  const platform::FileKind kind = rt_.host().file_kind(opened);
  // Access denied alone is not enough: a directory refused with that code gives false unless the
  // host refused it as a link.
  return (code == platform::kAccessDenied &&
          (kind == platform::FileKind::regular || rt_.host().link_refused(opened))) ||
         (code == platform::kPathNotFound && kind == platform::FileKind::looping);
}

void ObjectAccess::openobj(ObjectFile& file, std::string_view name, bool create) {
  // Found before the host call, so with a full table the job ends before create has touched the
  // disk.
  const int slot = free_slot(file);
  std::string opened(name);
  std::unique_ptr<platform::ByteFile> handle;
  ResultCode code = create ? rt_.host().create(opened, handle) : rt_.host().open(opened, handle);
  enter(file, slot, std::move(opened), code, std::move(handle));
}

void ObjectAccess::open_input(ObjectFile& file, std::string_view name) {
  const int slot = free_slot(file);
  std::string opened(name);
  std::unique_ptr<platform::ByteFile> handle;
  ResultCode code = rt_.host().open_read(opened, handle);
  enter(file, slot, std::move(opened), code, std::move(handle));
}

void ObjectAccess::take_opened(ObjectFile& file, std::string_view name, ResultCode code,
                               std::unique_ptr<platform::ByteFile> handle) {
  const int slot = free_slot(file);
  // Code 0 without a handle would put a file that is not open into the table, so it becomes a
  // failure that enter reports.
  if (code == kOk && !handle) code = kFileNotOpen;
  enter(file, slot, std::string(name), code, std::move(handle));
}

int ObjectAccess::free_slot(const ObjectFile& file) {
  // A file already in the table gets its own slot again, so reopening it works even when all 8 are
  // in use.
  const int slot = objslots_.place(file);
  check_index(rt_, slot, 1, kObjSlotCount);
  return slot;
}

void ObjectAccess::enter(ObjectFile& file, int slot, std::string name, ResultCode code,
                         std::unique_ptr<platform::ByteFile> handle) {
  if (code == kOk) {
    file.attach(std::move(name), std::move(handle));
  } else {
    // A failed open still sets the name, because the report that fileiocheck is about to print
    // reads it from the file.
    file.set_name(std::move(name));
  }
  file.finish(code);
  fileiocheck(file);
  // Reached only for code 0, since fileiocheck does not return on a failure: a file that failed to
  // open never stands in the table.
  objslots_.enter(slot, file);
}

void ObjectAccess::closeobj(ObjectFile& file) {
  // The handle is gone whatever the close reports: the file leaves the table first.
  file.finish(file.close_handle());
  // Must come before the check, which may end the job.
  forget(file);
  fileiocheck(file);
}

void ObjectAccess::close_quietly(ObjectFile& file) {
  if (file.is_open()) file.close_handle();
  // Clears any result still waiting from an earlier operation, so the file can be used again
  // without tripping the assert in finish.
  file.take_result();
  forget(file);
}

// The destructor calls this too, so it also runs for files already taken out by a close or never
// opened.
void ObjectAccess::forget(const ObjectFile& file) { objslots_.forget(file); }

void ObjectAccess::readint(ObjectFile& file, std::uint16_t& word) {
  std::uint8_t bytes[2];
  std::uint32_t moved = file.read(bytes, 2);
  fileiocheck(file);
  // Comes after the check, so a host failure gets the I/O report and only a read that succeeded
  // but fell short gets this error.
  if (moved < 2) rt_.run_error(kShortWordRead, {file.name(), kEndsInsideModule});
  // High byte first: the bytes 0x12 0x34 give 0x1234, which is 4660. `word` is not touched before
  // both checks have passed.
  word = get_high16(bytes);
}

void ObjectAccess::writeint(ObjectFile& file, std::uint16_t word) {
  std::uint8_t bytes[2];
  put_high16(bytes, word);
  std::uint32_t moved = file.write(bytes, 2);
  fileiocheck(file);
  if (moved < 2) rt_.run_error(kShortWordWrite, {file.name(), kWriteCutShort});
}

void ObjectAccess::readname(ObjectFile& file, NameBlock& block) {
  std::uint8_t bytes[kNameFieldSize];
  std::uint32_t moved = file.read(bytes, kNameFieldSize);
  fileiocheck(file);
  if (moved < kNameFieldSize) rt_.run_error(kShortNameRead, {file.name(), kEndsInsideModule});
  for (std::size_t i = 0; i < kNameFieldSize; ++i) block[i] = static_cast<char>(bytes[i]);
}

void ObjectAccess::writename(ObjectFile& file, const NameBlock& block) {
  std::uint8_t bytes[kNameFieldSize];
  for (std::size_t i = 0; i < kNameFieldSize; ++i) bytes[i] = static_cast<std::uint8_t>(block[i]);
  std::uint32_t moved = file.write(bytes, kNameFieldSize);
  fileiocheck(file);
  if (moved < kNameFieldSize) rt_.run_error(kShortNameWrite, {file.name(), kWriteCutShort});
}

void ObjectAccess::fail(ObjectFile& file, ResultCode code, std::string_view words) {
  // Set here because this path skips fileiocheck, which otherwise records the code.
  lastiocode_ = code;
  io_report(file, code, words);
}

void ObjectAccess::io_report(ObjectFile& file, ResultCode code, std::string_view said) {
  // A read that a job-ending signal interrupted failed for the signal: the job ends by it,
  // without a report of the file.
  rt_.checkpoint();
  // Taken before the report's closes, whose host calls may fail anew.
  const std::string words = said.empty() ? rt_.host().failure_words(code) : std::string(said);
  write_io_head(rt_, "**  File I/O Error ", code);
  write_report_end(rt_, {{" File ", file.name()}}, [this] {
    for (ObjectFile* slot : objslots_) {
      // Closed by close_handle and not closeobj: a close that failed there would start this report
      // again from within itself. The codes are dropped, as the first failure is the one the job
      // ends with.
      if (slot && slot->is_open()) slot->close_handle();
    }
  });
  rt_.diagnose(file.name(), words);
  rt_.end_job(code);
}

}  // namespace tarv::support
