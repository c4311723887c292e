// Failing disks and files under the real tarv process: a disk that fills up while the new
// library or a work file is written, a device whose syncs fail, a directory that can't be
// written, a missing work directory. Each ends with its report and exit code and leaves the
// old library and whatever had the new library's name as they were (but for a sync that
// fails after the new library has taken that name).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "robust_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

class FailingDisk : public testing::Test {
 protected:
  // An old library whose one module "a" is `links` links long, and an earlier new library.
  void setup(std::uint16_t links) {
    ModulePlan plan = small("a");
    plan.linkcount = links;
    write_file(dir / "old.p22", bytes_of(plan) + kEndWord);
    write_file(dir / "new.P22", "previous");
  }

  TempDir dir;
};

TEST_F(FailingDisk, AFullDiskWhileTheNewLibraryIsWrittenEndsWith101) {
  setup(25600);  // a module of 200 KiB
  auto before = snapshot(dir.path());
  ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "x"},
                   in_job(dir.path().string(), 64 * 1024));
  EXPECT_EQ(job.wait(), 101);
  EXPECT_EQ(from_message(job.output()),
            "**  File I/O Error 101   Disk full\n File new.P22\n Program terminated.\n");
  expect_untouched(before, snapshot(dir.path()));
}

// The work files are kept in memory while they are small and written when they are closed,
// at the end of the update pass: a disk that is full by then ends the job with the store's
// report, and the complete new library is not moved into place.
TEST_F(FailingDisk, AFullDiskWhileAWorkFileIsWrittenEndsWithTheStoreReport) {
  setup(2);
  // 400 entries to delete make a work index of more than 6000 bytes (a page of 445 bytes
  // holds 13 to 26 keys); the new library stays small.
  std::string names;
  for (int i = 0; i < 400; ++i) names += "m" + std::to_string(i) + "\n";
  write_file(dir / "names.txt", names);
  auto before = snapshot(dir.path());
  ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "paramin-names.txt"},
                   in_job(dir.path().string(), 6000));
  EXPECT_EQ(job.wait(), 101);
  std::string report = from_message(job.output());
  EXPECT_EQ(report.substr(0, report.find('\n') + 1), "** Vellum I/O Error 101   Disk full\n")
      << job.output();
  EXPECT_NE(report.find("\nFile " + dir.path().string() + "\\TARVWRK."), std::string::npos)
      << report;
  EXPECT_EQ(report.substr(report.size() - 21), " Program terminated.\n");
  expect_untouched(before, snapshot(dir.path()));
}

// A device that fails every sync of the new library, or of its directory after the move,
// with EIO: the job ends at once with the report and code 162, whatever the host says the
// next time. A failing sync of the library leaves the target as it was; once the move is
// done the target holds the complete new library, and the report says it may not last. The
// alarm ends a job that retries the failing call for ever.
TEST_F(FailingDisk, ADeviceThatFailsItsSyncsEndsWith162) {
  constexpr unsigned kSecondsForTheJob = 60;
  const struct {
    const char* call;
    bool moved;  // the new library has replaced the target when the call fails
  } cases[] = {{"fdatasync", false}, {"fsync", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    setup(2);
    auto before = snapshot(dir.path());
    ChildOptions options = in_job(dir.path().string());
    options.env.push_back(std::string("LD_PRELOAD=") + TARV_FAILING_SYNC);
    options.env.push_back(std::string("FAILING_SYNC=") + c.call);
    // A program built with AddressSanitizer wants its runtime first among the libraries;
    // the preloaded one comes before it, and the order matters to neither.
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    options.timeout = kSecondsForTheJob;
    ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "x"}, options);
    const int code = job.wait();
    ASSERT_NE(code, 128 + SIGALRM) << "the job did not end: it retries the failing " << c.call;
    EXPECT_EQ(code, 162) << job.output();
    EXPECT_EQ(from_message(job.output()),
              "**  File I/O Error 162    File new.P22\n Program terminated.\n");
    if (c.moved) before["new.P22"] = before["old.p22"];
    expect_untouched(before, snapshot(dir.path()));
  }
}

TEST_F(FailingDisk, ANewLibraryInADirectoryThatCannotBeWrittenEndsWith5) {
  setup(2);
  fs::create_directory(dir.path() / "sub");
  write_file(dir / "sub/new.P22", "previous");
  if (int error = set_immutable(dir / "sub", true); error != 0) {
    GTEST_SKIP() << "cannot make a directory immutable here (" << std::strerror(error)
                 << "): it takes root and a file system that keeps the attribute, and root "
                    "ignores permission bits";
  }
  auto before = snapshot(dir.path());
  ChildProcess job(program_path("tarv"), {"/DELETE", "=sub/new", "lib-old", "x"},
                   in_job(dir.path().string()));
  int code = job.wait();
  auto inside = snapshot(dir.path() / "sub");
  set_immutable(dir / "sub", false);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(from_message(job.output()),
            "**  File I/O Error 5   File access denied\n File sub/new.P22\n Program terminated.\n");
  expect_untouched(before, snapshot(dir.path()));
  EXPECT_EQ(inside, (std::map<std::string, std::string>{{"new.P22", "previous"}}));
}

TEST_F(FailingDisk, AMissingWorkDirectoryEndsWith3) {
  setup(2);
  auto before = snapshot(dir.path());
  JobResult result =
      run_program({"/DELETE", "=new-nosuch", "lib-old", "x"}, {}, "", dir.path().string());
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(from_message(result.output),
            "** Vellum I/O Error 3   Path not found\nFile nosuch\\TARVWRK.DAT\n Record 0\n"
            " Program terminated.\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace tarv::testkit
