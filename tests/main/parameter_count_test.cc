// The largest parameter lists: 65,535 items, the most a 16-bit count holds, on the command
// line or from a PARAMIN file, and one fewer, each run by the real program to its end; one
// more is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/job_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

struct CountCase {
  const char* what;
  std::size_t names;  // module names after "lib-old" (which is an item too)
  bool paramin;
};

class ParameterCount : public JobTest {
 protected:
  // The job /DELETE of `c.names` modules from old.p22, which holds one module, run by the
  // real program; a job that loops is ended by the alarm rather than hanging the test.
  ChildProcess run_list(const CountCase& c) {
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
    return ChildProcess(program_path("tarv"), args,
                        {.env = {"TARVWORK=" + dir.path().string()},
                         .cwd = dir.path().string(),
                         .timeout = 60,
                         .collect_errors = true});
  }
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
    ChildProcess job = run_list(c);
    EXPECT_EQ(job.wait(), 0) << job.output().substr(0, 2000);
    EXPECT_TRUE(job.output().ends_with(kEnd)) << job.output().substr(0, 2000);
  }
}

// One item more than the count holds is refused with run-time error 201 before anything is
// done, wherever it comes from.
TEST_F(ParameterCount, OneItemMoreIsRefusedWithRunTimeError201) {
  write_modules("old.p22", {small("a")}, true);
  const std::vector<CountCase> cases = {
      {"65,536 items on the command line", 65535, false},
      {"65,536 items from a PARAMIN file", 65535, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess job = run_list(c);
    EXPECT_EQ(job.wait(), 201) << job.output().substr(0, 2000);
    EXPECT_NE(job.output().find("*** Runtime error ( 201): Out of range,  called from "),
              std::string::npos)
        << job.output().substr(0, 2000);
    EXPECT_EQ(job.errors(), "tarv: a count or index out of range (run-time error 201)\n");
    EXPECT_FALSE(std::filesystem::exists(path("new.P22")));
  }
}

}  // namespace
}  // namespace tarv::testkit
