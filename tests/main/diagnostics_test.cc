// Errors and warnings on standard error: every job of the table writes there the whole of
// what the table says, each line one of tarv(1)'s DIAGNOSTICS, and every line of that list
// is written by a job of the table; run in this process it writes the same, and the same
// listing; a job that worked says nothing there. A makefile rule whose listing goes to a
// file shows the error on make's terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "job_fixture.h"
#include "main/switches.h"
#include "support/exit_codes.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// One job of the table: the files of its scratch directory, its arguments, and what it is to
// end with: its code and the whole of its standard error.
struct DiagnosedJob {
  std::string what;
  // Written to the scratch directory; kDir makes a directory, kShut one nobody but its owner
  // may write (mode 0555), kOpen one everyone may write, kBig a file larger than 4 GiB.
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  int code;
  std::string errors;  // standard error, whole
  // What the host must give the job beyond files (a limit, a standard input or output, a
  // user); such a job runs only as a program, the others in this process too.
  enum class Host : std::uint8_t {
    plain,
    file_size_600,    // ulimit -f: 600 bytes
    least_memory,     // the least address space the program starts with
    output_full,      // standard output /dev/full
    input_directory,  // standard input a directory
    as_nobody,        // the job's user may not write the kShut directory (as root: nobody)
    foreign_link,     // "shared" is sticky and writable by all; lib.p22 there another's link
    held_library,     // this process holds the lock of an in-place job on old.p22 throughout
    held_briefly,     // the same for half a second from the job's start
    // Another program renames the file "intruder" over lib.p22 as the new library is synced,
    // or over the new library's hidden name once it has one (a preloaded library does).
    intruder_over_library,
    intruder_over_hidden_name,
  };
  Host host = Host::plain;
};

const std::string kDir = "<dir>";
const std::string kShut = "<shut>";
const std::string kOpen = "<open>";
const std::string kBig = "<big>";
const std::string kEndWord(2, '\0');
const std::string kA = bytes_of(small("a"), 1);
const std::string kOld = kA + bytes_of(small("b"), 2) + kEndWord;
// What follows the line of a misused switch: the usage, no diagnostic of its own.
const std::string kUsageLines =
    std::string(kShortUsage) + "\nTry 'tarv --help' for more information.\n";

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

std::string example(const std::string& name) {
  return read_file(std::string(TARV_SOURCE_DIR) + "/examples/" + name);
}

