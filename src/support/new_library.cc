// The new library's life.
#include "support/new_library.h"

#include <cassert>
#include <cstring>

namespace tarv::support {

ObjectFile& NewLibrary::file() {
  assert(state_ == State::open && "written only while open");
  return file_;
}

void NewLibrary::create(std::string_view target, bool inplace) {
  assert(state_ == State::none && "created once");
  ObjectAccess& access = file_.access();
  const int slot = access.free_slot(file_);
  target_ = target;
  std::unique_ptr<platform::ByteFile> handle;
  platform::Host& host = access.runtime().host();
  platform::ResultCode code = host.create_temp(target_, inplace, temp_name_, handle);
  // The report names the library; a directory that refused the new file is named too.
  if (const platform::DirectoryFailure refused = host.directory_failure();
      code != platform::kOk && refused.error != 0) {
    access.runtime().diagnose(refused.path, std::strerror(refused.error));
  }
  // Named before the check: a job ended at it still removes what was created.
  state_ = State::open;
  access.enter(file_, slot, target_, code, std::move(handle));
}

void NewLibrary::complete() {
  assert(state_ == State::open && "completed once, after create");
  ObjectAccess& access = file_.access();
  file_.sync();
  access.fileiocheck(file_);
  file_.complete(temp_name_);
  access.fileiocheck(file_);
  access.closeobj(file_);
  state_ = State::completed;
  assert(!temp_name_.empty() && "a complete file has a name");
}

void NewLibrary::keep() {
  assert(state_ == State::completed && "kept only once complete");
  Runtime& rt = file_.access().runtime();
  // The listing is part of the result: it is written out, and must have been, before the
  // new library takes its place.
  rt.flush();
  file_.set_result(rt.host().rename(temp_name_, target_));
  file_.access().fileiocheck(file_);
  temp_name_.clear();
  state_ = State::kept;
  // The target holds the new library now; a failure to make that last is still reported.
  file_.set_result(rt.host().sync_directory(target_));
  file_.access().fileiocheck(file_);
}

void NewLibrary::discard() {
  if (state_ == State::none || state_ == State::kept) return;
  ObjectAccess& access = file_.access();
  // An unnamed file goes with its descriptor; whatever had the target's name stays.
  if (file_.is_open()) access.close_quietly(file_);
  if (!temp_name_.empty()) access.runtime().host().remove(temp_name_);
  temp_name_.clear();
  state_ = State::discarded;
}

}  // namespace tarv::support
