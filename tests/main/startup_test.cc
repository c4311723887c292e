// The job's start-up and end as a user sees them, running the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/child_process.h"
#include "testkit/testkit.h"

namespace tarv {
namespace {

using testkit::run_program;

TEST(Startup, MissingParaminEndsBeforeTheBanner) {
  testkit::TempDir dir;
  auto result = run_program({"PARAMIN-NOSUCH"}, {}, {}, dir.path().string());
  EXPECT_EQ(result.output, "!!  Paramin file nosuch  not found.\n");
  EXPECT_EQ(result.code, 2);
}

// A PARAMIN file is read to its end, so it must be a regular file: a device or a FIFO that
// nobody writes is refused at once, before the banner.
TEST(Startup, AParaminFileThatIsNoRegularFileEndsBeforeTheBanner) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/zero"), dir / "fifo"}) {
    SCOPED_TRACE(name);
    testkit::ChildOptions options;
    options.cwd = dir.path().string();
    options.timeout = 60;  // against a hang only
    testkit::ChildProcess job(testkit::program_path("tarv"), {"PARAMIN-" + name}, options);
    EXPECT_EQ(job.wait(), 2);
    EXPECT_EQ(job.output(), "!!  Paramin file " + name + "  not a regular file.\n");
  }
}

TEST(Startup, BannerIsSevenBlanksNameVersionAndAnEmptyLine) {
  testkit::TempDir dir;
  auto result = run_program({"/delete"}, {}, {}, dir.path().string());
  EXPECT_EQ(result.output.substr(0, 43), "       TARV version 1.16,   1990.05.30   \n\n");
}

}  // namespace
}  // namespace tarv
