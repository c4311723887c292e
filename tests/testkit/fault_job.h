// Running one whole job in this process on a host that a test wraps (a FaultHost around the
// POSIX host, say), with the console in memory: the in-process counterpart of run_program
// for jobs whose file operations are to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/process_signals.h"
#include "testkit/testkit.h"

namespace tarv::testkit {

// Runs one job with `args` and `env` on the host that `wrap` makes of a POSIX host with a
// memory console fed `input` (`wrap` returns the host the job is to use, usually one that
// forwards to the one handed in). The job's output is the memory console's. `interrupts`,
// when given, tells the job of a job-ending signal as the process's handlers would.
JobResult run_on_host(const std::function<platform::Host&(platform::Host&)>& wrap,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& input = {},
                      platform::Interrupts* interrupts = nullptr);

}  // namespace tarv::testkit
