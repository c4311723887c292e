// The support layer as the job sees it: its parameters and its object file access, with
// the layer's start-up and exit routine.
#pragma once

#include "support/object_file.h"
#include "support/parameters.h"
#include "support/runtime.h"

namespace tarv::support {

class SupportLayer {
 public:
  explicit SupportLayer(Runtime& rt) : rt_(rt), objects_(rt), params_(rt) {}

  // Links supportexit, then gathers every parameter of the job.
  void supportinit();
  // Closes an open PARAMIN file and reports a run-time error not yet reported.
  void supportexit();

  Runtime& runtime() { return rt_; }
  ObjectAccess& objects() { return objects_; }
  Parameters& params() { return params_; }

 private:
  Runtime& rt_;
  ObjectAccess objects_;
  Parameters params_;
};

}  // namespace tarv::support
