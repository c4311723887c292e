// Sample jobs on the example libraries under valgrind's memory checker: the normal ends of
// the three operations, and ends through the I/O error report and the run-time error
// report. Skipped where valgrind is not installed and in builds with AddressSanitizer,
// which valgrind can't run.
#include <gtest/gtest.h>

#include <filesystem>

#include "robust_fixture.h"
#include "testkit/child_process.h"

#ifndef TARV_SOURCE_DIR
#define TARV_SOURCE_DIR "."
#endif

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// valgrind's exit code when it found an error: none of these jobs ends with it (they end
// with 0, 1, 100 and 121).
constexpr int kValgrindError = 99;

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(Valgrind, SampleJobsReportNoErrors) {
  if (sanitized()) GTEST_SKIP() << "valgrind can't run a program built with AddressSanitizer";
  const std::string valgrind = find_program("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  for (const char* name : {"old.p22", "add.p22", "replace.p22"}) {
    fs::copy_file(fs::path(TARV_SOURCE_DIR) / "examples" / name, dir.path() / name);
  }
  write_file(dir / "cut.p22", read_file(dir / "old.p22").substr(0, 200));
  write_file(dir / "short.p22", read_file(dir / "old.p22").substr(0, 5));
  struct Job {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Job> jobs = {
      {{"/INSERT", "=new", "add", "replace", "lib-old"}, 0},
      {{"/DELETE", "=new", "entry-2", "lib-old"}, 0},
      {{"/EXTRACT", "=new", "entry-1", "nosuch", "lib-old"}, 1},
      {{"/DELETE", "=new", "x", "lib-cut"}, 100},
      {{"/DELETE", "=new", "x", "lib-short"}, 121},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(testing::PrintToString(job.args));
    std::vector<std::string> args = {
        "--quiet", "--error-exitcode=" + std::to_string(kValgrindError), "--leak-check=full",
        "--errors-for-leak-kinds=definite", program_path("tarv")};
    args.insert(args.end(), job.args.begin(), job.args.end());
    ChildProcess run(valgrind, args, in_job(dir.path().string()));
    EXPECT_EQ(run.wait(), job.code) << run.output();
  }
}

}  // namespace
}  // namespace tarv::testkit
