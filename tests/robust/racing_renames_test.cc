// Another user of the library's group, in a directory the group may write, swaps names with
// renameat2(RENAME_EXCHANGE) while the real tarv program updates the library in place: all
// the while, once when the job's hidden name appears, or the hidden name itself. Whatever
// the timing, no file of hers is lost, none takes the library's place in a job that ends
// with 0, and a job that meets her file ends with 5 and says so, naming both names.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "robust_fixture.h"
#include "support/runtime.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kMal = 61004;    // the other user
constexpr gid_t kGroup = 61020;  // the library's group, which the directory gives its rights
constexpr int kRounds = 60;      // of each kind
constexpr unsigned kGuardSeconds = 60;

const std::string kOther = "mal's own file\n";
const std::string kHidden = ".lib.p22.";

// What mal does while the job runs.
enum class Swap : std::uint8_t {
  library_all_along,   // the library's name with hers, twice over and over
  library_once,        // the library's name with hers, once, as the hidden name appears
  hidden_once,         // the hidden name with hers, once, as it appears
  hidden_at_its_mode,  // the hidden name with hers, once, as the job gives it its mode
};

struct Kind {
  const char* what;
  Swap swap;
  bool unnamed;  // the file system makes files without a name (else a preloaded refusal)
};

int exchange(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// Mal, in the child: reports on `ready` when she watches, swaps as `swap` says, and ends once
// `stop` reaches its end (a pair of swaps is always finished).
[[noreturn]] void mal(Swap swap, const std::string& dir, int ready, int stop) {
  const gid_t groups[] = {kGroup};
  if (::setgroups(1, groups) != 0 || ::setgid(kMal) != 0 || ::setuid(kMal) != 0 ||
      ::chdir(dir.c_str()) != 0) {
    ::_exit(1);
  }
  const int watch = ::inotify_init1(IN_CLOEXEC);
  const std::uint32_t events =
      swap == Swap::hidden_at_its_mode ? IN_ATTRIB : (IN_CREATE | IN_MOVED_TO);
  if (watch < 0 || ::inotify_add_watch(watch, ".", events) < 0) ::_exit(2);
  if (::write(ready, "r", 1) != 1) ::_exit(3);
  pollfd fds[2] = {{stop, POLLIN, 0}, {watch, POLLIN, 0}};
  if (swap == Swap::library_all_along) {
    // From the moment the job holds the library it read (its lock shows in /proc/locks):
    // before, the job would simply read her file as its library.
    struct stat library {};
    if (::stat("lib.p22", &library) != 0) ::_exit(4);
    const std::string held = ":" + std::to_string(library.st_ino) + " ";
    while (::poll(fds, 1, 0) == 0 && read_file("/proc/locks").find(held) == std::string::npos) {
    }
    while (::poll(fds, 1, 0) == 0) {
      exchange("lib.p22", "mine.p22");
      exchange("lib.p22", "mine.p22");
    }
    ::_exit(0);
  }
  int modes = 0;  // IN_ATTRIB events of the hidden name: the second is the job's final mode
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (::poll(fds, 2, -1) < 0 || (fds[0].revents & (POLLIN | POLLHUP)) != 0) ::_exit(0);
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if (!name.starts_with(kHidden)) continue;
      if (swap == Swap::hidden_at_its_mode && ++modes < 2) continue;
      if (swap == Swap::library_once) {
        exchange("lib.p22", "mine.p22");
      } else {
        exchange(name.c_str(), "mine.p22");
      }
      ::_exit(0);
    }
  }
}

struct Counts {
  int committed = 0;
  int refused = 0;
  int losses = 0;
  int substitutions = 0;
  int contradictions = 0;  // a refused job whose library's name holds the new library
  int read_hers = 0;       // a job that locked her file under the library's name
};

