// The largest parameter lists: 65,535 items, the most a 16-bit count holds, on the command
// line or from a PARAMIN file, and one fewer, each run by the real program to its end.
#include <gtest/gtest.h>

#include "main/job_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

class ParameterCount : public JobTest {};

struct CountCase {
  const char* what;
  std::size_t names;  // module names after "lib-old" (which is an item too)
  bool paramin;
};

TEST_F(ParameterCount, TheLargestListsRunToTheirEnd) {
  write_modules("old.p22", {small("a")}, true);
  const std::vector<CountCase> cases = {
      {"65,535 items on the command line", 65534, false},
      {"65,535 items from a PARAMIN file", 65534, true},
      {"65,534 items from a PARAMIN file", 65533, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"/DELETE", "=new", "lib-old"};
    std::string paramin;
    for (std::size_t i = 0; i < c.names; ++i) {
      std::string name = "m" + std::to_string(i);
      if (c.paramin) {
        paramin += name + "\n";
      } else {
        args.push_back(name);
      }
    }
    if (c.paramin) {
      write_file(path("names.txt"), paramin);
      args.push_back("paramin-names.txt");
    }
    // A job that loops is ended by the alarm rather than hanging the test.
    ChildProcess job(
        program_path("tarv"), args,
        {.env = {"TARVWORK=" + dir.path().string()}, .cwd = dir.path().string(), .timeout = 60});
    EXPECT_EQ(job.wait(), 0) << job.output().substr(0, 2000);
    EXPECT_TRUE(job.output().ends_with(kEnd)) << job.output().substr(0, 2000);
  }
}

}  // namespace
}  // namespace tarv::testkit
