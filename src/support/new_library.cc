// The new library's life.
#include "support/new_library.h"

#include <cassert>

#include "platform/file_names.h"

namespace tarv::support {

ObjectFile& NewLibrary::file() {
  assert(state_ == State::open && "written only while open");
  return file_;
}

void NewLibrary::create(std::string_view target, const platform::HostLock* source) {
  assert(state_ == State::none && "created once");
  ObjectAccess& access = file_.access();
  const int slot = access.freeslot(file_);
  target_ = target.substr(0, platform::kPathCapacity);
  std::unique_ptr<platform::ByteFile> handle;
  platform::ResultCode code =
      access.runtime().host().createtemp(target_, source, tempname_, handle, place_);
  assert((code != platform::kOk || place_) && "a file made has a place");
  // Named before the check: a job ended at it still removes what was created.
  state_ = State::open;
  access.enter(file_, slot, target_, code, std::move(handle));
}

void NewLibrary::complete() {
  assert(state_ == State::open && "completed once, after create");
  ObjectAccess& access = file_.access();
  file_.sync();
  access.fileiocheck(file_);
  file_.complete(tempname_);
  access.fileiocheck(file_);
  access.closeobj(file_);
  state_ = State::completed;
  assert(!tempname_.empty() && "a complete file has a name");
}

void NewLibrary::keep() {
  assert(state_ == State::completed && "kept only once complete");
  Runtime& rt = file_.access().runtime();
  // The listing is part of the result: it is written out, and must have been, before the
  // new library takes its place.
  rt.flush();
  if (!place_->unchanged()) {
    // Another program renamed its own file over the library the job read (an editor, a copy
    // moved into place): neither update is lost, and the user chooses.
    state_ = State::left;
    rt.diagnose(target_,
                "replaced by another program while the job ran; left as it is, "
                "the new library is " +
                    tempname_);
    file_.setresult(platform::kAccessDenied);
    file_.access().fileiocheck(file_);
  }
  file_.setresult(place_->movein(tempname_));
  file_.access().fileiocheck(file_);
  tempname_.clear();
  state_ = State::kept;
  // The target holds the new library now; a failure to make that last is still reported.
  file_.setresult(place_->syncdirectory());
  file_.access().fileiocheck(file_);
}

void NewLibrary::discard() {
  if (state_ == State::none || state_ == State::kept || state_ == State::left) return;
  ObjectAccess& access = file_.access();
  // An unnamed file goes with its descriptor; whatever had the target's name stays.
  if (file_.isopen()) access.closequietly(file_);
  if (!tempname_.empty() && place_) place_->removetemp(tempname_);
  tempname_.clear();
  state_ = State::discarded;
}

}  // namespace tarv::support
