// Several real tarv processes started at once on one work directory, as build scripts run
// them: each has work files of its own there, and every one ends normally with its own
// complete new library. Jobs that update one library in place take turns with it, so that
// every update lasts.
#include <gtest/gtest.h>

#include <memory>

#include "robust_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

// Both tests build their libraries from module bytes closed by kEndWord, start every child before
// waiting on the first, and compare what is on disk with bytes worked out here. The first gives
// each job its own old and new library and one shared work directory. The second turns that round:
// separate work directories, one shared library. Each ends by counting the directory's entries.
TEST(ConcurrentJobs, JobsSharingAWorkDirectoryAllEndWithTheirOwnLibrary) {
  constexpr int kJobs = 6;
  TempDir dir;
  std::vector<std::string> libraries;
  for (int n = 0; n < kJobs; ++n) {
    std::string name = "m" + std::to_string(n);
    ModulePlan plan = small(name);
    plan.linkcount = static_cast<std::uint16_t>(2000 * (n + 1));  // jobs of different lengths
    libraries.push_back(bytes_of(plan, static_cast<std::uint32_t>(n)) + bytes_of(small("gone")) +
                        kEndWord);
    write_file(dir / ("old" + std::to_string(n) + ".p22"), libraries.back());
  }
  std::vector<std::unique_ptr<ChildProcess>> jobs;
  for (int n = 0; n < kJobs; ++n) {
    std::string id = std::to_string(n);
    jobs.push_back(std::make_unique<ChildProcess>(
        program_path("tarv"),
        std::vector<std::string>{"/DELETE", "=new" + id, "lib-old" + id, "gone"},
        in_job(dir.path().string())));
  }
  // Waiting begins only once all jobs are launched; a wait inside the launching loop would run
  // them one after another.
  for (int n = 0; n < kJobs; ++n) {
    SCOPED_TRACE("job " + std::to_string(n));
    EXPECT_EQ(jobs[n]->wait(), 0) << jobs[n]->output();
    const std::string& old = libraries[n];
    // The expected library is the old one without its tail, the "gone" module and the two-byte end
    // word, with the end word put back.
    std::string kept = old.substr(0, old.size() - bytes_of(small("gone")).size() - 2) + kEndWord;
    EXPECT_TRUE(read_file(dir / ("new" + std::to_string(n) + ".P22")) == kept);
    EXPECT_TRUE(read_file(dir / ("old" + std::to_string(n) + ".p22")) == old);
  }
  auto files = snapshot(dir.path());
  EXPECT_EQ(files.size(), 2u * kJobs) << "work or temporary files were left";
}

TEST(ConcurrentJobs, InPlaceUpdatesOfOneLibraryAllTakeEffect) {
  constexpr int kJobs = 8;
  constexpr int kRounds = 20;
  TempDir dir;
  for (int n = 0; n < kJobs; ++n) {
    std::string id = std::to_string(n);
    write_file(dir / ("obj" + id + ".p22"), bytes_of(small("m" + id)) + kEndWord);
    std::filesystem::create_directory(dir.path() / ("work" + id));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_file(dir / "lib.p22", bytes_of(small("first")) + kEndWord);
    std::vector<std::unique_ptr<ChildProcess>> jobs;
    for (int n = 0; n < kJobs; ++n) {
      std::string id = std::to_string(n);
      ChildOptions options = in_job(dir / ("work" + id));
      // The current directory is the shared one, so that lib and obj name files there while each
      // job has its own work directory.
      options.cwd = dir.path().string();
      jobs.push_back(std::make_unique<ChildProcess>(
          program_path("tarv"), std::vector<std::string>{"/INSERT", "=lib", "obj" + id, "lib-lib"},
          options));
    }
    for (auto& job : jobs) EXPECT_EQ(job->wait(), 0) << job->output();
    const std::string library = read_file(dir / "lib.p22");
    for (int n = 0; n < kJobs; ++n) {
      EXPECT_NE(library.find(bytes_of(small("m" + std::to_string(n)))), std::string::npos)
          << "the update of job " << n << " was lost";
    }
    // The jobs finish in no fixed order, so modules are searched for, not compared in place. The
    // size, nine equal modules plus two bytes, catches one inserted twice.
    ASSERT_EQ(library.size(), (kJobs + 1) * bytes_of(small("first")).size() + 2);
  }
  // One library, eight object files and eight work directories make 17.
  EXPECT_EQ(snapshot(dir.path()).size(), 1u + 2 * kJobs) << "temporary or lock files were left";
}

}  // namespace
}  // namespace tarv::testkit
