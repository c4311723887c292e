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
  RequestBuilder(JobContext& ctx, JobState& job) : ctx_(ctx), job_(job) {}
  void buildrequest();

 private:
  void showhelp();
  std::string completename(std::string_view name, bool existencetest);
  // `name` with the default extension when it has none.
  static std::string withextension(std::string_view name);
  // Names the work files and checks them and the object files against the names given,
  // before any file is created.
  void settleworkfiles();
  // Ends the job when `name` stands for something other than a file or a directory (the
  // new library's name when `target`).
  void refuseunlessfile(const std::string& name, bool target);
  void lockworkdir();
  void lockoldlib();
  void createworkfiles();
  void scanobjects();
  // The object file of that number in the job's table of names (from 1).
  void scanobject(std::uint16_t number);
  void listentries();

  JobContext& ctx_;
  JobState& job_;
};

}  // namespace tarv
