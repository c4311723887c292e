// Errors and warnings on standard error: every failing job of the table writes its line
// "tarv: <file>: <what>" there, and writes the same on standard output as the job run in
// this process (whose lines the memory console collects); a job that worked says nothing
// there. A makefile rule whose listing goes to a file shows the error on make's terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "job_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// Runs tarv on small libraries built for the purpose and checks its exit code together with what
// it writes on standard error. In the two table tests a row's files go through write_files into a
// fresh scratch directory, the job runs with that directory as its current one, and the whole
// error text is compared. The failing rows run twice, as a child process and inside this process,
// and both must agree. The other tests set up one condition each, such as a memory limit, a file
// size limit, a mode that bars reading or a makefile, and work in the fixture's own directory.
struct FailingJob {
  std::string what;
  // Written to the scratch directory; "<dir>" makes a directory.
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  int code;
  std::string errors;  // standard error, whole
};

// write_files compares a file's whole content with this, so no row can ask for a plain file that
// holds exactly these five characters.
const std::string kDir = "<dir>";
// The end marker, a length word of 0. It needs the count-and-character constructor: a string made
// from a literal of two zero characters would stop at the first one and be empty.
const std::string kEndWord(2, '\0');
// 98 bytes long, as the expected messages show: a module placed behind it starts at offset 98.
const std::string kA = bytes_of(small("a"), 1);
// Must stay below kA and kEndWord: constants of one file are initialized in the order of their
// definitions, and placed earlier this would read strings that are not constructed yet.
const std::string kOld = kA + bytes_of(small("b"), 2) + kEndWord;

// Takes the plan by value, so the change touches only a copy and a plan can be altered within one
// expression.
ModulePlan changed(ModulePlan plan, const std::function<void(ModulePlan&)>& change) {
  change(plan);
  return plan;
}

