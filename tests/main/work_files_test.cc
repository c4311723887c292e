// The work files in a shared work directory: one job at a time uses them, and a name that
// stands there as a symbolic link never lets a job write through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "job_fixture.h"
#include "platform/console.h"
#include "platform/posix_host.h"

namespace tarv::testkit {
namespace {

using WorkFiles = JobTest;

TEST_F(WorkFiles, AJobWaitsWhileAnotherHoldsTheWorkDirectory) {
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  platform::MemoryConsole console;
  platform::PosixHost host(console);
  std::unique_ptr<platform::HostLock> held;
  ASSERT_EQ(host.lock_directory(dir.path().string(), false, held), platform::kOk);

  std::atomic<bool> done{false};
  JobResult result;
  std::thread job([&] {
    result = tarv({"/DELETE", "=new", "lib-old", "a"});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the job did not wait for the work directory";
  held.reset();
  job.join();
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.output.find("--   work files " + dir.path().string() +
                               "\\TARVWRK.DAT and TARVWRK.INX in use by another job: waiting\n"),
            std::string::npos);
  EXPECT_EQ(read_file(path("new.P22")).size(), build_module(module(2, "b"), 1).size() + 2);
}

TEST_F(WorkFiles, ASymbolicLinkUnderAWorkFileNameIsReplacedNotWrittenThrough) {
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  TempDir elsewhere;
  write_file(elsewhere / "victim", "keep me");
  std::filesystem::create_symlink(elsewhere / "victim", path("TARVWRK.DAT"));
  std::filesystem::create_symlink(elsewhere / "missing", path("TARVWRK.INX"));
  auto result = tarv({"/DELETE", "=new", "lib-old", "a"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
  EXPECT_FALSE(exists(elsewhere / "missing"));
  EXPECT_FALSE(exists(path("TARVWRK.DAT")));
  EXPECT_FALSE(exists(path("TARVWRK.INX")));
}

}  // namespace
}  // namespace tarv::testkit
