// Libraries that other users reach, updated by the real tarv program: the old library is one
// file from the first look to the commit, permissions survive an update whole, links lead a
// job only where the host would let them, and a job whose listing could not be written out
// commits nothing. Other users are made up by number: setpriv runs the program as them, no
// password entry is needed and nothing is left to clean up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "robust_fixture.h"
#include "testkit/pseudo_terminal.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary
};
constexpr gid_t kSecret = 61010;   // carol's group
constexpr gid_t kForeign = 61011;  // a group carol is not in
const User kMal{61001, 61001, {}};
const User kCarol{61002, 61002, {kSecret}};
const User kThird{61003, 61003, {}};

// Why other users cannot run the program here; empty when they can.
std::string no_users() {
  if (::geteuid() != 0) return "the tests do not run as root: no other user to become";
  if (find_program("setpriv").empty()) return "no setpriv on this host";
  return {};
}

struct Run {
  const User* user = nullptr;  // nullptr: the test's own user
  mode_t mask = 022;
  std::string cwd;
  std::string work;                // TARVWORK
  std::vector<std::string> env{};  // more of the environment
};

// The tarv program with `args` as `how` says, its standard error apart.
JobResult run_tarv(const Run& how, const std::vector<std::string>& args) {
  char mask[8];
  std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(how.mask));
  std::vector<std::string> argv = {"-c", std::string("umask ") + mask + "; exec \"$0\" \"$@\""};
  if (how.user != nullptr) {
    argv.push_back(find_program("setpriv"));
    argv.push_back("--reuid=" + std::to_string(how.user->uid));
    argv.push_back("--regid=" + std::to_string(how.user->gid));
    std::string groups;
    for (gid_t g : how.user->groups) groups += (groups.empty() ? "" : ",") + std::to_string(g);
    argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  }
  argv.push_back(program_path("tarv"));
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TARVWORK=" + how.work};
  env.insert(env.end(), how.env.begin(), how.env.end());
  ChildProcess child("/bin/sh", argv,
                     {.env = env, .cwd = how.cwd, .timeout = 120, .collect_errors = true});
  JobResult result;
  result.code = child.wait();
  result.output = child.output();
  result.errors = child.errors();
  return result;
}

// An owner or group that chown leaves as it is.
constexpr uid_t kAsMade = static_cast<uid_t>(-1);

