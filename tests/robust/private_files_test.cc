// The new library while the real tarv process writes it: no other user can read it, neither
// through the target's directory nor through the job's open files, and where the file system
// makes unnamed files it has no name in the directory at all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "robust_fixture.h"
#include "testkit/child_process.h"
#include "testkit/pseudo_terminal.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// Which of `paths` user nobody can open for reading, tried in a child that drops to that user;
// nothing when the machine cannot drop privileges, with the reason in `why`.
std::optional<std::vector<bool>> openable_as_nobody(const std::vector<std::string>& paths,
                                                    std::string& why) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) {
    why = ::geteuid() != 0 ? "the tests do not run as root: no other user to become"
                           : "there is no user nobody";
    return std::nullopt;
  }
  int report[2];
  if (::pipe(report) != 0) {
    why = "no pipe";
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string opened;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      opened = "x";
    } else {
      for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        opened += fd >= 0 ? '1' : '0';
        if (fd >= 0) ::close(fd);
      }
    }
    ssize_t ignored = ::write(report[1], opened.data(), opened.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string opened;
  char buffer[256];
  for (ssize_t got; child > 0 && (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    opened.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (opened.size() != paths.size()) {
    why = "cannot become user nobody here (setuid refused)";
    return std::nullopt;
  }
  std::vector<bool> result;
  for (char c : opened) result.push_back(c == '1');
  return result;
}

// Whether the file system of `dir` makes unnamed files.
bool makes_unnamed_files(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(PrivateFiles, TheNewLibraryOfAPrivateTargetIsNeverReadableByAnotherUser) {
  TempDir dir;
  TempDir work;  // elsewhere, so that the job's open files there are the new library's only
  ModulePlan waiting = small("w");
  waiting.desclength = 32001;  // the job warns and waits for a key after copying "a"
  const std::string kept = bytes_of(small("a")) + bytes_of(waiting, 1);
  const std::string old = kept + bytes_of(small("b"), 2) + kEndWord;
  write_file(dir / "old.p22", old);
  write_file(dir / "new.P22", "previous");
  ASSERT_EQ(::chmod((dir / "new.P22").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // another user may look in
  const bool unnamed = makes_unnamed_files(dir.path());
  SCOPED_TRACE(unnamed ? "the file system makes unnamed files"
                       : "the file system makes no unnamed files: the new library has a name");

  // The job waits for its key only on a terminal: a pseudo-terminal is its standard input.
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "b"},
                   {.env = {"TARVWORK=" + work.path().string()},
                    .cwd = dir.path().string(),
                    .terminal = terminal.slave_name(),
                    .timeout = 60});
  ASSERT_TRUE(job.read_until("press any to continue ")) << job.output();

  // What the directory holds now, and which of the job's open files are in it.
  std::vector<std::string> paths;
  std::vector<std::string> fresh;  // entries that were not there before
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    paths.push_back(entry.path().string());
    std::string name = entry.path().filename().string();
    if (name != "old.p22" && name != "new.P22") fresh.push_back(name);
  }
  if (unnamed) {
    EXPECT_TRUE(fresh.empty()) << "a new entry while the job runs: " << fresh.front();
  } else {
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(fresh[0].starts_with(".new.P22.")) << fresh[0];
  }
  const std::string old_path = dir / "old.p22";
  std::set<std::pair<dev_t, ino_t>> new_files;  // a file may be open more than once
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(job.pid()) + "/fd")) {
    std::error_code ignored;
    std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (!target.starts_with(dir.path().string() + "/") || target == old_path) continue;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0) << target;
    new_files.emplace(st.st_dev, st.st_ino);
    EXPECT_EQ(st.st_mode & 077, 0u)
        << target << " is open to others, mode " << std::oct << (st.st_mode & 0777);
    paths.push_back(entry.path().string());
  }
  EXPECT_EQ(new_files.size(), 1u) << "the job does not hold the new library open in its directory";

  std::string why;
  auto opened = openable_as_nobody(paths, why);
  if (opened) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::error_code ignored;
      bool is_old = paths[i] == old_path || fs::read_symlink(paths[i], ignored) == old_path;
      EXPECT_TRUE(!(*opened)[i] || is_old) << paths[i] << " is readable by user nobody";
      // The old library is open to all: the child did reach the directory as nobody.
      if (paths[i] == old_path) {
        EXPECT_TRUE((*opened)[i]) << "nobody cannot read " << old_path;
      }
    }
  }
  ASSERT_TRUE(terminal.type("x"));  // the key the job waits for
  EXPECT_EQ(job.wait(), 0) << job.output();
  EXPECT_TRUE(read_file(dir / "new.P22") == kept + kEndWord);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.P22").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (!opened) GTEST_SKIP() << "the files were not tried as another user: " << why;
}

}  // namespace
}  // namespace tarv::testkit
