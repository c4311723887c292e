// One sticky, world-writable work directory shared by the real tarv processes of two users,
// as /tmp is: their jobs run at once and both end normally, each holds its work files open
// in that directory while it runs, and nothing named like a work file or a lock file is
// ever in it, while a job runs or after it ended normally, failed, or was ended by SIGINT or
// SIGKILL, also where the file system makes no files without a name. Where the machine cannot
// run jobs as other users, the tests' own user runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "robust_fixture.h"
#include "testkit/other_user.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

constexpr int kModules = 3000;
constexpr int kDeleted = 2000;  // their listing lines are well beyond what a pipe holds

class SharedWorkDirectory : public testing::Test {
 protected:
  SharedWorkDirectory() {
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directory(work());
    ::chmod(work().c_str(), 01777);
  }
  std::string work() const { return dir / "work"; }

  // A directory of the user's own holding old.p22 with modules m0, m1, ... (`seed` makes
  // its bytes its own) and names.txt, a PARAMIN file naming the first kDeleted of them.
  // Returns the directory.
  std::string home(const std::string& name, uid_t owner, std::uint32_t seed) {
    const std::string path = dir / name;
    fs::create_directory(path);
    std::string bytes;
    for (int i = 0; i < kModules; ++i) bytes += bytes_of(small("m" + std::to_string(i)), seed + i);
    write_file(path + "/old.p22", bytes + kEndWord);
    std::string names;
    for (int i = 0; i < kDeleted; ++i) names += "m" + std::to_string(i) + "\n";
    write_file(path + "/names.txt", names);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
      EXPECT_EQ(::chown((path + "/old.p22").c_str(), owner, owner), 0);
    }
    return path;
  }

  // A job of `prefix`'s user in `cwd` with the shared work directory; `env` is added to its
  // environment.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& prefix,
                                      const std::string& cwd, const std::vector<std::string>& args,
                                      std::vector<std::string> env = {}) {
    env.push_back("TARVWORK=" + work());
    return start_as(prefix, "tarv", args,
                    {.env = env, .cwd = cwd, .hold_input = true, .timeout = 120});
  }

  // What stands in the work directory that is named like a work file or a lock file.
  std::vector<std::string> named_like_work_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work())) {
      const std::string name = entry.path().filename().string();
      if (name.find("TARVWRK") != std::string::npos || name.find("TARVLOCK") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  // How many files in the work directory the running job `pid` holds open; with `named`,
  // only those that had a name like a work file's when they were opened.
  int open_in_work(pid_t pid, bool named = false) const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ignored;
      const std::string target = fs::read_symlink(entry.path(), ignored).string();
      if (!target.starts_with(work() + "/")) continue;
      if (!named || target.find("/.TARVWRK.") != std::string::npos) ++count;
    }
    return count;
  }

  // The made-up users where the tests run as root, else the tests' own user twice; `why`
  // says why no other user ran the jobs.
  std::vector<std::vector<std::string>> users(std::string& why) {
    auto first = as_user(kFirstUser, why);
    auto second = first ? as_user(kSecondUser, why) : std::nullopt;
    if (!first || !second) return {{}, {}};
    return {*first, *second};
  }

  TempDir dir;
};

TEST_F(SharedWorkDirectory, TwoUsersJobsAtOnceBothEndNormally) {
  std::string why;
  const auto prefixes = users(why);
  const uid_t owners[] = {kFirstUser, kSecondUser};
  std::vector<std::string> homes;
  std::vector<std::unique_ptr<ChildProcess>> jobs;
  for (std::size_t n = 0; n < 2; ++n) {
    homes.push_back(home("user" + std::to_string(n), owners[n], static_cast<std::uint32_t>(n)));
    jobs.push_back(
        start(prefixes[n], homes[n], {"/DELETE", "=new", "lib-old", "paramin-names.txt"}));
  }
  // Both are in their update pass, held by the listing that nobody reads yet: their work
  // files are open, and neither job can end before the other's listing is read.
  for (auto& job : jobs) {
    ASSERT_TRUE(job->read_until("      nr  kind")) << job->output();
    EXPECT_EQ(open_in_work(job->pid()), 2) << "the job does not hold its two work files there";
  }
  EXPECT_EQ(named_like_work_files(), std::vector<std::string>{});
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE("job " + std::to_string(n));
    EXPECT_EQ(jobs[n]->wait(), 0) << jobs[n]->output().substr(0, 400);
    const std::string old = read_file(homes[n] + "/old.p22");
    const std::size_t gone = kDeleted * bytes_of(small("m0")).size();
    EXPECT_TRUE(read_file(homes[n] + "/new.P22") == old.substr(gone));
  }
  EXPECT_TRUE(fs::is_empty(work())) << "something was left in the work directory";
  if (prefixes[0].empty()) GTEST_SKIP() << "both jobs ran as the tests' own user: " << why;
}

