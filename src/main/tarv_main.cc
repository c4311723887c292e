// The tarv program: one job with the process's arguments, environment and console. The
// job-ending signals are caught while it runs and raised again once it has ended, and a
// small reserve of memory is kept for the report of a job that runs out of it.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "platform/process_signals.h"
#include "support/error_report.h"
#include "support/io_messages.h"
#include "support/runtime.h"

namespace {

// Memory given back when the first allocation fails (which still fails), so that the job's
// exit routines and its report find some.
constexpr std::size_t kReserveBytes = std::size_t{256} * 1024;
void* reserve = nullptr;

void release_reserve() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();  // the failing allocation fails: the reserve is for the report
}

// Memory ran out where no exit chain can report it (while the job's arguments are taken):
// the report of run-time error 203, written without taking memory.
void report_heap(tarv::platform::Console& console) {
  console.write(tarv::support::kSupportHeading);
  console.write("\n*** Runtime error ( 203): ");
  console.write(tarv::support::io_message(tarv::support::kHeapOverflow).value_or(""));
  console.write(",  called from 0000:0000\n Program terminated.\n");
  console.flush();
  try {
    console.diagnose("tarv: out of memory (run-time error 203)");
  } catch (const std::bad_alloc&) {
    // Not even the line's memory is left: the report above has said it.
  }
}

}  // namespace

int main(int argc, char** argv) {
  reserve = std::malloc(kReserveBytes);
  std::set_new_handler(release_reserve);
  tarv::platform::ProcessSignals signals;
  tarv::platform::ProcessConsole console(&signals);
  int code = tarv::support::kHeapOverflow;
  try {
    tarv::platform::Process process;
    for (int i = 1; i < argc; ++i) process.args.emplace_back(argv[i]);
    for (char** e = environ; e && *e; ++e) process.env.emplace_back(*e);
    tarv::platform::PosixHost host(console, &signals);
    tarv::platform::MemoryBudget heap;
    code = tarv::run_tarv(host, heap, std::move(process), &signals);
  } catch (const std::bad_alloc&) {
    report_heap(console);
  }
  console.flush();
  // The job has ended through its exit chain; a signal that ended it ends the process too,
  // as does a standard output whose reader has gone.
  if (int signal = signals.caught(); signal != 0) signals.reraise(signal);
  if (console.write_errno() == EPIPE) signals.reraise(SIGPIPE);
  return code;
}
