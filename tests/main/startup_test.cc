// The job's start-up and end as a user sees them, running the real program.
#include <gtest/gtest.h>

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

TEST(Startup, BannerIsSevenBlanksNameVersionAndAnEmptyLine) {
  testkit::TempDir dir;
  auto result = run_program({"/delete"}, {}, {}, dir.path().string());
  EXPECT_EQ(result.output.substr(0, 43), "       TARV version 1.16,   1990.05.30   \n\n");
}

}  // namespace
}  // namespace tarv