// A scratch directory with the given mode and owner.
void make_dir(const std::string& path, mode_t mode, uid_t owner = kAsMade, gid_t group = kAsMade) {
  fs::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void place_file(const std::string& path, const std::string& bytes, mode_t mode,
                uid_t owner = kAsMade, gid_t group = kAsMade) {
  write_file(path, bytes);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void plant_link(const std::string& target, const std::string& path, uid_t owner) {
  fs::create_symlink(target, path);
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The entries of a directory, each with its bytes, or "-> " and its target for a link.
std::map<std::string, std::string> snapshot_links(const std::string& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    found[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                     : read_file(entry.path().string());
  }
  return found;
}

// Whether `path` is a regular file, not a link, whose bytes hold `secret`; `st` receives its
// status. A name that is gone holds nothing.
bool holds_secret(const std::string& path, const std::string& secret, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular && bytes.find(secret) != std::string::npos;
}

const std::string kLibrary = build_library({small("a"), small("b")});
const std::string kObject = build_library({small("x")});
// kLibrary with the module of kObject appended.
const std::string kUpdated = kLibrary.substr(0, kLibrary.size() - kEndWord.size()) +
                             kObject.substr(0, kObject.size() - kEndWord.size()) + kEndWord;

// Root updates in place a library in a directory of mal, who swaps its name between a link
// to a third user's private library and a file of her own all the while, and reads what
// stands there between the swaps. Whatever a job read, the file it leaves has the owner and
// mode of that very file: no file that holds the private library's modules is ever open to
// mal.
TEST(SharedLibrary, ANameSwappedDuringAnInPlaceUpdateLeaksNothing) {
  if (std::string why = no_users(); !why.empty()) GTEST_SKIP() << why;
  TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string third = top / "third";
  const std::string mal = top / "mal";
  const std::string secret = bytes_of(small("secret"));
  make_dir(third, 0711, kThird.uid, kThird.gid);
  place_file(third + "/private.p22", secret + kEndWord, 0600, kThird.uid, kThird.gid);
  make_dir(mal, 0755, kMal.uid, kMal.gid);
  place_file(mal + "/mine.p22", kLibrary, 0644, kMal.uid, kMal.gid);
  place_file(mal + "/lib.p22", kLibrary, 0644, kMal.uid, kMal.gid);
  place_file(mal + "/obj.p22", kObject, 0644, kMal.uid, kMal.gid);
  TempDir work;

  const pid_t parent = ::getpid();
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kMal.gid) != 0 || ::setuid(kMal.uid) != 0 ||
        ::chdir(mal.c_str()) != 0) {
      ::_exit(1);
    }
    // Between the swaps mal reads what stands under the name; what she may read of the
    // private library she keeps.
    struct stat st {};
    while (::getppid() == parent) {  // a test that died takes its swapper with it
      ::unlink(".l");
      if (::symlink("../third/private.p22", ".l") != 0) continue;
      if (holds_secret("lib.p22", secret, st)) write_file(mal + "/leaked.p22", secret);
      ::rename(".l", "lib.p22");
      ::unlink(".o");
      if (::link("mine.p22", ".o") != 0) continue;
      if (holds_secret("lib.p22", secret, st)) write_file(mal + "/leaked.p22", secret);
      ::rename(".o", "lib.p22");
    }
    ::_exit(0);
  }
  int refused = 0;
  for (int round = 0; round < 30; ++round) {
    JobResult result =
        run_tarv({.cwd = mal, .work = work.path().string()}, {"/INSERT", "=lib", "obj", "lib-lib"});
    if (result.code != 0) ++refused;
    for (const std::string& dir : {mal, third}) {
      for (const std::string& name : entries(dir)) {
        // The name changes all the while: the file is looked at through one descriptor.
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (!holds_secret(path, secret, st)) continue;
        EXPECT_EQ(st.st_uid, kThird.uid) << "round " << round << ": " << path;
        EXPECT_EQ(st.st_mode & 077, 0u)
            << "round " << round << ": " << path << " mode " << std::oct << (st.st_mode & 0777);
      }
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_FALSE(exists(mal + "/leaked.p22")) << "mal read the private library";
  RecordProperty("refused", refused);
}

// A library whose in-place job warns and waits for a key after copying "a": "a", a module
// "w" of an over-long descriptor, and "b", which the job deletes. The bytes it keeps (all but
// "b" and the end word).
std::string write_waiting_library(const std::string& path) {
  ModulePlan waiting = small("w");
  waiting.desclength = 32001;
  const std::string kept = bytes_of(small("a")) + bytes_of(waiting, 1);
  write_file(path, kept + bytes_of(small("b"), 2) + kEndWord);
  return kept;
}

// The in-place /DELETE of "b" from `dir`/lib.p22, waiting for its key on `terminal`, with
// `env` more of its environment.
std::unique_ptr<ChildProcess> start_waiting_job(const TempDir& dir, const TempDir& work,
                                                const PseudoTerminal& terminal,
                                                const std::vector<std::string>& env) {
  std::vector<std::string> all = {"TARVWORK=" + work.path().string()};
  all.insert(all.end(), env.begin(), env.end());
  auto job = std::make_unique<ChildProcess>(
      program_path("tarv"), std::vector<std::string>{"/DELETE", "=lib", "lib-lib", "b"},
      ChildOptions{.env = all,
                   .cwd = dir.path().string(),
                   .terminal = terminal.slave_name(),
                   .timeout = 60,
                   .collect_errors = true});
  EXPECT_TRUE(job->read_until("press any to continue ")) << job->output();
  return job;
}

// A program renames its own file over the library while a job updates it in place (the job
// waits for a key at a suspicious module): the job ends with the I/O error report naming the
// library, says so on standard error, and leaves both files, its own under its hidden name.
TEST(SharedLibrary, AFileRenamedOverTheLibraryDuringTheJobIsLeftAndReported) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  TempDir dir;
  TempDir work;
  const std::string kept = write_waiting_library(dir / "lib.p22");
  auto job = start_waiting_job(dir, work, terminal, {});
  write_file(dir / "edited", "an editor's own library");
  fs::rename(dir / "edited", dir / "lib.p22");
  ASSERT_TRUE(terminal.type("x"));
  EXPECT_EQ(job->wait(), 5) << job->output();
  EXPECT_NE(job->output().find("**  File I/O Error 5   File access denied\n File lib.P22\n"),
            std::string::npos)
      << job->output();
  EXPECT_NE(job->errors().find("tarv: lib.P22: replaced by another program while the job ran"),
            std::string::npos)
      << job->errors();
  EXPECT_EQ(read_file(dir / "lib.p22"), "an editor's own library");
  std::vector<std::string> names = entries(dir.path().string());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".lib.p22.")) << names[0];
  EXPECT_EQ(read_file(dir / names[0]), kept + kEndWord);
  EXPECT_NE(job->errors().find(names[0]), std::string::npos) << job->errors();
}

