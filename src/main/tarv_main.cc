// The tarv program: one job with the process's arguments, environment and console. The
// job-ending signals are caught while it runs and raised again once it has ended, and a
// small reserve of memory is kept for the report of a job that runs out of it.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "platform/process_signals.h"
#include "support/error_report.h"
#include "support/io_messages.h"
#include "support/runtime.h"

namespace {

// Memory given back when an allocation fails (which still fails), so that the exception that
// tells of it, the job's exit routines and its report find some: a large block for the first
// failure, then a small one for each later failure's exception. Once all are spent, or when
// not even the first could be had, nothing can be thrown (an exception takes memory, and
// without any std::terminate would abort the process): the process ends at once with the
// report of run-time error 203, written without memory, and its code.
constexpr std::size_t kReserveBytes = std::size_t{256} * 1024;
constexpr std::size_t kSpareBytes = std::size_t{8} * 1024;
constexpr std::size_t kSpareCount = 16;

// What the new handler, which takes no argument, works with: set once in main.
struct MemoryReserve {
  void* first = nullptr;
  std::array<void*, kSpareCount> spares{};
  tarv::platform::ProcessConsole* console = nullptr;  // flushed before a report written raw
};
MemoryReserve reserve;

void write_raw(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The report of run-time error 203 where nothing is left to report it through: standard
// output and standard error written directly, without taking memory.
void report_heap_raw() {
  write_raw(STDOUT_FILENO, tarv::support::kSupportHeading);
  write_raw(STDOUT_FILENO, "\n*** Runtime error ( 203): ");
  write_raw(STDOUT_FILENO, tarv::support::io_message(tarv::support::kHeapOverflow).value_or(""));
  write_raw(STDOUT_FILENO, ",  called from 0000:0000\n Program terminated.\n");
  write_raw(STDERR_FILENO, "tarv: out of memory (run-time error 203)\n");
}

[[noreturn]] void end_without_memory() {
  if (reserve.console != nullptr) reserve.console->flush();
  report_heap_raw();
  ::_exit(tarv::support::kHeapOverflow);
}

void release_reserve() {
  void** block = reserve.first != nullptr ? &reserve.first : nullptr;
  for (std::size_t i = 0; block == nullptr && i < kSpareCount; ++i) {
    if (reserve.spares[i] != nullptr) block = &reserve.spares[i];
  }
  if (block == nullptr) end_without_memory();
  std::free(*block);
  *block = nullptr;
  throw std::bad_alloc();  // the failing allocation fails: the reserve is for what follows
}

// Memory ran out where no exit chain can report it (while the job's arguments are taken):
// the report of run-time error 203, written without taking memory.
void report_heap(tarv::platform::ProcessConsole* console) {
  if (console != nullptr) console->flush();
  report_heap_raw();
}

}  // namespace

int main(int argc, char** argv) {
  reserve.first = std::malloc(kReserveBytes);
  for (void*& spare : reserve.spares) spare = std::malloc(kSpareBytes);
  if (reserve.first == nullptr) {
    // Too little memory even to hold the reserve: the job could not report a failure later.
    report_heap_raw();
    return tarv::support::kHeapOverflow;
  }
  std::set_new_handler(release_reserve);
  tarv::platform::ProcessSignals signals;
  int code = tarv::support::kHeapOverflow;
  std::optional<tarv::platform::ProcessConsole> console;
  try {
    console.emplace(&signals);
    reserve.console = &*console;
    tarv::platform::Process process;
    for (int i = 1; i < argc; ++i) process.args.emplace_back(argv[i]);
    for (char** e = environ; e && *e; ++e) process.env.emplace_back(*e);
    tarv::platform::PosixHost host(*console, &signals);
    tarv::platform::MemoryBudget heap;
    code = tarv::run_tarv(host, heap, std::move(process), &signals);
  } catch (const std::bad_alloc&) {
    report_heap(console ? &*console : nullptr);
  }
  const int write_errno = console ? console->write_errno() : 0;
  if (console) console->flush();
  reserve.console = nullptr;
  console.reset();
  // The job has ended through its exit chain; a signal that ended it ends the process too,
  // as does a standard output whose reader has gone. A signal is caught only while none is
  // held, so never once the new library has its name: from then on the code is the job's
  // own, and a held signal ends nothing.
  if (int signal = signals.caught(); signal != 0) signals.reraise(signal);
  if (!signals.holding() && write_errno == EPIPE) signals.reraise(SIGPIPE);
  return code;
}
