// Fuzz target: a whole job in this process with arbitrary bytes as the old library and as
// an object file. Byte 0 chooses the operation, bytes 1 and 2 (high byte first) the length
// of the old library; the rest is the object file. Whatever the bytes, the job ends with an
// exit code, leaves the old library and the object file as they were and no temporary file,
// and a new library exists only after a job that ended normally, with its end marker. A job
// that does not find the files written for it stops the run at once.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/exit_codes.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

// The job's arguments. The job runs in the scratch directory and names its files as they
// stand there: a path from the root would put the scratch directory's name among the
// parameters, where a "-" in it (TMPDIR=/tmp/my-dir) splits it.
std::vector<std::string> job_args(std::uint8_t choice) {
  switch (choice % 3) {
    case 0:
      return {"/INSERT", "=new", "obj", "lib-old"};
    case 1:
      return {"/DELETE", "=new", "lib-old", "entry-2", "a"};
    default:
      return {"/EXTRACT", "=new", "lib-old", "entry-1", "b", "entry-3"};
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
  const std::vector<std::string> args = job_args(data[0]);
  std::size_t old_size = std::min<std::size_t>((std::size_t{data[1]} << 8) | data[2], size - 3);
  const char* rest = reinterpret_cast<const char*>(data) + 3;
  const std::string old(rest, old_size);
  const std::string obj(rest + old_size, size - 3 - old_size);
  testkit::write_file(scratch / "old.p22", old);
  testkit::write_file(scratch / "obj.p22", obj);
  const testkit::JobResult job = testkit::run_in_process(args, {"TARVWORK=" + dir}, {}, dir);
  const int code = job.code;
  if (code == support::kExitMissingFile) {
    // The job did not find the files written for it: every input would test that alone.
    std::fprintf(stderr, "job_fuzz: the job cannot see its input in %s:\n%s", dir.c_str(),
                 job.errors.c_str());
    std::abort();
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