// Reserving the full length first keeps the 65535 appends of the "65536 modules" row from
// reallocating; with times 0 the result is empty.
std::string repeat(const std::string& bytes, std::size_t times) {
  std::string out;
  out.reserve(bytes.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += bytes;
  return out;
}

// The rows write old.p22 but expect old.P22 in the messages, because the job is given the name
// without an extension and reports it with the default one added. The texts are compared whole, so
// rewording a message means changing its row too.
std::vector<FailingJob> failing_jobs() {
  // The cut leaves the first 50 bytes of c. Behind module a it starts at 98 and the file ends at
  // 148, while its sizes claim 10 bytes from 142, that is up to 152.
  const std::string cut_pages = bytes_of(changed(small("c"), [](ModulePlan& p) { p.cut = 50; }));
  // Used behind module a in an object file and in an old library: both have to report offset 98
  // and end with 100.
  const std::string short_desc =
      bytes_of(changed(small("c"), [](ModulePlan& p) { p.desclength = 43; }));
  // Repeated 65535 times and followed by module a, it makes 65536 modules, one more than a library
  // may hold.
  const std::string sum = bytes_of(small("", 0));
  // Line order counts in these texts: /EXTRACT is given nosuch before ENTRY-9 and is expected to
  // report entry-9 first. An item named twice there is a warning plus one item not found, hence
  // code 1.
  return {
      {"a missing old library",
       {},
       {"/DELETE", "=new", "lib-missing", "a"},
       2,
       "tarv: missing: cannot open the old library: No such file or directory\n"},
      {"no operation",
       {{"old.p22", kOld}},
       {"=new", "lib-old", "a"},
       1,
       "tarv: no operation: give /INSERT, /DELETE or /EXTRACT\n"},
      {"a path written with \"/\" taken for the operation",
       {{"old.p22", kOld}},
       {"/INSERT", "=new", "lib-old", "/home/me/obj.p22"},
       1,
       "tarv: /home/me/obj.p22: taken as the operation (a parameter that begins with \"/\" is "
       "one): write the path as \\home\\me\\obj.p22 or through SOURCEPATH-\n"
       "tarv: unknown operation /home/me/obj.p22: give /INSERT, /DELETE or /EXTRACT\n"},
      {"/EXTRACT items not found, each named",
       {{"old.p22", kOld}},
       {"/EXTRACT", "=new", "lib-old", "nosuch", "a", "ENTRY-9"},
       1,
       "tarv: old.P22: not found: entry-9\ntarv: old.P22: not found: nosuch\n"},
      {"/EXTRACT of an item named twice",
       {{"old.p22", kOld}},
       {"/EXTRACT", "=new", "lib-old", "a", "a"},
       1,
       "tarv: old.P22: warning: entry named twice: a\ntarv: old.P22: 1 items not found\n"},
      {"object pages outside the file",
       {{"old.p22", kOld}, {"obj.p22", kA + cut_pages}},
       {"/INSERT", "=new", "lib-old", "obj"},
       100,
       "tarv: obj.P22: module c at offset 98: module sizes outside the file: 10 bytes from "
       "offset 142, the file ends at 148\n"},
      {"object module sizes that can't be walked",
       {{"old.p22", kOld}, {"obj.p22", kA + short_desc + kEndWord}},
       {"/INSERT", "=new", "lib-old", "obj"},
       100,
       "tarv: obj.P22: module c at offset 98: module sizes that do not fit the file\n"},
      {"old library module sizes that can't be walked",
       {{"old.p22", kA + short_desc + kEndWord}},
       {"/DELETE", "=new", "lib-old", "x"},
       100,
       "tarv: old.P22: module c at offset 98: module sizes that do not fit the file\n"},
      {"an old library that ends inside a module",
       {{"old.p22", kOld.substr(0, 30)}},
       {"/DELETE", "=new", "lib-old", "b"},
       121,
       "tarv: old.P22: the file ends inside a module (run-time error 121)\n"},
      {"65536 modules",
       {{"old.p22", repeat(sum, 65535) + kA + kEndWord}},
       {"/DELETE", "=new", "lib-old", "x"},
       201,
       "tarv: new.P22: library full: at most 65,535 modules (run-time error 201)\n"},
      {"a PARAMIN file that is missing",
       {},
       {"PARAMIN-nofile"},
       2,
       "tarv: nofile: cannot open the PARAMIN file: No such file or directory\n"},
      {"a directory as the old library",
       {{"dir.P22", kDir}},
       {"/DELETE", "=new", "lib-dir", "a"},
       2,
       "tarv: dir.P22: is a directory\n"},
      {"a device as the old library",
       {},
       {"/DELETE", "=new", "lib-/dev/null", "a"},
       2,
       "tarv: /dev/null: not a regular file\n"},
      {"a new library name that is a directory",
       {{"old.p22", kOld}, {"dir.P22", kDir}},
       {"/DELETE", "=dir", "lib-old", "x"},
       5,
       "tarv: dir.P22: Is a directory\n"},
  };
}

void write_files(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes == kDir) {
      fs::create_directory(dir / name);
    } else {
      write_file(dir / name, bytes);
    }
  }
}

// The scratch directory serves both as current directory, where the bare names of the rows are
// looked up, and as TARVWORK. Standard input is empty.
JobResult tarv_in(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(args, {"TARVWORK=" + dir.path().string()}, {}, dir.path().string());
}

using Diagnostics = JobTest;

TEST_F(Diagnostics, EveryFailingJobSaysWhatHappenedOnStandardError) {
  for (const FailingJob& job : failing_jobs()) {
    SCOPED_TRACE(job.what);
    TempDir scratch;
    write_files(scratch, job.files);
    // The child runs first and the in-process job follows in the same directory, so equal results
    // also require that the child leaves nothing behind that would change the second run.
    const JobResult child = tarv_in(scratch, job.args);
    EXPECT_EQ(child.code, job.code);
    EXPECT_EQ(child.errors, job.errors);
    // The listing on standard output is the in-process job's, which says the same lines.
    const JobResult inside = run_in_process(job.args, {"TARVWORK=" + scratch.path().string()}, {},
                                            scratch.path().string());
    EXPECT_EQ(inside.code, job.code);
    EXPECT_EQ(inside.output, child.output);
    EXPECT_EQ(inside.errors, job.errors);
  }
}

