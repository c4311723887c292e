// The entry of a job: starts the layers in their order, runs the main body, and on every
// end of the job runs the exit routines and returns the exit code. A whole job runs inside
// a test with its host, heap and process handed in.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "platform/process_signals.h"

namespace tarv {

// `interrupts` tells of a job-ending signal; a job inside a test runs without.
std::uint16_t run_tarv(platform::Host& host, platform::MemoryBudget& heap,
                       platform::Process process, platform::Interrupts* interrupts = nullptr);

}  // namespace tarv
