// The tarv program: one job with the process's arguments, environment and console.
#include <unistd.h>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  tarv::platform::Process process;
  for (int i = 1; i < argc; ++i) process.args.emplace_back(argv[i]);
  for (char** e = environ; e && *e; ++e) process.env.emplace_back(*e);
  tarv::platform::ProcessConsole console;
  tarv::platform::PosixHost host(console);
  tarv::platform::Heap heap;
  return tarv::runtarv(host, heap, std::move(process));
}
