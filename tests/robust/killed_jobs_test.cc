// The real tarv process killed at many points of a large job: wherever it dies, the target
// holds the library it held before, byte for byte, and the target's directory holds nothing
// the job made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "robust_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

constexpr int kModules = 20000;  // about 2 MB in each of the old library and the object file
constexpr int kPoints = 20;

TEST(KilledJobs, AJobKilledAnywhereLeavesTheTargetAndItsDirectoryAsTheyWere) {
  TempDir dir;
  TempDir work;  // elsewhere: the target's directory is to gain nothing
  int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    GTEST_SKIP() << "the file system makes no unnamed files: a killed job leaves the named "
                    "file of its new library behind";
  }
  ::close(fd);
  std::vector<ModulePlan> olds;
  std::vector<ModulePlan> news;
  for (int i = 0; i < kModules; ++i) {
    olds.push_back(small("m" + std::to_string(i)));
    news.push_back(small("n" + std::to_string(i)));
  }
  write_file(dir / "old.p22", bytes_of(olds) + kEndWord);
  write_file(dir / "obj.p22", bytes_of(news, 7));
  write_file(dir / "new.P22", "previous");
  const auto before = snapshot(dir.path());

  // Each run is killed once the listing has reached module k of the appended ones, for k
  // spread over the job; a run that ended first has written the whole new library.
  int killed = 0;
  for (int point = 0; point < kPoints; ++point) {
    const int k = point * kModules / kPoints;
    SCOPED_TRACE("killed at the listing of n" + std::to_string(k));
    ChildProcess job(program_path("tarv"), {"/INSERT", "=new", "lib-old", "obj"},
                     {.env = {"TARVWORK=" + work.path().string()},
                      .cwd = dir.path().string(),
                      .hold_input = true});
    ASSERT_TRUE(job.read_until(" n" + std::to_string(k) + " ")) << job.output();
    job.kill();
    int code = job.wait();
    auto after = snapshot(dir.path());
    if (code == 128 + SIGKILL) {
      ++killed;
      EXPECT_EQ(after.size(), before.size()) << "the killed job left a file behind";
      expect_untouched(before, after);
    } else {
      EXPECT_EQ(code, 0) << job.output();
      EXPECT_EQ(after["new.P22"].size(), bytes_of(olds).size() + bytes_of(news).size() + 2);
      write_file(dir / "new.P22", "previous");
    }
  }
  EXPECT_GE(killed, kPoints / 2) << "most runs ended before they were killed";
}

}  // namespace
}  // namespace tarv::testkit