// The job's memory runs out, in the keyed store's configuration or later: limits that rise
// until the job has enough meet both lines.
TEST_F(Diagnostics, TooLittleMemoryIsSaid) {
  write_file(path("old.p22"), kOld);
  const std::string in_config = "tarv: too little memory for the work files (run-time error 203)\n";
  const std::string later = "tarv: out of memory (run-time error 203)\n";
  std::set<std::string> said;
  // The limits go 1000, 2000 and so on to 999000. The step has to be small enough for some limit
  // to get past the configuration and still fail later; otherwise the second line never turns up
  // and the check after the loop fails.
  for (std::uint32_t limit = 1000; limit < 1000000; limit += 1000) {
    const JobResult result =
        run_in_process({"/DELETE", "=new", "lib-old", "a"}, {}, {}, dir.path().string(), limit);
    // The first sufficient limit ends the search. Each limit tried before it must give 203 and
    // exactly one of the two lines.
    if (result.code == 0) break;
    SCOPED_TRACE(limit);
    EXPECT_EQ(result.code, 203);
    EXPECT_TRUE(result.errors == in_config || result.errors == later) << result.errors;
    said.insert(result.errors);
  }
  EXPECT_EQ(said, (std::set<std::string>{in_config, later}));
}

TEST_F(Diagnostics, AFullDiskIsSaidInTheHostsWords) {
  write_file(path("old.p22"), kOld);
  ChildOptions options;
  options.env = {"TARVWORK=" + dir.path().string()};
  options.cwd = dir.path().string();
  // A file size limit stands in for the full disk: 64 bytes is less than the 98 that module a
  // takes, and a write beyond the limit fails with the host's "File too large".
  options.file_size = 64;
  options.collect_errors = true;
  options.timeout = 60;
  ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "a"}, options);
  EXPECT_EQ(job.wait(), 101);
  // Only the end of the line is matched, which leaves open which file hits the limit first; the
  // next check pins the start of the text.
  EXPECT_NE(job.errors().find(": File too large\n"), std::string::npos) << job.errors();
  EXPECT_EQ(job.errors().rfind("tarv: ", 0), 0u) << job.errors();
}