// Where the file system makes no files without a name (a preloaded library refuses them),
// the new library has its hidden name while the job runs: a program that renames its own
// file over that name (the job waits for a key meanwhile) keeps its file there, the job ends
// with the I/O error report, says so on standard error, and moves nothing in.
TEST(SharedLibrary, AFileRenamedOverTheHiddenNameDuringTheJobIsLeftAndReported) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  TempDir dir;
  TempDir work;
  write_waiting_library(dir / "lib.p22");
  const std::string library = read_file(dir / "lib.p22");
  auto job = start_waiting_job(dir, work, terminal,
                               {std::string("LD_PRELOAD=") + TARV_NO_UNNAMED_FILES,
                                "ASAN_OPTIONS=verify_asan_link_order=0"});
  std::vector<std::string> names = entries(dir.path().string());
  ASSERT_EQ(names.size(), 2u);
  const std::string hidden = names[0];
  ASSERT_TRUE(hidden.starts_with(".lib.p22.")) << hidden;
  write_file(dir / "mine", "another program's own file");
  fs::rename(dir / "mine", dir / hidden);
  ASSERT_TRUE(terminal.type("x"));
  EXPECT_EQ(job->wait(), 5) << job->output();
  EXPECT_NE(job->output().find("**  File I/O Error 5   File access denied\n File lib.P22\n"),
            std::string::npos)
      << job->output();
  EXPECT_EQ(job->errors(),
            "tarv: lib.P22: warning: module w: descriptor length 32001\n"
            "tarv: " +
                hidden +
                ": another program's file, not the new library, stands under "
                "this name; lib.P22 left as it is\n"
                "tarv: lib.P22: Permission denied\n");
  EXPECT_EQ(entries(dir.path().string()), (std::vector<std::string>{hidden, "lib.p22"}));
  EXPECT_EQ(read_file(dir / hidden), "another program's own file");
  EXPECT_EQ(read_file(dir / "lib.p22"), library);
}

// The access list of a file as getfacl shows it (numeric ids, no header).
std::string acl_of(const std::string& path) {
  ChildProcess getfacl(find_program("getfacl"), {"-c", "-n", path}, {.collect_errors = true});
  getfacl.wait();
  return getfacl.output();
}

void set_acl(const std::string& path, const std::string& entries) {
  ChildProcess setfacl(find_program("setfacl"), {"-m", entries, path}, {.collect_errors = true});
  ASSERT_EQ(setfacl.wait(), 0) << setfacl.errors();
}

