// A small frame for tests of routines that may end the job: a runtime over the real host
// with the console in memory, and a call that turns the end of the job into its exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "support/runtime.h"

namespace tarv::testkit {

class Harness {
 public:
  explicit Harness(platform::Process process = {}, std::string input = {})
      : console(std::move(input)), host(console), rt(host, heap, std::move(process)) {}

  // Runs `body`; returns the exit code when it ended the job, nothing when it returned.
  // With `run_exits` the exit chain runs too, as at the end of a real job.
  std::optional<int> run(const std::function<void()>& body, bool run_exits = false) {
    std::optional<int> code;
    try {
      body();
    } catch (const support::JobEnd& end) {
      code = end.code;
    }
    if (run_exits) code = rt.run_exits(static_cast<std::uint16_t>(code.value_or(0)));
    return code;
  }

  const std::string& output() const { return console.output(); }

  platform::MemoryConsole console;
  platform::MemoryBudget heap;
  platform::PosixHost host;
  support::Runtime rt;
};

}  // namespace tarv::testkit
