// How a job ends when it can't do its work: the help text, every error exit of the job, and
// what stays on disk after an abnormal end (the old library and whatever had the new
// library's name stay byte-identical; the new library's temporary file goes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "job_fixture.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"

namespace tarv::testkit {
namespace {

using JobErrors = JobTest;

const std::string kHelp =
    "Help information for TARV :\n"
    "The program updates a KT7740 object library.\n"
    "\n"
    "Call syntax:\n"
    "TARV /INSERT =<newlib>-<workdirectory> <objectlist> LIB-<oldlib>\n"
    "TARV /DELETE =<newlib>-<workdirectory> <entrylist> LIB-<oldlib>\n"
    "TARV /EXTRACT =<newlib>-<workdirectory> <entrylist> LIB-<oldlib>\n"
    "         -<workdirectory>    is only needed if not current directory\n"
    "         <newlib>,<oldlib>:     name of library files\n"
    "         <objectlist>           list of names of files with objectcode\n"
    "         PARAMIN-<filepath>     name of file with parameters\n"
    "         SOURCEPATH-<dirpath>   directory path for parameter reading\n"
    "                 Default extension is  \".P22\"  \n"
    "         <entrylist>:           list of <entry>\n"
    "         <entry>:               ENTRY-<entrynumber> or <name of module>\n"
    "  \n"
    "\n"
    "! Specify parameters\n";

std::vector<std::string> files(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(JobErrors, HelpIsAskedForByNoParameterOrHelpInCapitals) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"HELP", "x"}}) {
    auto result = tarv(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, kBanner + kHelp);
  }
  EXPECT_TRUE(files(dir).empty());
  // "help" in lower case is an item like any other: the old library is then missing.
  auto result = tarv({"help"});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.output, kBanner + std::string("*** File does not exists: OLDLIB\n"));
}

TEST_F(JobErrors, ParameterErrorsEndBeforeAnyWorkFile) {
  write_modules("old.p22", {module(1, "a")}, true);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"/DELETE", "lib-missing"}, 2, "*** File does not exists: missing\n"},
      {{"/DELETE", "lib-old", "lib-gone.lib"}, 2, "*** File does not exists: gone.lib\n"},
      {{"lib-old", "a"}, 1, "*** Parameter /INSERT or /DELETE or /EXTRACT must be specified.\n"},
      {{"/UPDATE", "lib-old"},
       1,
       "*** Parameter /INSERT or /DELETE or /EXTRACT must be specified.\n"},
  };
  for (const auto& c : cases) {
    auto result = tarv(c.args);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.output, kBanner + c.message);
  }
  EXPECT_EQ(files(dir), std::vector<std::string>{"old.p22"});
}

