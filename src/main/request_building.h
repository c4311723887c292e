// Request building, the first phase of a job: the help text, the library names, the
// operation check, the work files, and the request they hold (the modules offered by the
// object files for /INSERT, the named entries for /DELETE and /EXTRACT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/job_context.h"
#include "main/job_state.h"
#include "main/work_keys.h"

namespace tarv {

class RequestBuilder {
 public:
  RequestBuilder(JobContext& ctx, JobState& job)
      : ctx_(ctx), job_(job), req_(job.request), lib_(job.library) {}
  void buildrequest();

 private:
  void show_help();
  std::string complete_name(std::string_view name, bool existence_test);
  // `name` with the default extension when it has none.
  static std::string with_extension(std::string_view name);
  // Names the work files (for reports; they have no names in their directory) and settles
  // the object files' names.
  void settle_work_files();
  // Ends the job when the old library is not there to be read: the report of a missing
  // file, or of a file that may not be read. With --create, a plainly missing one is taken
  // as empty instead.
  void check_old_lib();
  // The report of an old library that is there but may not be read (ends the job), or
  // nothing when it has become readable.
  void report_old_lib_unreadable();
  // Ends the job when `name` stands for something other than a file or a directory (the
  // new library's name when `target`).
  void refuse_unless_file(const std::string& name, bool target);
  void lock_old_lib();
  void create_work_files();
  // Ends the job because the work file `name` could not be created (the store's status
  // `code`); standard error names the directory that refused it, if it was the directory.
  [[noreturn]] void refuse_work_file(const std::string& name, std::uint16_t code);
  void scan_objects();
  // The object file of that number in the job's table of names (from 1).
  void scan_object(std::uint16_t number);
  void list_entries();

  JobContext& ctx_;
  JobState& job_;
  // The parts of the job that request building makes: the request and the library's hold.
  RequestPart& req_;
  LibraryPart& lib_;
  // The old library's name leads through a link that the host refused to follow and that a
  // job in place refuses too: decided once the job knows whether it is in place.
  bool old_lib_behind_link_ = false;
};

}  // namespace tarv