// An in-place update keeps the library's group, bits and access list: the group where the
// user may give it (the owner is in it, or is root), else the group's rights go.
TEST(SharedLibrary, AnUpdateKeepsTheGroupAndTheAccessList) {
  if (std::string why = no_users(); !why.empty()) GTEST_SKIP() << why;
  const bool acls = !find_program("setfacl").empty() && !find_program("getfacl").empty();
  struct Case {
    const char* what;
    const User* runner;
    uid_t owner;
    gid_t group;
    mode_t bits;
    const char* acl;  // setfacl -m entries, nullptr: none
    gid_t want_group;
    mode_t want_bits;
    bool group_cleared;  // the list's entry for the file's group loses its rights
  };
  const Case cases[] = {
      {"own, in the group", &kCarol, kCarol.uid, kSecret, 0640, nullptr, kSecret, 0640, false},
      {"own, in the group, listed", &kCarol, kCarol.uid, kSecret, 0640, "u:61001:---,u:61003:r--",
       kSecret, 0640, false},
      {"own, not in the group", &kCarol, kCarol.uid, kForeign, 0640, nullptr, kCarol.gid, 0600,
       true},
      {"own, not in the group, listed", &kCarol, kCarol.uid, kForeign, 0660, "u:61003:r--",
       kCarol.gid, 0660, true},
      {"root, another's", nullptr, kCarol.uid, kSecret, 0640, "u:61001:---", kSecret, 0640, false},
      {"root's own", nullptr, 0, kSecret, 0640, "g:61011:r--", kSecret, 0640, false},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.acl != nullptr && !acls) {
      skipped = true;
      continue;
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string lib = dir / "lib.p22";
    place_file(lib, kLibrary, c.bits, c.owner, c.group);
    if (c.acl != nullptr) set_acl(lib, c.acl);
    std::string want = acls ? acl_of(lib) : std::string();
    if (c.group_cleared) {
      const std::size_t at = want.find("group::");
      ASSERT_NE(at, std::string::npos) << want;
      want.replace(at, want.find('\n', at) - at, "group::---");
    }
    JobResult result =
        run_tarv({.user = c.runner, .cwd = dir.path().string(), .work = dir.path().string()},
                 {"/DELETE", "=lib", "lib-lib", "b"});
    ASSERT_EQ(result.code, 0) << result.output << result.errors;
    struct stat st = stat_of(lib);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.want_group);
    EXPECT_EQ(st.st_mode & 07777, c.want_bits) << std::oct << (st.st_mode & 07777);
    if (acls) {
      EXPECT_EQ(acl_of(lib), want);
    }
    EXPECT_EQ(read_file(lib), build_library({small("a")}));
  }
  if (skipped) GTEST_SKIP() << "no setfacl or getfacl: access lists not tried";
}

// A directory whose default access list names mal: an update in place gives the library
// exactly the list it had (the bits alone where it had none), so mal reaches it no more than
// before; only a new library that replaces nothing gets the default, as the host gives it to
// any new file there (the umask aside).
TEST(SharedLibrary, TheDirectorysDefaultListReachesOnlyANewLibrary) {
  if (std::string why = no_users(); !why.empty()) GTEST_SKIP() << why;
  if (find_program("setfacl").empty() || find_program("getfacl").empty()) {
    GTEST_SKIP() << "no setfacl or getfacl: access lists cannot be set or read";
  }
  struct Case {
    const char* what;
    const User* runner;  // nullptr: root
    const char* acl;     // the library's own list (setfacl -m entries), nullptr: bits alone
    const char* target;  // the new library's name; the old library's for an update in place
  };
  const Case cases[] = {
      {"own library of bits alone, in place", &kCarol, nullptr, "lib"},
      {"root's update of carol's library of bits alone", nullptr, nullptr, "lib"},
      {"own library with a list of its own, in place", &kCarol, "u:61003:r--", "lib"},
      {"a new library that replaces nothing", &kCarol, nullptr, "fresh"},
      {"root's new library that replaces nothing", nullptr, nullptr, "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    {
      ChildProcess setfacl(find_program("setfacl"), {"-d", "-m", "u:61001:rw-,o::r--", dir.path()},
                           {.collect_errors = true});
      if (setfacl.wait() != 0) GTEST_SKIP() << "no default access list here: " << setfacl.errors();
    }
    const std::string lib = dir / "lib.p22";
    place_file(lib, kLibrary, 0640, kCarol.uid, kSecret);
    ChildProcess strip(find_program("setfacl"), {"-b", lib}, {.collect_errors = true});
    ASSERT_EQ(strip.wait(), 0) << strip.errors();  // the bits alone, nothing inherited
    if (c.acl != nullptr) set_acl(lib, c.acl);
    std::string want = acl_of(lib);
    const std::string target = std::string(c.target) == "lib" ? lib : dir / "fresh.P22";
    if (target != lib) {
      // What the host gives a file made there (mode 0666, as any new file asks).
      const std::string made = dir / "made";
      const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      ::close(fd);
      want = acl_of(made);
      ASSERT_NE(want.find("user:61001:rw-"), std::string::npos) << want;
    }
    JobResult result =
        run_tarv({.user = c.runner, .cwd = dir.path().string(), .work = dir.path().string()},
                 {"/DELETE", "=" + std::string(c.target), "lib-lib", "b"});
    ASSERT_EQ(result.code, 0) << result.output << result.errors;
    EXPECT_EQ(acl_of(target), want);
    EXPECT_EQ(read_file(target), build_library({small("a")}));
  }
}