TEST_F(SharedWorkDirectory, NothingIsLeftAfterAnyEnd) {
  std::string why;
  const auto prefix = users(why)[0];
  const std::string home = SharedWorkDirectory::home("user", kFirstUser, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;  // sent while the job is in its update pass; 0: none
    int code;    // the exit code, or 128 + the signal
  };
  const Case cases[] = {
      {"a normal end", {"/DELETE", "=new", "lib-old", "paramin-names.txt"}, 0, 0},
      {"items not found", {"/EXTRACT", "=new", "lib-old", "m1", "nosuch"}, 0, 1},
      {"a missing object file", {"/INSERT", "=new", "nosuch", "lib-old"}, 0, 2},
      {"SIGINT", {"/DELETE", "=new", "lib-old", "paramin-names.txt"}, SIGINT, 128 + SIGINT},
      {"SIGKILL", {"/DELETE", "=new", "lib-old", "paramin-names.txt"}, SIGKILL, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = start(prefix, home, c.args);
    if (c.signal != 0) {
      ASSERT_TRUE(job->read_until("      nr  kind")) << job->output();
      EXPECT_EQ(open_in_work(job->pid()), 2);
      EXPECT_EQ(named_like_work_files(), std::vector<std::string>{});
      job->signal(c.signal);
    }
    EXPECT_EQ(job->wait(), c.code) << job->output().substr(0, 400);
    EXPECT_TRUE(fs::is_empty(work())) << "something was left in the work directory";
    fs::remove(home + "/new.P22");
  }
  if (prefix.empty()) GTEST_SKIP() << "the jobs ran as the tests' own user: " << why;
}

// Where the file system makes no files without a name (a preloaded library refuses O_TMPFILE
// here), the work files get unique names that go as soon as they are open: nothing stands in
// the work directory while the job runs or after it, a kill included.
TEST_F(SharedWorkDirectory, WithoutUnnamedFilesTheWorkFilesNamesGoAtOnce) {
  std::string why;
  const auto prefix = users(why)[0];
  const std::string home = SharedWorkDirectory::home("user", kFirstUser, 0);
  // A copy beside the job: the made-up user may not reach the build tree (a checkout below
  // root's home), and the loader reads the preloaded library as that user.
  const std::string shim = home + "/no_unnamed_files.so";
  fs::copy_file(TARV_NO_UNNAMED_FILES, shim, fs::copy_options::overwrite_existing);
  fs::permissions(shim, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::string> env = {"LD_PRELOAD=" + shim,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (int signal : {0, SIGKILL}) {
    SCOPED_TRACE(signal == 0 ? "a normal end" : "SIGKILL");
    auto job = start(prefix, home, {"/DELETE", "=new", "lib-old", "paramin-names.txt"}, env);
    ASSERT_TRUE(job->read_until("      nr  kind")) << job->output();
    EXPECT_EQ(open_in_work(job->pid(), /*named=*/true), 2) << "the work files were not named";
    EXPECT_TRUE(fs::is_empty(work())) << "a work file's name stays while the job runs";
    if (signal != 0) job->signal(signal);
    EXPECT_EQ(job->wait(), signal == 0 ? 0 : 128 + signal) << job->output().substr(0, 400);
    EXPECT_TRUE(fs::is_empty(work())) << "something was left in the work directory";
    // The new library's own hidden name, which a kill leaves beside its target.
    for (const auto& entry : fs::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      if (name == "new.P22" || name.starts_with(".new.P22.")) fs::remove(entry.path());
    }
  }
  if (prefix.empty()) GTEST_SKIP() << "the jobs ran as the tests' own user: " << why;
}

}  // namespace
}  // namespace tarv::testkit
