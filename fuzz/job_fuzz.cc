// Fuzz target: a whole job in this process with arbitrary bytes as the old library and as
// an object file. Byte 0 chooses the operation, bytes 1 and 2 (high byte first) the length
// of the old library; the rest is the object file. Whatever the bytes, the job ends with an
// exit code, leaves the old library and the object file as they were and no temporary file,
// and a new library exists only after a job that ended normally, with its end marker.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

// The job's arguments, with the files named by their full paths in the scratch directory,
// written with "\\" (a name that begins with "/" would be taken for the operation) and in
// lower case (parameters are folded).
std::vector<std::string> job_args(std::uint8_t choice, std::string dir) {
  std::replace(dir.begin(), dir.end(), '/', '\\');
  switch (choice % 3) {
    case 0:
      return {"/INSERT", "=" + dir + "\\new", dir + "\\obj", "lib-" + dir + "\\old"};
    case 1:
      return {"/DELETE", "=" + dir + "\\new", "lib-" + dir + "\\old", "entry-2", "a"};
    default:
      return {"/EXTRACT", "=" + dir + "\\new", "lib-" + dir + "\\old", "entry-1", "b", "entry-3"};
  }
}

bool only_expected(const std::filesystem::path& dir, bool newlib) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == "old.p22" || name == "obj.p22") continue;
    if (name != "new.P22" || !newlib) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  if (size < 3) return 0;
  const std::string dir = scratch.path().string();
  const std::vector<std::string> args = job_args(data[0], dir);
  std::size_t old_size = std::min<std::size_t>((std::size_t{data[1]} << 8) | data[2], size - 3);
  const char* rest = reinterpret_cast<const char*>(data) + 3;
  const std::string old(rest, old_size);
  const std::string obj(rest + old_size, size - 3 - old_size);
  testkit::write_file(scratch / "old.p22", old);
  testkit::write_file(scratch / "obj.p22", obj);
  std::uint16_t code = 0;
  {
    platform::MemoryConsole console;
    platform::PosixHost host(console);
    platform::MemoryBudget heap;
    code = run_tarv(host, heap, platform::Process{args, {"TARVWORK=" + dir}});
  }
  bool ended = code == 0 || (code == 1 && args[0] == "/EXTRACT");
  std::string newlib = testkit::read_file(scratch / "new.P22");
  if (testkit::read_file(scratch / "old.p22") != old) __builtin_trap();
  if (testkit::read_file(scratch / "obj.p22") != obj) __builtin_trap();
  if (!only_expected(scratch.path(), ended)) __builtin_trap();
  if (ended && (newlib.size() < 2 || newlib.substr(newlib.size() - 2) != std::string(2, '\0'))) {
    __builtin_trap();
  }
  ::unlink((scratch / "new.P22").c_str());
  return 0;
}

}  // namespace tarv