// Every line of tarv(1)'s DIAGNOSTICS is provoked by a job of this table, and every line a
// job of it writes is one of them (see EveryLineOfTheManualIsWrittenAsItSays).
std::vector<DiagnosedJob> diagnosed_jobs() {
  using Host = DiagnosedJob::Host;
  const std::string cut_pages = bytes_of(changed(small("c"), [](ModulePlan& p) { p.cut = 50; }));
  const std::string short_desc =
      bytes_of(changed(small("c"), [](ModulePlan& p) { p.desclength = 43; }));
  const std::string sum = bytes_of(small("", 0));
  const std::string dup_obj = bytes_of({small("c"), small("c")});
  const std::string long_desc =
      bytes_of(changed(small("c"), [](ModulePlan& p) { p.desclength = 32001; }));
  const std::string many_externals = bytes_of(changed(small("c"), [](ModulePlan& p) {
    p.externals.assign(12001, ExternalPlan{"e", 0, 0});
  }));
  const std::string many_links =
      bytes_of(changed(small("c"), [](ModulePlan& p) { p.linkcount = 12001; }));
  std::string items;
  for (int i = 0; i < 65536; ++i) items += "a\n";
  // The length word 32768 in b's place: the walk ends there, b's bytes after it.
  std::string damaged = kOld;
  const struct passwd* user = ::getpwuid(::geteuid());
  const std::string holder = "process " + std::to_string(::getpid()) + " of user " +
                             (user != nullptr ? user->pw_name : std::to_string(::geteuid()));
  damaged[kA.size()] = '\x80';
  damaged[kA.size() + 1] = '\0';
  return {
      // A job that works says nothing.
      {"an insertion",
       {{"old.p22", kOld}, {"obj.p22", bytes_of(small("c"))}},
       {"/INSERT", "=new", "lib-old", "obj"},
       0,
       ""},
      {"a deletion", {{"old.p22", kOld}}, {"/DELETE", "=new", "lib-old", "a"}, 0, ""},
      {"an extraction", {{"old.p22", kOld}}, {"/EXTRACT", "=new", "lib-old", "b"}, 0, ""},
      // The I/O error reports, in the host's words.
      {"a file size limit",
       {{"old.p22", example("old.p22")}, {"add.p22", example("add.p22")}},
       {"/INSERT", "=new", "add", "lib-old"},
       101,
       // The work files' closes on the way out fail too, and say nothing more.
       "tarv: new.P22: File too large\n",
       Host::file_size_600},
      {"a new library's directory that is missing",
       {{"old.p22", kOld}},
       {"/DELETE", "=nodir/new", "lib-old", "a"},
       3,
       "tarv: nodir/new.P22: No such file or directory\n"},
      {"a new library name that is a directory",
       {{"old.p22", kOld}, {"dir.P22", kDir}},
       {"/DELETE", "=dir", "lib-old", "x"},
       5,
       "tarv: dir.P22: Is a directory\n"},
      // The old library.
      {"a missing old library",
       {},
       {"/DELETE", "=new", "lib-missing", "a"},
       2,
       "tarv: missing: cannot open the old library: No such file or directory\n"},
      {"a directory as the old library",
       {{"dir.P22", kDir}},
       {"/DELETE", "=new", "lib-dir", "a"},
       2,
       "tarv: dir.P22: is a directory\n"},
      {"an old library larger than 4 GiB",
       {{"big.p22", kBig}},
       {"/DELETE", "=new", "lib-big.p22", "a"},
       2,
       "tarv: big.p22: larger than 4 GiB\n"},
      // The job's own ends before anything changes.
      {"a PARAMIN file that is missing",
       {},
       {"PARAMIN-nofile"},
       2,
       "tarv: nofile: cannot open the PARAMIN file: No such file or directory\n"},
      // Offset 0 of a process's memory is mapped to nothing: EIO. The library in place keeps
      // its modules.
      {"a PARAMIN file the host cannot read, in place",
       {{"old.p22", kOld}},
       {"/EXTRACT", "=old", "paramin-/proc/self/mem", "lib-old"},
       162,
       "tarv: /proc/self/mem: cannot read the PARAMIN file: Input/output error\n"},
      {"a directory as standard input for PARAMIN-",
       {{"old.p22", kOld}},
       {"/EXTRACT", "=old", "PARAMIN-", "lib-old"},
       5,
       "tarv: standard input: cannot read the PARAMIN file: Is a directory\n",
       Host::input_directory},
      {"a PARAMIN file that names itself",
       {{"self", "paramin-self"}},
       {"paramin-self"},
       2,
       "tarv: self: PARAMIN files nested more than 16 deep\n"},
      {"a device as the old library",
       {},
       {"/DELETE", "=new", "lib-/dev/null", "a"},
       2,
       "tarv: /dev/null: not a regular file\n"},
      {"a work directory the job's user may not write",
       {{"old.p22", kOld}, {"shut", kShut}},
       {"/DELETE", "=new-shut", "lib-old", "a"},
       5,
       "tarv: shut: Permission denied\n"
       "tarv: shut\\TARVWRK.DAT: cannot create the work file: Permission denied\n",
       Host::as_nobody},
      {"a new library's directory the job's user may not write",
       {{"old.p22", kOld}, {"shut", kShut}, {"wk", kOpen}},
       {"/DELETE", "=shut/new-wk", "lib-old", "a"},
       5,
       "tarv: shut: Permission denied\ntarv: shut/new.P22: Permission denied\n",
       Host::as_nobody},
      // Command lines that ask for no job.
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
      {"the help asked for",
       {},
       {"HELP"},
       1,
       "tarv: specify parameters (tarv --help shows the usage)\n"},
      // /EXTRACT items not found.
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
      // Module sizes.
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
      {"old library module sizes that can't be walked, after a SUM entry",
       {{"old.p22", kA + sum + short_desc + kEndWord}},
       {"/DELETE", "=new", "lib-old", "x"},
       100,
       "tarv: old.P22: module c at offset 108: module sizes that do not fit the file\n"},
      // Run-time errors.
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
      {"65536 items",
       {{"old.p22", kOld}, {"items", items}},
       {"/DELETE", "=new", "lib-old", "paramin-items"},
       201,
       "tarv: a count or index out of range (run-time error 201)\n"},
      {"the least memory the program starts with",
       {{"old.p22", example("old.p22")},
        {"add.p22", example("add.p22")},
        {"replace.p22", example("replace.p22")}},
       {"/INSERT", "=new", "replace", "add", "lib-old"},
       203,
       "tarv: out of memory (run-time error 203)\n",
       Host::least_memory},
      // Warnings: the job goes on.
      {"a module name twice in an object file",
       {{"old.p22", kOld}, {"obj.p22", dup_obj}},
       {"/INSERT", "=new", "lib-old", "obj"},
       0,
       "tarv: obj.P22: warning: duplicate entry name: c (module at offset 98)\n"},
      {"an entry named twice",
       {{"old.p22", kOld}},
       {"/DELETE", "=new", "lib-old", "a", "a"},
       0,
       "tarv: old.P22: warning: entry named twice: a\n"},
      {"an object module of 12001 externals",
       {{"old.p22", kOld}, {"obj.p22", many_externals}},
       {"/INSERT", "=new", "lib-old", "obj"},
       0,
       "tarv: obj.P22: warning: module c at offset 0: too many externals: 12001\n"},
      {"an object module of 12001 links",
       {{"old.p22", kOld}, {"obj.p22", many_links}},
       {"/INSERT", "=new", "lib-old", "obj"},
       0,
       "tarv: obj.P22: warning: module c at offset 0: too many links: 12001\n"},
      {"a long descriptor",
       {{"old.p22", long_desc + kEndWord}},
       {"/DELETE", "=new", "lib-old", "x"},
       0,
       "tarv: old.P22: warning: module c: descriptor length 32001\n"},
      {"a PARAMIN file named inside another before more tokens",
       {{"old.p22", kOld}, {"outer", "a paramin-inner b entry-1"}, {"inner", "x"}},
       {"/DELETE", "=new", "lib-old", "paramin-outer"},
       0,
       "tarv: outer: warning: nested PARAMIN file inner ends it; tokens after it not read: 2\n"},
      // The walk's end.
      {"bytes after a damaged length word, to a new library",
       {{"old.p22", damaged}},
       {"/DELETE", "=new", "lib-old", "a"},
       0,
       "tarv: old.P22: walk ended at offset 98 at length word 32768; 98 bytes after it not "
       "copied\n"},
      {"a module after a damaged length word, in place",
       {{"old.p22", damaged}},
       {"/DELETE", "=old", "lib-old", "a"},
       100,
       "tarv: old.P22: walk ended at offset 98 at length word 32768; 98 bytes after it not "
       "copied\ntarv: old.P22: a module after the walk's end at offset 98: not updated in place, "
       "left as it is\n"},
      {"another user's link in a shared sticky directory, in place",
       {{"obj.p22", bytes_of(small("c"))}},
       {"/INSERT", "=shared/lib", "obj", "lib-shared/lib"},
       5,
       "tarv: shared/lib.P22: symbolic link of another user in a shared sticky directory: not "
       "followed\n",
       Host::foreign_link},
      // An in-place library that another process holds: this one, named as the host tells.
      {"a held library, not waited for",
       {{"old.p22", kOld}},
       {"--wait=0", "/DELETE", "=old", "lib-old", "a"},
       5,
       "tarv: old.P22: in use by " + holder + ": not waited for\n",
       Host::held_library},
      {"a held library, waited for two seconds",
       {{"old.p22", kOld}},
       {"--wait=2", "/DELETE", "=old", "lib-old", "a"},
       5,
       "tarv: old.P22: in use by " + holder +
           ": waiting up to 2 seconds\ntarv: old.P22: in use by " + holder +
           ": gave up after 2 seconds\n",
       Host::held_library},
      {"a library held for a moment",
       {{"old.p22", kOld}},
       {"/DELETE", "=old", "lib-old", "a"},
       0,
       "tarv: old.P22: in use by " + holder + ": waiting\n",
       Host::held_briefly},
      // Another program's file under the library's name, or the hidden name, before the
      // commit: both stay as they are (the hidden name's random part is shown as "??????").
      {"another program's file renamed over the library during an update in place",
       {{"lib.p22", kOld}, {"intruder", "another program's file"}},
       {"/DELETE", "=lib", "lib-lib", "a"},
       5,
       "tarv: lib.P22: replaced by another program while the job ran; left as it is, the new "
       "library is .lib.p22.??????\ntarv: lib.P22: Permission denied\n",
       Host::intruder_over_library},
      {"another program's file renamed over the new library's hidden name",
       {{"lib.p22", kOld}, {"intruder", "another program's file"}},
       {"/DELETE", "=lib", "lib-lib", "a"},
       5,
       "tarv: .lib.p22.??????: another program's file, not the new library, stands under this "
       "name; lib.P22 left as it is\ntarv: lib.P22: Permission denied\n",
       Host::intruder_over_hidden_name},
      {"a standard output that fails",
       {{"old.p22", kOld}},
       {"/DELETE", "=new", "lib-old", "a"},
       101,
       "tarv: standard output: No space left on device\n",
       Host::output_full},
      // A dry run, and switches misused: these end before anything is opened, their line
      // followed by the short usage and the pointer to --help.
      {"a dry run",
       {{"old.p22", kOld}},
       {"/DELETE", "=new", "lib-old", "a", "-n"},
       0,
       "tarv: new.P22: dry run: not written\n"},
      {"an unknown switch",
       {{"old.p22", kOld}},
       {"/DELETE", "=new", "lib-old", "a", "-x"},
       64,
       "tarv: -x: unknown switch\n" + kUsageLines},
      {"a switch without its value",
       {{"old.p22", kOld}},
       {"/DELETE", "=old", "lib-old", "--wait"},
       64,
       "tarv: --wait: needs a value\n" + kUsageLines},
      {"a switch with a bad value",
       {{"old.p22", kOld}},
       {"--wait=soon", "/DELETE", "lib-old"},
       64,
       "tarv: --wait: not a whole number of seconds (0 to 4294967295): 'soon'\n" + kUsageLines},
  };
}