// A new library's name that another user planted as a link, symbolic or hard, in a shared
// sticky directory is a new file for the mode rules: the job's user owns it, 0666 less the
// umask, and what the link led to stays as it was.
TEST(SharedLibrary, APlantedLinkGivesANewFile) {
  if (std::string why = no_users(); !why.empty()) GTEST_SKIP() << why;
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string shared = top / "shared";
    const std::string elsewhere = top / "etc";
    make_dir(shared, 01777);
    make_dir(elsewhere, 0755);
    place_file(elsewhere + "/hostname", "host\n", 0755);
    place_file(shared + "/old.p22", kLibrary, 0600);
    if (hard) {
      fs::create_hard_link(elsewhere + "/hostname", shared + "/new.p22");
    } else {
      plant_link(elsewhere + "/hostname", shared + "/new.p22", kMal.uid);
    }
    JobResult result =
        run_tarv({.mask = 077, .cwd = shared, .work = shared}, {"/DELETE", "=new", "lib-old", "b"});
    ASSERT_EQ(result.code, 0) << result.output << result.errors;
    struct stat st = stat_of(shared + "/new.p22");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(read_file(elsewhere + "/hostname"), "host\n");
    EXPECT_EQ(stat_of(elsewhere + "/hostname").st_mode & 07777, 0755u);
  }
}

