// The records of --json: instead of the listing, one JSON object a line on standard output
// for scripts. Every record has "type" and "schema" (support::kJobRecordSchema) first:
//   "job"      the head: the operation and both libraries, as the listing's head names them;
//   "module"   a module acted on, as its listing line shows it;
//   "warning"  a warning the job went on after (written by support::Runtime);
//   "notfound" an /EXTRACT item no module matched;
//   "end"      last, once the job has ended: its exit code, whether the new library was
//              kept, and counts.
// Names are the bytes they are, as JSON strings (support::json_string), never shown as "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/listing.h"
#include "platform/host.h"
#include "support/module_format.h"

namespace tarv {

// A library as the head names it: its name as completed and its full path.
struct RecordedLibrary {
  std::string_view name;
  std::string_view path;
};

std::string job_record(UpdateMode mode, const RecordedLibrary& old_library,
                       const platform::FileStamp& stamp, const RecordedLibrary& new_library);
// `action` is the listing's word (kInserted ...); `source` the object file an inserted or
// appended module came from, empty for the others.
std::string module_record(std::uint16_t nr, const support::ModuleDescriptor& desc,
                          std::string_view action, std::string_view source);
std::string not_found_record(std::string_view library, std::string_view item);

// What the end record tells.
struct JobOutcome {
  std::uint16_t code = 0;
  bool kept = false;  // the new library took its name
  bool dry_run = false;
  JobTally tally;
  std::uint32_t not_found = 0;
  std::uint32_t warnings = 0;
};
std::string end_record(const JobOutcome& outcome);

}  // namespace tarv
