// Files a job may not use, and what it says of them. A library that is there but may not be
// read gets the report of a failed open (code 5), not that of a missing file. A work
// directory, or a library's directory, that the user may not write ends the job at once with
// the report, never a wait for another job, and standard error names the directory. A
// directory or a file beyond 4 GiB as old library keeps the missing file's report and says
// which on standard error. A file size limit ends the job with the disk-full report. Nothing
// is left behind by any of them. Permissions refuse the tests' own user, or, where the tests
// run as root, a user the test makes up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "job_fixture.h"
#include "testkit/other_user.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

class RefusedFiles : public JobTest {
 protected:
  RefusedFiles() {
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directory(path("out"));  // where the job's user may write
    ::chmod(path("out").c_str(), 01777);
    write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  }

  // Whom the modes are to refuse: the tests' own user, or a made-up one where the tests run
  // as root (root is refused nothing). False, with the reason in `why`, where neither can.
  bool refused_user(std::string& why) {
    if (::geteuid() != 0) return true;
    auto user = as_user(kFirstUser, why);
    if (user) prefix_ = *user;
    return user.has_value();
  }

  JobResult run(const std::vector<std::string>& args, const std::string& workdir) {
    auto job = start_as(prefix_, "tarv", args,
                        {.env = {"TARVWORK=" + workdir},
                         .cwd = dir.path().string(),
                         .timeout = 60,
                         .collect_errors = true});
    JobResult result;
    result.code = job->wait();
    result.output = job->output();
    result.errors = job->errors();
    return result;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      found.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::vector<std::string> prefix_;
};

TEST_F(RefusedFiles, ALibraryThatMayNotBeReadGetsTheAccessReport) {
  std::string why;
  if (!refused_user(why)) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(path("old.p22").c_str(), ::geteuid() == 0 ? 0600 : 0200), 0);
  const auto before = names();
  struct Case {
    const char* lib;
    const char* shown;  // the name the report gives
  };
  for (const Case& c : {Case{"lib-old", "old.P22"}, Case{"lib-old.p22", "old.p22"}}) {
    SCOPED_TRACE(c.lib);
    JobResult result = run({"/DELETE", "=out/new", c.lib, "a"}, path("out"));
    EXPECT_EQ(result.code, 5);
    EXPECT_EQ(result.output, kBanner +
                                 std::string("\n**  File I/O Error 5   File access denied\n"
                                             " File ") +
                                 c.shown + "\n Program terminated.\n");
    EXPECT_EQ(result.errors, "tarv: " + std::string(c.shown) + ": Permission denied\n");
    EXPECT_EQ(names(), before);
  }
  // In place too: a library that may not be opened is not a library another job holds.
  JobResult result = run({"/DELETE", "=old", "lib-old", "a"}, path("out"));
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.output.find("waiting"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("**  File I/O Error 5   File access denied\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(names(), before);
}

TEST_F(RefusedFiles, ADirectoryThatMayNotBeWrittenIsNamedAndNotWaitedFor) {
  std::string why;
  if (!refused_user(why)) GTEST_SKIP() << why;
  fs::create_directory(path("shut"));
  write_modules("shut/lib.p22", {module(1, "a"), module(2, "b")}, true);
  ASSERT_EQ(::chmod(path("shut/lib.p22").c_str(), 0666), 0);  // the library may be written
  ASSERT_EQ(::chmod(path("shut").c_str(), 0555), 0);
  const auto before = names();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string workdir;
    std::string report;  // from the first line after the banner on
    std::string errors;  // standard error, whole
  };
  const Case cases[] = {
      {"the work directory",
       {"/DELETE", "=out/new", "lib-old", "a"},
       path("shut"),
       "*** Work file can not be created (access denied): " + path("shut") + "\\TARVWRK.DAT\n",
       // The directory that refused it, then the work file the report names.
       "tarv: " + path("shut") + ": Permission denied\ntarv: " + path("shut") +
           "\\TARVWRK.DAT: cannot create the work file: Permission denied\n"},
      {"the library's directory",
       {"/DELETE", "=shut/lib", "lib-shut/lib", "a"},
       path("out"),
       "**  File I/O Error 5   File access denied\n File shut/lib.P22\n Program terminated.\n",
       // The directory that refused it, then the library the report names.
       "tarv: shut: Permission denied\ntarv: shut/lib.P22: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobResult result = run(c.args, c.workdir);
    EXPECT_EQ(result.code, 5);
    EXPECT_EQ(result.output.find("waiting"), std::string::npos) << result.output;
    EXPECT_TRUE(result.output.ends_with(c.report)) << result.output;
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(names(), before);
  }
  ::chmod(path("shut").c_str(), 0755);
}

TEST_F(RefusedFiles, ADirectoryOrAFileBeyond4GiBAsOldLibrarySaysWhich) {
  fs::create_directory(path("dir.p22"));
  write_file(path("big.p22"), "");
  fs::resize_file(path("big.p22"), (std::uintmax_t{1} << 32) + 1);  // sparse
  struct Case {
    const char* lib;
    const char* named;  // in the listing's report
    const char* error;  // the line on standard error
  };
  const Case cases[] = {
      {"lib-dir", "dir", "tarv: dir.P22: is a directory\n"},
      {"lib-dir.p22", "dir.p22", "tarv: dir.p22: is a directory\n"},
      {"lib-big", "big", "tarv: big.P22: larger than 4 GiB\n"},
      {"lib-big.p22", "big.p22", "tarv: big.p22: larger than 4 GiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lib);
    JobResult result = tarv({"/DELETE", "=out/new", c.lib, "a"});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.output, kBanner + std::string("*** File does not exists: ") + c.named + "\n");
    EXPECT_EQ(result.errors, c.error);
  }
}

// As under a shell's `ulimit -f`: the write beyond the limit fails, the job is not killed.
TEST_F(RefusedFiles, AFileSizeLimitEndsWithTheDiskFullReport) {
  std::vector<ModulePlan> plans;
  for (int i = 0; i < 200; ++i) plans.push_back(module(1, "m" + std::to_string(i)));
  write_modules("old.p22", plans, true);
  const auto before = names();
  ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "m1"},
                   {.env = {"TARVWORK=" + dir.path().string()},
                    .cwd = dir.path().string(),
                    .file_size = 4096,
                    .timeout = 60});
  EXPECT_EQ(job.wait(), 101);
  EXPECT_TRUE(WIFEXITED(job.status())) << "ended by signal " << WTERMSIG(job.status());
  EXPECT_TRUE(
      job.output().ends_with("\n**  File I/O Error 101   Disk full\n File new.P22\n"
                             " Program terminated.\n"))
      << job.output();
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace tarv::testkit