// A library that is a symbolic link, updated under its own name, has its final target updated
// where it is (its mode kept) and the link left as it was; nothing is left in either
// directory.
TEST(SharedLibrary, ASymlinkedLibraryUpdatesItsTargetAndKeepsTheLink) {
  TempDir top;
  const std::string proj = top / "proj";
  const std::string common = top / "common";
  TempDir work;
  struct Case {
    const char* what;
    std::string link;             // what proj/lib.p22 says
    std::string hop;              // what proj/hop.p22 says, if anything
    std::string newlib = "=lib";  // the new library, spelled as the user spells it
  };
  const Case cases[] = {
      {"relative", "../common/lib.p22", ""},
      {"absolute", common + "/lib.p22", ""},
      {"through another link", "hop.p22", "../common/lib.p22"},
      {"the same name spelled otherwise", "../common/lib.p22", "", "=./lib"},
      {"the same name from the root", "../common/lib.p22", "", "=" + proj + "/lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(proj);
    fs::remove_all(common);
    fs::create_directories(proj);
    fs::create_directories(common);
    place_file(common + "/lib.p22", kLibrary, 0640);
    write_file(proj + "/obj.p22", kObject);
    fs::create_symlink(c.link, proj + "/lib.p22");
    if (!c.hop.empty()) fs::create_symlink(c.hop, proj + "/hop.p22");
    JobResult result = run_tarv({.cwd = proj, .work = work.path().string()},
                                {"/INSERT", c.newlib, "obj", "lib-lib"});
    ASSERT_EQ(result.code, 0) << result.output << result.errors;
    EXPECT_EQ(fs::read_symlink(proj + "/lib.p22").string(), c.link);
    EXPECT_EQ(read_file(common + "/lib.p22"), kUpdated);
    EXPECT_EQ(stat_of(common + "/lib.p22").st_mode & 07777, 0640u);
    EXPECT_EQ(entries(common), std::vector<std::string>{"lib.p22"});
    std::vector<std::string> want = {"lib.p22", "obj.p22"};
    if (!c.hop.empty()) want.insert(want.begin(), "hop.p22");
    EXPECT_EQ(entries(proj), want);
  }
}

// A library reached through a chain of links is followed as deep as the host follows links
// in one look-up, 40: updated where the chain ends, every link as it was. One link more, or
// links that lead in a circle, is a name that cannot be opened: the job ends with the I/O
// error report of code 3, the host's words for it on standard error, and nothing changed.
TEST(SharedLibrary, AChainOfFortyLinksIsFollowedAndOneMoreRefused) {
  struct Case {
    const char* what;
    int links;  // lib.p22 -> l1 -> ... -> the library; 0: lib.p22 and l1 lead to each other
    int code;
  };
  const Case cases[] = {{"40 links", 40, 0}, {"41 links", 41, 3}, {"a circle", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string at = dir.path().string();
    write_file(dir / "real.p22", kLibrary);
    write_file(dir / "obj.p22", kObject);
    std::string next = c.links == 0 ? "lib.p22" : "real.p22";
    for (int link = std::max(c.links, 1) - 1; link >= 0; --link) {
      const std::string name = link == 0 ? "lib.p22" : "l" + std::to_string(link);
      fs::create_symlink(next, at + "/" + name);
      next = name;
    }
    const auto before = snapshot_links(at);
    JobResult result = run_tarv({.cwd = at, .work = at}, {"/INSERT", "=lib", "obj", "lib-lib"});
    EXPECT_EQ(result.code, c.code) << result.output << result.errors;
    if (c.code == 0) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(read_file(dir / "real.p22"), kUpdated);
      auto after = before;
      after["real.p22"] = kUpdated;
      EXPECT_EQ(snapshot_links(at), after);
      continue;
    }
    EXPECT_EQ(from_message(result.output),
              "**  File I/O Error 3   Path not found\n File lib.P22\n Program terminated.\n");
    EXPECT_EQ(result.errors, "tarv: lib.P22: Too many levels of symbolic links\n");
    EXPECT_EQ(snapshot_links(at), before);
  }
}

// A library's name that becomes a link after the job walked it to its end and before the
// job opens it there (the preloaded library answers that open as such a name does) is
// walked again, and the job updates the file that stands there.
TEST(SharedLibrary, ANameThatBecomesALinkBeforeItIsOpenedIsWalkedAgain) {
  TempDir dir;
  const std::string at = dir.path().string();
  write_file(dir / "lib.p22", kLibrary);
  write_file(dir / "obj.p22", kObject);
  JobResult result = run_tarv({.cwd = at,
                               .work = at,
                               // AddressSanitizer wants its runtime first among the
                               // libraries; the order matters to neither.
                               .env = {std::string("LD_PRELOAD=") + TARV_LATE_LINK,
                                       "ASAN_OPTIONS=verify_asan_link_order=0"}},
                              {"/INSERT", "=lib", "obj", "lib-lib"});
  EXPECT_EQ(result.code, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read_file(dir / "lib.p22"), kUpdated);
  EXPECT_EQ(entries(at), (std::vector<std::string>{"lib.p22", "obj.p22"}));
}

// A link in a sticky directory that everyone may write leads an in-place job only when it is
// the job's user's or the directory owner's; another's is refused with a message, and
// neither the link nor what it leads to changes. The job decides by the link's owner and the
// directory's, so that the refusal is the same whether the host's own rule for such links
// (fs.protected_symlinks) is on or off; only a job that just reads through such a link
// meets that rule: read where it is off, refused as a file that may not be read where it is
// on.
TEST(SharedLibrary, ALinkOfAnotherUserInAStickyDirectoryIsNotFollowed) {
  if (std::string why = no_users(); !why.empty()) GTEST_SKIP() << why;
  const bool host_refuses = read_file("/proc/sys/fs/protected_symlinks").starts_with("1");
  SCOPED_TRACE(host_refuses ? "fs.protected_symlinks=1" : "fs.protected_symlinks=0");
  enum class Outcome : std::uint8_t { followed, refused, read_only };
  struct Case {
    const char* what;
    const User* runner;
    uid_t dir_owner;
    uid_t link_owner;
    Outcome outcome;
  };
  const Case cases[] = {
      {"another user's link, root's job", nullptr, 0, kMal.uid, Outcome::refused},
      {"another user's link, a user's job", &kCarol, 0, kMal.uid, Outcome::refused},
      {"another user's link, a job that only reads it", nullptr, 0, kMal.uid, Outcome::read_only},
      {"the job's user's link", nullptr, 0, 0, Outcome::followed},
      {"a user's own link", &kCarol, 0, kCarol.uid, Outcome::followed},
      {"the directory owner's link", nullptr, kThird.uid, kThird.uid, Outcome::followed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string shared = top / "tmp";
    const std::string target = top / "etc";
    make_dir(shared, 01777, c.dir_owner, c.dir_owner);
    make_dir(target, 0777);
    place_file(target + "/lib.p22", kLibrary, 0666);
    place_file(shared + "/obj.p22", kObject, 0644);
    plant_link(target + "/lib.p22", shared + "/lib.p22", c.link_owner);
    const bool read_only = c.outcome == Outcome::read_only;
    JobResult result = run_tarv({.user = c.runner, .cwd = shared, .work = shared},
                                {"/INSERT", read_only ? "=copy" : "=lib", "obj", "lib-lib"});
    EXPECT_EQ(fs::read_symlink(shared + "/lib.p22").string(), target + "/lib.p22");
    if (c.outcome == Outcome::followed || (read_only && !host_refuses)) {
      EXPECT_EQ(result.code, 0) << result.output << result.errors;
      EXPECT_EQ(read_file(read_only ? shared + "/copy.P22" : target + "/lib.p22"), kUpdated);
      continue;
    }
    EXPECT_EQ(read_file(target + "/lib.p22"), kLibrary);
    EXPECT_EQ(result.code, 5) << result.output;
    if (read_only) {
      EXPECT_NE(result.output.find("**  File I/O Error 5   File access denied\n File lib.P22\n"),
                std::string::npos)
          << result.output;
      EXPECT_EQ(result.errors, "tarv: lib.P22: Permission denied\n");
      EXPECT_FALSE(fs::exists(shared + "/copy.P22"));
      continue;
    }
    EXPECT_NE(result.output.find("*** Library is a link of another user in a shared directory: "
                                 "lib.P22\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.errors,
              "tarv: lib.P22: symbolic link of another user in a shared sticky directory: not "
              "followed\n");
  }
}

// A standard output whose reader goes before the listing's last byte ends the job by SIGPIPE
// with the target untouched; one that takes it all sees the job commit and end with its
// code. The reader is the preloaded library, which lets standard output take a given number
// of bytes.
TEST(SharedLibrary, AListingThatCannotBeWrittenOutCommitsNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;  // of the whole job
  };
  const Case cases[] = {
      {"insert", {"/INSERT", "=new", "obj", "lib-old"}, 0},
      {"extract, an item not found", {"/EXTRACT", "=new", "a", "zz", "lib-old"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "old.p22", kLibrary);
    write_file(dir / "obj.p22", kObject);
    write_file(dir / "new.p22", "previous");
    const auto before = snapshot(dir.path());
    JobResult whole = run_tarv({.cwd = dir.path().string(), .work = dir.path().string()}, c.args);
    ASSERT_EQ(whole.code, c.code) << whole.output;
    const std::string done = read_file(dir / "new.p22");
    ASSERT_NE(done, "previous");
    for (const std::size_t taken : {std::size_t{0}, whole.output.size() - 1, whole.output.size()}) {
      SCOPED_TRACE(taken);
      write_file(dir / "new.p22", "previous");
      fs::remove(dir / "TARVWRK.DAT");
      fs::remove(dir / "TARVWRK.INX");
      JobResult result = run_tarv({.cwd = dir.path().string(),
                                   .work = dir.path().string(),
                                   // AddressSanitizer wants its runtime first among the
                                   // libraries; the order matters to neither.
                                   .env = {std::string("LD_PRELOAD=") + TARV_CLOSING_OUTPUT,
                                           "CLOSING_OUTPUT=" + std::to_string(taken),
                                           "ASAN_OPTIONS=verify_asan_link_order=0"}},
                                  c.args);
      if (taken == whole.output.size()) {
        EXPECT_EQ(result.code, c.code) << result.errors;
        EXPECT_EQ(read_file(dir / "new.p22"), done);
        continue;
      }
      EXPECT_EQ(result.code, 128 + SIGPIPE) << result.errors;
      EXPECT_EQ(result.output, whole.output.substr(0, taken));
      expect_untouched(before, snapshot(dir.path()));
    }
  }

  // A real reader that leaves after one line, behind a listing longer than a pipe holds.
  TempDir dir;
  std::vector<ModulePlan> many;
  for (int i = 0; i < 4000; ++i) many.push_back(small("m" + std::to_string(i)));
  write_file(dir / "old.p22", kLibrary);
  write_file(dir / "obj.p22", build_library(many));
  write_file(dir / "new.p22", "previous");
  const auto before = snapshot(dir.path());
  ChildProcess pipeline("/bin/sh",
                        {"-c", "{ \"$0\" /INSERT =new obj lib-old; echo $? >status; } | head -1",
                         program_path("tarv")},
                        {.env = {"PATH=/usr/bin:/bin", "TARVWORK=" + dir.path().string()},
                         .cwd = dir.path().string(),
                         .timeout = 120,
                         .collect_errors = true});
  ASSERT_EQ(pipeline.wait(), 0) << pipeline.errors();
  EXPECT_EQ(read_file(dir / "status"), std::to_string(128 + SIGPIPE) + "\n");
  fs::remove(dir / "status");
  expect_untouched(before, snapshot(dir.path()));
}

}  // namespace
}  // namespace tarv::testkit