TEST(RacingRenames, AnotherUserSwappingNamesLosesNothingAndSubstitutesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root: no other user to become";
  const Kind kinds[] = {
      {"hammering the library's name", Swap::library_all_along, true},
      {"swapping the library's name once when the hidden name appears", Swap::library_once, true},
      {"swapping the hidden name once when it appears", Swap::hidden_once, true},
      {"swapping the hidden name once when it appears, no unnamed files", Swap::hidden_once, false},
      {"swapping the hidden name once when it takes its mode, no unnamed files",
       Swap::hidden_at_its_mode, false},
  };
  std::string old;
  std::string updated;
  for (int i = 0; i < 50; ++i) {
    const std::string module = bytes_of(small("m" + std::to_string(i)));
    old += module;
    if (i > 0) updated += module;
  }
  old += kEndWord;
  updated += kEndWord;
  TempDir top;
  TempDir work;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string dir = top / "shared";
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    Counts counts;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      fs::remove_all(dir);
      fs::create_directory(dir);
      ASSERT_EQ(::chown(dir.c_str(), 0, kGroup), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);  // the group may rename anything in it
      write_file(dir + "/lib.p22", old);
      ASSERT_EQ(::chown((dir + "/lib.p22").c_str(), 0, kGroup), 0);
      ASSERT_EQ(::chmod((dir + "/lib.p22").c_str(), 0664), 0);
      write_file(dir + "/mine.p22", kOther);
      ASSERT_EQ(::chown((dir + "/mine.p22").c_str(), kMal, kMal), 0);

      int ready[2];
      int stop[2];
      ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
      ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
      const pid_t swapper = ::fork();
      ASSERT_GE(swapper, 0);
      if (swapper == 0) {
        ::close(ready[0]);
        ::close(stop[1]);  // her own copy would hold her stop open
        mal(kind.swap, dir, ready[1], stop[0]);
      }
      ::close(ready[1]);
      ::close(stop[0]);
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "mal could not watch the directory";
      ::close(ready[0]);

      ChildOptions options = in_job(dir);
      options.env = {"TARVWORK=" + work.path().string()};
      if (!kind.unnamed) {
        options.env.push_back(std::string("LD_PRELOAD=") + TARV_NO_UNNAMED_FILES);
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
      }
      options.collect_errors = true;
      options.timeout = kGuardSeconds;
      ChildProcess job(program_path("tarv"), {"-q", "/DELETE", "=lib", "lib-lib", "m0"}, options);
      const int code = job.wait();
      ::close(stop[1]);  // mal ends her swaps
      int status = 0;
      ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;

      const auto after = snapshot(dir);
      auto holding = [&after](const std::string& bytes) {
        std::vector<std::string> names;
        for (const auto& [name, held] : after) {
          if (held == bytes) names.push_back(name);
        }
        return names;
      };
      auto at = [&after](const std::string& name) {
        auto found = after.find(name);
        return found == after.end() ? std::string("<none>") : found->second;
      };
      if (holding(kOther).size() != 1) ++counts.losses;
      if (code == 0) {
        ++counts.committed;
        // Mal may swap the new library out after the commit, as she may at any time; what
        // the job put in the library's place is the new library.
        const bool in_place = at("lib.p22") == updated ||
                              (kind.swap == Swap::library_once && at("mine.p22") == updated);
        if (!in_place || !holding(old).empty()) ++counts.substitutions;
        EXPECT_EQ(job.errors(), "");
      } else if (code == support::kShortNameRead && kind.swap == Swap::library_all_along) {
        // Her swap came between the job's lock and its look at the name, and the job took her
        // file as the library (as the name then held it): no library, so nothing changes.
        ++counts.read_hers;
        EXPECT_TRUE(holding(updated).empty());
        EXPECT_FALSE(holding(old).empty()) << "the old library is gone";
      } else {
        ASSERT_EQ(code, 5) << job.errors();
        ++counts.refused;
        if (at("lib.p22") == updated) ++counts.contradictions;
        EXPECT_FALSE(holding(old).empty()) << "the old library is gone";
        // One line names the library and the new library's own name.
        EXPECT_NE(job.errors().find("tarv: "), std::string::npos);
        EXPECT_NE(job.errors().find("lib.P22"), std::string::npos) << job.errors();
        EXPECT_NE(job.errors().find(kHidden), std::string::npos) << job.errors();
      }
    }
    std::printf(
        "%s: %d committed, %d refused (5), %d read her file (122), %d losses, %d "
        "substitutions, %d refused with the new library in place\n",
        kind.what, counts.committed, counts.refused, counts.read_hers, counts.losses,
        counts.substitutions, counts.contradictions);
    EXPECT_EQ(counts.losses, 0);
    EXPECT_EQ(counts.substitutions, 0);
    EXPECT_EQ(counts.contradictions, 0);
  }
}

}  // namespace
}  // namespace tarv::testkit
