// Inputs that may only be read: an old library and an object file of mode 0444, the job's
// own and, where the machine can drop privileges, root's read by a job run as user nobody.
// The job ends normally with its new library in a directory it may write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "job_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

using ReadOnlyInputs = JobTest;

constexpr uid_t kNobody = 65534;

// The command line that runs `args` as user nobody, or nothing (with the reason in `why`)
// when the machine cannot.
std::optional<std::vector<std::string>> as_nobody(std::string& why) {
  if (::geteuid() != 0) {
    why = "the tests do not run as root: no other user to become";
    return std::nullopt;
  }
  std::string setpriv = find_program("setpriv");
  if (setpriv.empty()) {
    why = "there is no setpriv to run the job as another user";
    return std::nullopt;
  }
  std::vector<std::string> command = {setpriv, "--reuid=" + std::to_string(kNobody),
                                      "--regid=" + std::to_string(kNobody), "--clear-groups"};
  ChildProcess probe(command[0], {command[1], command[2], command[3], "true"});
  if (probe.wait() != 0) {
    why = "setpriv cannot become user nobody here";
    return std::nullopt;
  }
  return command;
}

TEST_F(ReadOnlyInputs, ReadOnlyLibraryAndObjectFileMakeTheNewLibrary) {
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  write_modules("obj.p22", {module(2, "b"), module(1, "c")}, false, 5);
  const std::string expected = bytes_of(module(1, "a")) +
                               bytes_of({module(2, "b"), module(1, "c")}, 5) + std::string(2, '\0');
  for (const char* name : {"old.p22", "obj.p22"}) {
    ASSERT_EQ(::chmod(path(name).c_str(), 0444), 0);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(path("out"));
  ASSERT_EQ(::chmod(path("out").c_str(), 0777), 0);  // the job's user may write here

  const std::vector<std::string> args = {"/INSERT", "=out/new-out", "lib-old", "obj"};
  std::string why;
  auto nobody = as_nobody(why);
  struct Case {
    const char* name;
    std::vector<std::string> prefix;  // what runs the program: empty for the tests' own user
  };
  std::vector<Case> cases = {{"the job's own files", {}}};
  if (nobody) cases.push_back({"root's files, the job run as nobody", *nobody});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = c.prefix;
    command.push_back(program_path("tarv"));
    command.insert(command.end(), args.begin(), args.end());
    ChildProcess job(command[0], {command.begin() + 1, command.end()},
                     {.env = {"TARVWORK=out"}, .cwd = dir.path().string()});
    EXPECT_EQ(job.wait(), 0) << job.output();
    EXPECT_NE(job.output().find(kEnd), std::string::npos) << job.output();
    EXPECT_TRUE(read_file(path("out/new.P22")) == expected);
    std::filesystem::remove(path("out/new.P22"));
  }
  if (!nobody) GTEST_SKIP() << "only the job's own files were tried: " << why;
}

}  // namespace
}  // namespace tarv::testkit
