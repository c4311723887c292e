// The state of one job, owned by the main program for the whole run and handed to the two
// phases, in parts by who makes them: the phase; the request (operation, library names,
// object files, requested items); the work files; the hold on the library; the files the
// update pass reads; the new library. Whether a file is open is asked of the file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/asked_keys.h"
#include "main/update_mode.h"
#include "platform/host.h"
#include "store/store.h"
#include "support/module_layout.h"
#include "support/new_library.h"
#include "support/object_file.h"

namespace tarv {

using support::kDefaultExtension;
inline constexpr std::string_view kWorkDataName = "TARVWRK.DAT";
inline constexpr std::string_view kWorkIndexName = "TARVWRK.INX";
inline constexpr std::uint16_t kWorkKeyLength = 12;

// Where the job is; the exit routine closes what the phase may have left open.
enum class JobPhase : std::uint8_t {
  starting,          // before request building: nothing is open
  building_request,  // the work files and an object file may be open
  updating,          // the old library, the new one and an object file too
  ended,             // the new library is in place: nothing is left to close
};

// Made by request building from the command and its request file; read by the update pass.
struct RequestPart {
  // Parsed once, and a job without one refused.
  UpdateMode mode = UpdateMode::extract;
  std::string oldlib;
  std::string newlib;
  // /INSERT: the object files as named, completed, in their order; a request record names
  // one by its number from 1. Kept here, not in the work files, so that a record has one
  // small size whatever the length of the names.
  std::vector<std::string> object_names;
  // /DELETE and /EXTRACT: the entries named. /EXTRACT counts down (in the update pass) as
  // they are found.
  std::uint16_t requestcount = 0;
  // A key in the work index may be an entry key (it begins as they do): only then does the
  // update pass look up the entry key of every module.
  bool entry_keys = false;
  // Every key offered to the work index, as a set that says which ones were certainly not.
  AskedKeys asked_keys;
};

// The work files: created by request building, which writes the requests into them; read by
// the update pass.
struct WorkFiles {
  store::RecordFile workdata;
  store::IndexFile workindex;
  // What reports call the work files: their names in the work directory, which the files
  // themselves never take (they have none).
  std::string work_data_name;
  std::string work_index_name;
};

// The old library as request building found it, and the hold on the library that the new
// one replaces.
struct LibraryPart {
  // The new library replaces the old one (one file under both names); then the job holds
  // `lib_lock` on it from request building to its end, so that parallel updates take turns.
  // The old library is that very file: request building opens it once, with the lock, and
  // hands it to the update pass in `lib_file` (or the open's failure in `lib_code`).
  bool in_place = false;
  // --create: the old library is not there and is read as an empty one.
  bool old_missing = false;
  std::unique_ptr<platform::HostLock> lib_lock;
  std::unique_ptr<platform::ByteFile> lib_file;
  platform::ResultCode lib_code = platform::kOk;

  // The lock that the new library is to keep: the one on the library it replaces, if any.
  platform::HostLock* held_lock() const { return in_place ? lib_lock.get() : nullptr; }
};

// The files the update pass reads modules from (request building walks its object files
// through obj_file too, to check them).
struct UpdatePart {
  explicit UpdatePart(support::ObjectAccess& access) : old_file(access), obj_file(access) {}

  // The name of the object file that the update pass last opened to read offered modules
  // from; empty until then.
  std::string curobjfile;
  support::ObjectFile old_file;
  support::ObjectFile obj_file;
};

struct JobState {
  explicit JobState(support::ObjectAccess& access) : update(access), new_library(access) {}

  JobPhase phase = JobPhase::starting;
  RequestPart request;
  WorkFiles work;
  LibraryPart library;
  UpdatePart update;
  // Written by the update pass, kept at its end, discarded by every other end of the job.
  support::NewLibrary new_library;
};

}  // namespace tarv