// A library the job's user may not read is said as the host says it. As root the job runs as
// user nobody, whom the file's mode 0600 keeps out; as another user, mode 0000 does.
TEST_F(Diagnostics, AnUnreadableLibraryIsPermissionDenied) {
  write_file(path("old.p22"), kOld);
  // The other user has to be able to enter the directory, so that the library's own mode is what
  // refuses the read.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::vector<std::string> command;
  // Root may read a file whatever its mode, so the job has to give up root for the mode to count.
  if (::geteuid() == 0) {
    const std::string setpriv = find_program("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "there is no setpriv to run the job as another user";
    command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Runs the harmless "true" with the same three options first, so a host that forbids the
    // change of user skips the test instead of failing it.
    ChildProcess probe(setpriv, {command[1], command[2], command[3], "true"});
    if (probe.wait() != 0) GTEST_SKIP() << "setpriv cannot become user nobody here";
    ASSERT_EQ(::chmod(path("old.p22").c_str(), 0600), 0);
  } else {
    ASSERT_EQ(::chmod(path("old.p22").c_str(), 0), 0);
  }
  // The command is now either setpriv, its options and tarv, or tarv alone; its first element is
  // started and the rest become the arguments.
  command.push_back(program_path("tarv"));
  for (const char* arg : {"/DELETE", "=new", "lib-old.p22", "a"}) command.emplace_back(arg);
  ChildOptions options;
  options.env = {"TARVWORK=/nonexistent"};  // the job ends before it needs one
  options.cwd = dir.path().string();
  options.collect_errors = true;
  ChildProcess job(command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                   options);
  // setpriv replaces itself with the program it starts, so this is tarv's own code in both cases.
  EXPECT_EQ(job.wait(), 5);
  EXPECT_EQ(job.errors(), "tarv: old.p22: Permission denied\n");
}

// Jobs that end with 0 write nothing on standard error, warnings aside, which each name their
// file and say "warning:".
TEST_F(Diagnostics, WarningsAreSaidAndGoodJobsSayNothing) {
  const std::string dup_obj = bytes_of({small("c"), small("c")});
  const std::string long_desc =
      bytes_of(changed(small("c"), [](ModulePlan& p) { p.desclength = 32001; }));
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string errors;
  };
  // An entry named twice only warns under /DELETE and the job ends with 0, unlike /EXTRACT among
  // the failing jobs. The last row deletes x, which its library does not hold: that is no error
  // either, and only the descriptor is mentioned.
  const std::vector<Case> cases = {
      {"an insertion",
       {{"old.p22", kOld}, {"obj.p22", bytes_of(small("c"))}},
       {"/INSERT", "=new", "lib-old", "obj"},
       ""},
      {"a deletion", {{"old.p22", kOld}}, {"/DELETE", "=new", "lib-old", "a"}, ""},
      {"an extraction", {{"old.p22", kOld}}, {"/EXTRACT", "=new", "lib-old", "b"}, ""},
      {"a module name twice in an object file",
       {{"old.p22", kOld}, {"obj.p22", dup_obj}},
       {"/INSERT", "=new", "lib-old", "obj"},
       "tarv: obj.P22: warning: duplicate entry name: c (module at offset 98)\n"},
      {"an entry named twice",
       {{"old.p22", kOld}},
       {"/DELETE", "=new", "lib-old", "a", "a"},
       "tarv: old.P22: warning: entry named twice: a\n"},
      {"a long descriptor",
       {{"old.p22", long_desc + kEndWord}},
       {"/DELETE", "=new", "lib-old", "x"},
       "tarv: old.P22: warning: module c: descriptor length 32001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    write_files(scratch, c.files);
    const JobResult result = tarv_in(scratch, c.args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.errors, c.errors);
  }
}

// make shows what a rule's command writes on standard error; the listing stays in its file.
TEST_F(Diagnostics, AMakefileRuleShowsTheErrorWhileTheListingGoesToAFile) {
  const std::string make = "/usr/bin/make";
  if (::access(make.c_str(), X_OK) != 0) GTEST_SKIP() << "make is not installed";
  // The target new.P22 does not exist, so make runs the rule. Only standard output is redirected,
  // which leaves standard error to reach make's own.
  write_file(path("Makefile"),
             "new.P22:\n\t" + program_path("tarv") + " /DELETE =new lib-missing a > job.log\n");
  ChildOptions options;
  options.env = {"PATH=/usr/bin:/bin", "TARVWORK=" + dir.path().string()};
  options.cwd = dir.path().string();
  options.collect_errors = true;
  // Without -s make would echo the command on standard output, which is expected to be empty
  // below.
  ChildProcess job(make, {"-s"}, options);
  // This 2 is make's own code for a failed rule, not the job's 2 passed on.
  EXPECT_EQ(job.wait(), 2);
  EXPECT_EQ(job.output(), "");
  // Searched for rather than compared whole, since make adds its own line about the failed rule.
  EXPECT_NE(job.errors().find("tarv: missing: cannot open the old library: No such file or "
                              "directory\n"),
            std::string::npos)
      << job.errors();
  std::ifstream log(path("job.log"));
  // Stream buffer iterators keep blanks and newlines, so the listing is compared byte for byte.
  std::string listing((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(listing, kBanner + std::string("*** File does not exists: missing\n"));
}

}  // namespace
}  // namespace tarv::testkit
