// Request building, the first phase of a job: the help text, the library names, the
// operation check, the work files, and the request they hold (the modules offered by the
// object files for /INSERT, the named entries for /DELETE and /EXTRACT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // The name completename gives, found without opening a file (so that it costs the job no
  // open of its own).
  std::string likelyname(std::string_view name);
  // Ends the job when `name` stands for something other than a file or a directory (the
  // new library's name when `target`).
  void refuseunlessfile(const std::string& name, bool target);
  void lockworkdir();
  void lockoldlib();
  void createworkfiles();
  void scanobjects();
  void scanobject(const std::string& name);
  void listentries();

  JobContext& ctx_;
  JobState& job_;
};

}  // namespace tarv
