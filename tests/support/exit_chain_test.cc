// The exit chain of a job: a job that has ended through its report keeps its one cause, its
// code and its one line on standard error, whatever fails on the way out.
#include <gtest/gtest.h>

#include <new>

#include "support/error_report.h"
#include "support/object_file.h"
#include "support/runtime.h"
#include "testkit/job_harness.h"

namespace tarv::support {
namespace {

// What a chain whose middle routine fails as `fail` says, after a job that ended with `code`.
struct Ending {
  int code;
  std::string errors;
};

Ending end_with(std::uint16_t code, const std::function<void(Runtime&)>& fail) {
  testkit::Harness h;
  ObjectAccess access(h.rt);
  h.rt.link_exit([&] { reporterror(h.rt, access, kSupportHeading); });
  h.rt.link_exit([&] { fail(h.rt); });
  return {h.rt.run_exits(code), h.console.errors()};
}

TEST(ExitChain, WhatFailsOnTheWayOutIsNoSecondCause) {
  const auto out_of_memory = [](Runtime&) { throw std::bad_alloc(); };
  // A close that fails while the output is held quiet: its report says nothing, anywhere.
  const auto quiet_failure = [](Runtime& rt) {
    rt.set_quiet(true);
    rt.diagnose("TARVWRK.INX", "No space left on device");
    rt.set_quiet(false);
  };
  struct Case {
    const char* what;
    std::uint16_t code;
    std::function<void(Runtime&)> fail;
    int ends;
    std::string errors;
  };
  const Case cases[] = {
      {"memory after a job ended by its report", 101, out_of_memory, 101, ""},
      {"memory after a job that was done", 0, out_of_memory, kHeapOverflow,
       "tarv: out of memory (run-time error 203)\n"},
      {"a quiet close after the report", 101, quiet_failure, 101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ending ending = end_with(c.code, c.fail);
    EXPECT_EQ(ending.code, c.ends);
    EXPECT_EQ(ending.errors, c.errors);
  }
}

}  // namespace
}  // namespace tarv::support
