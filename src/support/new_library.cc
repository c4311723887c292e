// The new library's life.
#include "support/new_library.h"

#include <cassert>
#include <cstring>

namespace tarv::support {

ObjectFile& NewLibrary::file() {
  assert(state_ == State::open && "written only while open");
  return file_;
}

void NewLibrary::create(std::string_view target, const platform::HostLock* source) {
  assert(state_ == State::none && "created once");
  ObjectAccess& access = file_.access();
  const int slot = access.free_slot(file_);
  target_ = target;
  std::unique_ptr<platform::ByteFile> handle;
  platform::Host& host = access.runtime().host();
  platform::ResultCode code = host.create_temp(target_, source, temp_name_, handle, place_);
  assert((code != platform::kOk || place_) && "a file made has a place");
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
  state_ = State::completed;
}

void NewLibrary::keep() {
  assert(state_ == State::completed && "kept only once complete");
  Runtime& rt = file_.access().runtime();
  // The listing is part of the result: it is written out, and must have been, before the
  // new library takes its place. Only then does the file take its final mode and a name of
  // its own: a job that waits for its standard output leaves nothing behind if killed.
  rt.flush();
  ObjectAccess& access = file_.access();
  file_.complete(temp_name_);
  access.fileiocheck(file_);
  access.closeobj(file_);
  assert(!temp_name_.empty() && "a file about to be kept has a name");
  if (!place_->unchanged()) leave(platform::MoveRefusal::target_changed);
  // From here to the job's end a job-ending signal is held: once the new library has its
  // name the job ends with the code of its own outcome. One that came before still ends the
  // job here, with nothing changed.
  rt.hold_signals();
  rt.checkpoint();
  const platform::ResultCode moved = place_->move_in(temp_name_);
  if (moved == platform::kOk) {
    // The file is the target from here on: nothing may remove it.
    temp_name_.clear();
    state_ = State::kept;
  } else {
    // Nothing has changed: a signal held meanwhile ends the job after all.
    rt.release_signals();
    if (const platform::MoveRefusal why = place_->refusal(); why != platform::MoveRefusal::none) {
      leave(why);
    }
  }
  file_.set_result(moved);
  file_.access().fileiocheck(file_);
  assert(state_ == State::kept && temp_name_.empty());
  // The target holds the new library now; a failure to make that last is still reported.
  file_.set_result(place_->sync_directory());
  file_.access().fileiocheck(file_);
}

void NewLibrary::leave(platform::MoveRefusal why) {
  Runtime& rt = file_.access().runtime();
  state_ = State::left;
  if (why == platform::MoveRefusal::target_changed) {
    // Another program renamed its own file over the library the job read (an editor, a copy
    // moved into place): neither update is lost, and the user chooses.
    rt.diagnose(target_,
                "replaced by another program while the job ran; left as it is, "
                "the new library is " +
                    temp_name_);
  } else {
    // Another program put a file of its own under the new library's name: that file is its
    // own, and the target stays as it is.
    rt.diagnose(temp_name_,
                "another program's file, not the new library, stands under this "
                "name; " +
                    target_ + " left as it is");
  }
  file_.set_result(platform::kAccessDenied);
  file_.access().fileiocheck(file_);
  rt.end_job(platform::kAccessDenied);  // not reached: the report has ended the job
}

void NewLibrary::discard() {
  if (state_ == State::none || state_ == State::kept || state_ == State::left) return;
  ObjectAccess& access = file_.access();
  // An unnamed file goes with its descriptor; whatever had the target's name stays.
  if (file_.is_open()) access.close_quietly(file_);
  if (!temp_name_.empty() && place_) place_->remove_temp(temp_name_);
  temp_name_.clear();
  state_ = State::discarded;
  assert(!file_.is_open() && temp_name_.empty());
}

}  // namespace tarv::support