TEST_F(JobErrors, TheOldLibraryWithoutExtensionIsFoundAsOldlib) {
  write_modules("OLDLIB", {module(1, "a")}, true);
  auto result = tarv({"/DELETE", "a"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(read_file(path("LIB.P22")), std::string(2, '\0'));
}

TEST_F(JobErrors, MissingObjectFileEndsWithItsReportAndChangesNothing) {
  std::string old = write_modules("old.p22", {module(1, "a")}, true);
  write_file(path("new.P22"), "previous");
  auto result = tarv({"/INSERT", "=new", "lib-old", "nosuch.obj"});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.output, kBanner + std::string("\n**  File I/O Error 2   File not found\n File "
                                                 "nosuch.obj\n Program terminated.\n"));
  EXPECT_EQ(read_file(path("old.p22")), old);
  EXPECT_EQ(read_file(path("new.P22")), "previous");
}

TEST_F(JobErrors, ModuleSizesOutsideTheObjectFileEndWithCode100) {
  write_modules("old.p22", {module(1, "a")}, true);
  ModulePlan big = module(2, "big");
  big.cut = 60;
  write_modules("obj.p22", {big}, false);
  auto result = tarv({"/INSERT", "=new", "lib-old", "obj"});
  EXPECT_EQ(result.code, 100);
  EXPECT_EQ(result.output, kBanner);
  EXPECT_FALSE(exists(path("new.P22")));
}

TEST_F(JobErrors, AnAbnormalEndInTheUpdatePassLeavesEveryLibraryAsItWas) {
  // The old library breaks off in its third module: a run-time error while the new library
  // is half written.
  std::vector<ModulePlan> plans = {module(1, "a"), module(2, "b"), module(3, "c")};
  std::string bytes = build_module(plans[0], 0) + build_module(plans[1], 1) +
                      build_module(plans[2], 2).substr(0, 30);
  write_file(path("old.p22"), bytes);
  write_file(path("new.P22"), "previous");
  auto result = tarv({"/DELETE", "=new", "lib-old", "b"});
  EXPECT_EQ(result.code, 121);
  std::string expected = kBanner + head("DELETE  ", "old.p22", "new.P22") +
                         line(2, "PROCEDURE ", "b", "deleted") +
                         "**  Called from TARV:   \n*** Runtime error ( 121): Error code 121,"
                         "  called from ";
  EXPECT_EQ(result.output.substr(0, expected.size()), expected);
  EXPECT_EQ(result.output.substr(expected.size() + 9), "\n Program terminated.\n");
  EXPECT_EQ(read_file(path("old.p22")), bytes);
  EXPECT_EQ(read_file(path("new.P22")), "previous");
  // Neither a work file nor a temporary file is left.
  EXPECT_EQ(files(dir), (std::vector<std::string>{"new.P22", "old.p22"}));
}

TEST_F(JobErrors, AWorkFileThatCannotBeCreatedStopsTheJob) {
  write_modules("old.p22", {module(1, "a")}, true);
  for (const char* name : {"TARVWRK.DAT", "TARVWRK.INX"}) {
    SCOPED_TRACE(name);
    const int nth = name == std::string("TARVWRK.DAT") ? 1 : 2;  // the work files come first
    std::optional<platform::FaultHost> fault;
    auto result = run_on_host(
        [&](platform::Host& inner) -> platform::Host& {
          fault.emplace(inner);
          fault->fail_call(platform::FaultKind::create, nth, platform::kAccessDenied);
          return *fault;
        },
        {"/DELETE", "=" + path("new"), "lib-" + path("old"), "a"},
        {"TARVWORK=" + dir.path().string()});
    EXPECT_EQ(result.code, 5);
    EXPECT_EQ(result.output, kBanner +
                                 std::string("*** Work file can not be created (access "
                                             "denied): ") +
                                 dir.path().string() + "\\" + name + "\n");
    EXPECT_EQ(files(dir), std::vector<std::string>{"old.p22"});
  }
}

// A scratch directory on the tmpfs of /dev/shm, removed with its content; empty when there is
// none.
struct ScratchOnTmpfs {
  ScratchOnTmpfs() {
    char name[] = "/dev/shm/tarvtest.XXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
  }
  ~ScratchOnTmpfs() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// A modification time far beyond any year the listing can show (2^62 seconds) is a date the
// host cannot represent: the job ends with the old library's I/O report before its head, never
// with a zeroed date. Not every file system keeps such a time (ext4 cuts it to 2446); tmpfs
// does, so /dev/shm stands in when the scratch directory's file system cuts it.
TEST_F(JobErrors, AnOldLibraryDateTheHostCannotRepresentEndsTheJob) {
  constexpr std::int64_t kFarFuture = std::int64_t{1} << 62;
  auto keeps_future = [&](const std::string& file) {
    const timespec times[2] = {{kFarFuture, 0}, {kFarFuture, 0}};
    struct stat st {};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 && ::stat(file.c_str(), &st) == 0 &&
           st.st_mtime == kFarFuture;
  };
  std::string old = build_library({module(1, "a")});
  std::string where = dir.path().string();
  write_file(where + "/old.p22", old);
  std::optional<ScratchOnTmpfs> shm;
  if (!keeps_future(where + "/old.p22")) {
    shm.emplace();
    where = shm->path;
    if (!where.empty()) write_file(where + "/old.p22", old);
    if (where.empty() || !keeps_future(where + "/old.p22")) {
      GTEST_SKIP() << "no file system here keeps a modification time of 2^62 seconds";
    }
  }
  auto result = run_program({"/DELETE", "=new", "lib-old", "a"}, {}, {}, where);
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.output, kBanner + std::string("\n**  File I/O Error 5   File access denied\n"
                                                 " File old.P22\n Program terminated.\n"));
  EXPECT_EQ(read_file(where + "/old.p22"), old);
  EXPECT_FALSE(exists(where + "/new.P22"));
}

TEST_F(JobErrors, TooLittleMemoryForTheStore) {
  write_modules("old.p22", {module(1, "a")}, true);
  auto result =
      run_in_process({"/DELETE", "=new", "lib-old", "a"}, {}, {}, dir.path().string(), 62000);
  EXPECT_EQ(result.code, 203);
  EXPECT_EQ(result.output, kBanner + std::string("!  Problems with heapsize in vellum config\n"));
  EXPECT_EQ(files(dir), std::vector<std::string>{"old.p22"});
}

}  // namespace
}  // namespace tarv::testkit
