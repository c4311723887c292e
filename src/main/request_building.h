// Request building, the first phase of a job: the help text, the library names, the
// operation check, the work files, and the request they hold (the modules offered by the
// object files for /INSERT, the named entries for /DELETE and /EXTRACT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/job_state.h"
#include "main/main_body.h"
#include "main/work_keys.h"

namespace tarv {

class RequestBuilder {
 public:
  RequestBuilder(MainBody& body, JobState& job) : body_(body), job_(job) {}
  void buildrequest();

 private:
  void showhelp();
  std::string completename(std::string_view name, bool existencetest);
  void lockworkdir();
  void createworkfiles();
  void scanobjects();
  void scanobject(const std::string& name);
  void listentries();

  MainBody& body_;
  JobState& job_;
};

}  // namespace tarv