void write_files(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes == kDir || bytes == kShut || bytes == kOpen) {
      fs::create_directory(dir / name);
      const mode_t mode = bytes == kShut ? 0555 : bytes == kOpen ? 0777 : 0755;
      ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    } else if (bytes == kBig) {
      write_file(dir / name, "");
      ASSERT_EQ(::truncate((dir / name).c_str(), (off_t{1} << 32) + 1), 0);
    } else {
      write_file(dir / name, bytes);
    }
  }
}

// The files of a directory by name with their bytes (a large one by its size, directories as
// "<dir>"): what a job that failed leaves as it was.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name] = kDir;
    } else if (entry.file_size() > (std::uintmax_t{1} << 24)) {
      files[name] = "size " + std::to_string(entry.file_size());
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// What the host kind of `job` needs in `dir` besides its files; a reason when this host
// cannot give it.
std::string set_up(const DiagnosedJob& job, const TempDir& dir) {
  using Host = DiagnosedJob::Host;
  if (job.host == Host::as_nobody) ::chmod(dir.path().c_str(), 0755);
  if (job.host != Host::foreign_link) return {};
  if (::geteuid() != 0) return "only root can give a link to another user";
  fs::create_directory(dir / "shared");
  fs::create_directory(dir / "elsewhere");
  ::chmod((dir / "shared").c_str(), 01777);
  write_file(dir / "elsewhere/lib.p22", kOld);
  fs::create_symlink(dir / "elsewhere/lib.p22", dir / "shared/lib.p22");
  if (::lchown((dir / "shared/lib.p22").c_str(), 54321, 54321) != 0) {
    return "the link could not be given to another user";
  }
  return {};
}

// Runs the job of `job` as a program in `dir`, with what its host kind asks; a reason in
// `skipped` when this host cannot give it.
JobResult run_child(const DiagnosedJob& job, const TempDir& dir, std::string& skipped) {
  using Host = DiagnosedJob::Host;
  ChildOptions options;
  options.env = {"TARVWORK=" + dir.path().string()};
  options.cwd = dir.path().string();
  options.collect_errors = true;
  options.timeout = 120;
  std::string program = program_path("tarv");
  std::vector<std::string> args = job.args;
  int held = -1;
  std::unique_ptr<HeldLock> lock;
  switch (job.host) {
    case Host::plain:
    case Host::least_memory:
      break;
    case Host::file_size_600:
      options.file_size = 600;
      break;
    case Host::output_full:
      held = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (held < 0) skipped = "no /dev/full on this host";
      options.stdout_fd = held;
      break;
    case Host::input_directory:
      held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      options.stdin_fd = held;
      break;
    case Host::as_nobody:
      if (::geteuid() == 0) {
        program = find_program("setpriv");
        if (program.empty()) skipped = "there is no setpriv to run the job as another user";
        args.insert(args.begin(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", program_path("tarv")});
      }
      break;
    case Host::foreign_link:
      break;
    case Host::held_library:
    case Host::held_briefly:
      lock = std::make_unique<HeldLock>(dir / "old.p22", LockKind::job);
      if (!lock->held()) skipped = "the library's lock could not be taken";
      break;
    case Host::intruder_over_library:
    case Host::intruder_over_hidden_name:
      options.env.push_back(std::string("LD_PRELOAD=") + TARV_COMMIT_CALLS);
      options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
      options.env.push_back("INTRUDER=intruder");
      options.env.push_back(job.host == Host::intruder_over_library ? "INTRUDE_OVER=lib.p22"
                                                                    : "INTRUDE_OVER=hidden");
      break;
  }
  // A brief holder lets go while the job waits.
  std::thread letting_go;
  if (job.host == Host::held_briefly && skipped.empty()) {
    letting_go = std::thread([&lock] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      lock.reset();
    });
  }
#if defined(__SANITIZE_ADDRESS__)
  if (job.host == Host::least_memory) {
    skipped = "the address sanitizer needs more address space than the limits leave";
  }
#endif
  JobResult result;
  if (!skipped.empty()) {
    if (letting_go.joinable()) letting_go.join();
    return result;
  }
  if (job.host == Host::least_memory) {
    // Up from where the loader cannot even start the program: the first limit it starts at.
    for (rlim_t limit = rlim_t{4} << 20; limit < rlim_t{64} << 20; limit += rlim_t{16} << 10) {
      options.address_space = limit;
      ChildProcess child(program, args, options);
      result.code = child.wait();
      result.output = child.output();
      result.errors = child.errors();
      if (result.code != kNoProgram && result.code != 127) break;
    }
  } else {
    ChildProcess child(program, args, options);
    result.code = child.wait();
    result.output = child.output();
    result.errors = child.errors();
  }
  if (letting_go.joinable()) letting_go.join();
  if (held >= 0) ::close(held);
  return result;
}

// A form of tarv(1)'s DIAGNOSTICS as a pattern of the whole line: its bold words as written,
// each italic word any text.
struct ManualForm {
  std::string text;  // as the manual shows it, italic words in <>
  std::regex pattern;
  std::size_t literal = 0;  // characters of its bold words: the more, the more particular
};

// groff's words of one macro line: quoted or blank-separated, escapes resolved.
std::vector<std::string> macro_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else if (c == '\\' && line.substr(i, 2) == "\\-") {
      word += '-';
      any = true;
      ++i;
    } else if (c == '\\' && line.substr(i, 4) == "\\(dq") {
      word += '"';
      any = true;
      i += 3;
    } else if (c == '\\' && line.substr(i, 4) == "\\(aq") {
      word += '\'';
      any = true;
      i += 3;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The line forms of DIAGNOSTICS: every tag of its list (the line after .TP or .TQ).
std::vector<ManualForm> manual_forms() {
  std::ifstream page(std::string(TARV_SOURCE_DIR) + "/man/tarv.1");
  std::vector<ManualForm> forms;
  std::string line;
  bool inside = false;
  bool tag = false;
  while (std::getline(page, line)) {
    if (line.starts_with(".SH")) inside = line == ".SH DIAGNOSTICS";
    if (!inside) continue;
    if (line == ".TP" || line == ".TQ") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    const bool bold_first = line.starts_with(".B ") || line.starts_with(".BI ");
    if (!bold_first && !line.starts_with(".IB ")) continue;
    const std::vector<std::string> words = macro_words(line.substr(line.find(' ') + 1));
    ManualForm form;
    std::string pattern = "tarv: ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      const bool bold = line.starts_with(".B ") || (i % 2 == 0) == bold_first;
      const std::string word = line.starts_with(".B ") && i > 0 ? " " + words[i] : words[i];
      form.text += bold ? word : "<" + word + ">";
      pattern += bold ? regex_escaped(word) : ".+";
      if (bold) form.literal += word.size();
    }
    form.pattern = std::regex(pattern);
    forms.push_back(std::move(form));
  }
  return forms;
}

using Diagnostics = JobTest;

// The one table of tarv(1)'s DIAGNOSTICS: each job writes the whole of its standard error as
// the table says (and, run in this process where its host allows, the same lines and the
// listing of the program); each line of each job is one form of the manual's list, the most
// particular that it matches, and each form of the list is written by one job or more.
TEST_F(Diagnostics, EveryLineOfTheManualIsWrittenAsItSays) {
  const std::vector<ManualForm> forms = manual_forms();
  ASSERT_GE(forms.size(), 30u) << "the DIAGNOSTICS list of man/tarv.1 was not read";
  std::vector<int> written(forms.size(), 0);
  std::vector<std::string> skips;
  for (const DiagnosedJob& job : diagnosed_jobs()) {
    SCOPED_TRACE(job.what);
    TempDir scratch;
    write_files(scratch, job.files);
    std::string skipped = set_up(job, scratch);
    const auto before = contents(scratch.path());
    const JobResult child = skipped.empty() ? run_child(job, scratch, skipped) : JobResult{};
    if (!skipped.empty()) {
      skips.push_back(job.what + ": " + skipped);
      continue;
    }
    EXPECT_EQ(child.code, job.code) << child.output;
    // The six random characters of a hidden name.
    const std::string errors =
        std::regex_replace(child.errors, std::regex(R"((\.lib\.p22\.)[a-z0-9]{6})"), "$1??????");
    EXPECT_EQ(errors, job.errors);
    // A job that failed before its end changed nothing (an /EXTRACT that missed items keeps
    // the new library it wrote), but for what another program renamed.
    const bool intruded = job.host == DiagnosedJob::Host::intruder_over_library ||
                          job.host == DiagnosedJob::Host::intruder_over_hidden_name;
    if (job.code > 1 && !intruded) {
      EXPECT_EQ(contents(scratch.path()), before);
    }
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      if (job.code == support::kExitUsage && kUsageLines.find(line + "\n") != std::string::npos) {
        continue;
      }
      // The forms it matches with the most bold characters (two forms may read alike:
      // "<file>: <words>" and "<dir>: <words>").
      std::vector<std::size_t> best;
      for (std::size_t f = 0; f < forms.size(); ++f) {
        if (!std::regex_match(line, forms[f].pattern)) continue;
        if (!best.empty() && forms[f].literal < forms[best.front()].literal) continue;
        if (!best.empty() && forms[f].literal > forms[best.front()].literal) best.clear();
        best.push_back(f);
      }
      EXPECT_FALSE(best.empty()) << "a line that tarv(1) does not list: " << line;
      for (std::size_t f : best) ++written[f];
    }
    if (job.host != DiagnosedJob::Host::plain) continue;
    const JobResult inside = run_in_process(job.args, {"TARVWORK=" + scratch.path().string()}, {},
                                            scratch.path().string());
    EXPECT_EQ(inside.code, job.code);
    EXPECT_EQ(inside.output, child.output);
    EXPECT_EQ(inside.errors, job.errors);
  }
  for (const std::string& skip : skips) std::cout << "not run here: " << skip << "\n";
  if (!skips.empty()) return;  // a form of a job not run is not looked for
  for (std::size_t f = 0; f < forms.size(); ++f) {
    EXPECT_GT(written[f], 0) << "a line of tarv(1) that no job writes: " << forms[f].text;
  }
}

// The job's memory budget runs out, in the keyed store's configuration or later: limits that
// rise until the job has enough meet both lines. Only a job inside a test has a budget (the
// program sets none and meets only the host's limit, "out of memory"), so tarv(1) does not
// list the first.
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
