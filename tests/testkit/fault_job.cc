// A whole job in this process on a host wrapped by the test.
#include "testkit/fault_job.h"

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"

namespace tarv::testkit {

JobResult run_on_host(const std::function<platform::Host&(platform::Host&)>& wrap,
                      const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& input, platform::Interrupts* interrupts) {
  platform::MemoryConsole console(input);
  platform::PosixHost posix(console);
  platform::MemoryBudget heap;
  JobResult result;
  result.code = tarv::run_tarv(wrap(posix), heap, platform::Process{args, env}, interrupts);
  result.output = console.output();
  result.errors = console.errors();
  return result;
}

}  // namespace tarv::testkit
