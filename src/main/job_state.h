// The state of one job, owned by the main program for the whole run and handed to the two
// phases: the library names, the three library and object files, the work files, and the
// number of requested items. Whether a file is open is asked of the file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "store/store.h"
#include "support/module_layout.h"
#include "support/object_file.h"

namespace tarv {

using support::kDefaultExtension;
inline constexpr std::string_view kWorkDataName = "TARVWRK.DAT";
inline constexpr std::string_view kWorkIndexName = "TARVWRK.INX";
inline constexpr std::uint16_t kWorkKeyLength = 12;

struct JobState {
  explicit JobState(support::ObjectAccess& access)
      : oldfile(access), objfile(access), newfile(access) {}

  std::string oldlib;
  std::string newlib;
  // The object file that the update pass reads offered modules from; empty while the
  // request is built (request building walks its object files through objfile too).
  std::string curobjfile;
  support::ObjectFile oldfile;
  support::ObjectFile objfile;
  support::ObjectFile newfile;
  // /DELETE and /EXTRACT: the entries named. /EXTRACT counts down as they are found.
  std::uint16_t requestcount = 0;
  store::RecordFile workdata;
  store::IndexFile workindex;
  // The names the work files were created under, and the file the new library is written
  // to until it is complete: empty before it is created, while it has no name yet (see
  // Host::createtemp) and once it has been moved in.
  std::string workdataname;
  std::string workindexname;
  std::string newtemp;
  // The new library replaces the old one (one file under both names); then the job holds
  // `liblock` on it from request building to its end, so that parallel updates take turns.
  bool inplace = false;
  std::unique_ptr<platform::HostLock> liblock;
  // Held from the creation of the work files to the end of the job, so that jobs sharing a
  // work directory never mix their work files.
  std::unique_ptr<platform::HostLock> worklock;
};

}  // namespace tarv
