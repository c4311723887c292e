// The test kit's loop mounts live only as long as the test process that made them: one that
// is killed (by ctest's timeout, an abort, a signal) while it holds them or while it makes
// them leaves no mount in the host's namespace and no loop device bound to its images, its
// images take no room, and the next process that mounts removes the empty directories left.
// A process that cannot have a mount namespace of its own mounts nothing. The mounting
// process is a child of the test, made by fork, with a temporary directory of its own, so
// that the test looks only at its own mounts while other suites mount at the same time.
#include "testkit/loop_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "testkit/child_process.h"
#include "testkit/testkit.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mount table of the host's namespace: this process's and its parent's (this process
// is in a namespace of its own when an earlier test of it mounted).
std::string host_mounts() {
  return file_text("/proc/self/mountinfo") +
         file_text("/proc/" + std::to_string(::getppid()) + "/mountinfo");
}

// The backing files of the bound loop devices as the kernel names them, one a line, and the
// list of `losetup -a` where there is one.
std::string loop_devices() {
  std::string names;
  std::error_code error;
  for (fs::directory_iterator it("/sys/block", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("loop", 0) != 0) continue;
    const fs::path backing = it->path() / "loop" / "backing_file";
    if (fs::exists(backing, error)) names += file_text(backing);
  }
  for (const char* losetup : {"/usr/sbin/losetup", "/sbin/losetup"}) {
    if (::access(losetup, X_OK) != 0) continue;
    ChildProcess child(losetup, {"-a"}, {.timeout = 60});
    child.wait();
    names += child.output();
    break;
  }
  return names;
}

// The lines of `text` that name `path`.
std::string naming(const std::string& text, const fs::path& path) {
  std::istringstream lines(text);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(path.string()) != std::string::npos) found += line + "\n";
  }
  return found;
}

// What lies below `dir`, one entry a line with the size of each file.
std::string contents(const fs::path& dir) {
  std::string list;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    list += it->path().string();
    if (it->is_regular_file()) list += " (" + std::to_string(it->file_size()) + " bytes)";
    list += "\n";
  }
  return list;
}

std::uintmax_t file_bytes(const fs::path& dir) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) bytes += it->file_size();
  }
  return bytes;
}

// What keeps a process from a mount namespace of its own.
enum class Hindrance : std::uint8_t {
  none,
  second_thread,  // a second thread runs while it mounts
  no_admin,       // the superuser without the capability to administer the system
};

// A test process that mounts: a child of this one that mounts `kinds` one after the other
// with `scratch` as its temporary directory, writes "mounted <path> <kind>" or "left out
// <kind>: <reason>" for each, then "ready", and holds its mounts until its input ends; then it
// removes them as a test does at its end. A hindrance is set up before the first mount.
class MountingProcess {
 public:
  MountingProcess(const fs::path& scratch, const std::vector<ImageKind>& kinds,
                  Hindrance hindrance = Hindrance::none) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(in[1]);
      hold_mounts(out[1], in[0], scratch, kinds, hindrance);
    }
    ::close(out[1]);
    ::close(in[0]);
    from_ = out[0];
    to_ = in[1];
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~MountingProcess() {
    kill();
    ::close(from_);
    if (to_ >= 0) ::close(to_);
  }
  MountingProcess(const MountingProcess&) = delete;
  MountingProcess& operator=(const MountingProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line it wrote, empty when it wrote no more.
  std::string next_line() {
    for (std::size_t end; (end = pending_.find('\n')) == std::string::npos;) {
      char buffer[512];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::exchange(pending_, {});
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // SIGKILL, and the process reaped.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends its input and waits for its end: its exit code.
  int finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  [[noreturn]] static void hold_mounts(int out, int in, const fs::path& scratch,
                                       const std::vector<ImageKind>& kinds, Hindrance hindrance) {
    try {
      ::setenv("TMPDIR", scratch.c_str(), 1);
      auto say = [out](std::string line) {
        for (char& c : line) c = c == '\n' ? ' ' : c;
        line += "\n";
        if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
          ::_exit(3);
        }
      };
      int stop[2];
      const bool thread = hindrance == Hindrance::second_thread;
      if (thread && ::pipe(stop) != 0) ::_exit(4);
      if (hindrance == Hindrance::no_admin && !drop_admin()) ::_exit(5);
      std::unique_ptr<std::thread> second;
      if (thread) {
        second = std::make_unique<std::thread>([&stop] {
          char c;
          while (::read(stop[0], &c, 1) < 0 && errno == EINTR) {
          }
        });
      }
      std::vector<std::unique_ptr<LoopMount>> mounts;
      for (ImageKind kind : kinds) {
        auto mount = std::make_unique<LoopMount>(kind);
        if (mount->mounted()) {
          say("mounted " + mount->path().string() + " " + image_kind_name(kind));
          mounts.push_back(std::move(mount));
        } else {
          say(std::string("left out ") + image_kind_name(kind) + ": " + mount->skip_reason());
        }
      }
      if (second) {
        ::close(stop[1]);
        second->join();
      }
      say("ready");
      for (char c;;) {
        const ssize_t n = ::read(in, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      mounts.clear();
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
  }

  // Takes CAP_SYS_ADMIN out of the effective set.
  static bool drop_admin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  pid_t pid_ = -1;
  int from_ = -1;
  int to_ = -1;
  std::string pending_;
};

constexpr auto kSettleTime = std::chrono::seconds(60);  // a killed process's mkfs may still run

// After a kill: until the host's mount table and the loop devices no longer name `scratch`,
// or kSettleTime has passed; what still names it then.
std::string wait_for_release(const fs::path& scratch) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string left = naming(host_mounts(), scratch) + naming(loop_devices(), scratch);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (left.empty() || waited > kSettleTime) {
      std::cerr << "mounts and loop devices gone "
                << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                << " ms after the kill\n";
      return left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<ImageKind> every_kind() { return {std::begin(kImageKinds), std::end(kImageKinds)}; }

// Killed with every mount made or while it makes the second, the process leaves nothing
// mounted, no loop device on its images and no byte of an image; the next process that
// mounts removes the empty directories it left, and, ending as a test does, its own.
TEST(KilledMounts, AKilledTestLeavesNoMountNoLoopDeviceAndNoImage) {
  struct Case {
    const char* what;
    bool all;  // killed once every mount is made, else after the first
  };
  const Case cases[] = {{"holding every mount", true}, {"while it makes the second mount", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    std::vector<fs::path> mounted;
    std::vector<fs::path> images;  // the directories of the mounts on a loop device
    std::string reasons;
    {
      MountingProcess test(scratch.path(), every_kind());
      for (std::string line; !(line = test.next_line()).empty() && line != "ready";) {
        if (line.rfind("mounted ", 0) == 0) {
          const std::size_t end = line.find(' ', 8);
          mounted.emplace_back(line.substr(8, end - 8));
          if (line.substr(end + 1) != "tmpfs") images.push_back(mounted.back().parent_path());
          if (!c.all) break;
        } else {
          reasons += line + "\n";
        }
      }
      if (mounted.empty()) GTEST_SKIP() << "nothing could be mounted:\n" << reasons;
      // While it lives, its mounts are in its own namespace only, each image is bound to a
      // loop device, and the images have no name.
      const std::string own = file_text("/proc/" + std::to_string(test.pid()) + "/mountinfo");
      for (const fs::path& path : mounted) {
        EXPECT_NE(own.find(" " + path.string() + " "), std::string::npos) << path;
      }
      const std::string devices = loop_devices();
      for (const fs::path& dir : images) EXPECT_NE(naming(devices, dir), "") << dir;
      EXPECT_EQ(naming(host_mounts(), scratch.path()), "");
      EXPECT_EQ(file_bytes(scratch.path()), 0u) << contents(scratch.path());
      test.kill();
    }
    EXPECT_EQ(wait_for_release(scratch.path()), "");
    EXPECT_EQ(file_bytes(scratch.path()), 0u) << contents(scratch.path());
    for (const fs::path& path : mounted) EXPECT_TRUE(fs::is_empty(path)) << path;

    MountingProcess next(scratch.path(), {ImageKind::tmpfs});
    const std::string line = next.next_line();
    EXPECT_EQ(line.rfind("mounted ", 0), 0u) << line;
    for (const fs::path& path : mounted) EXPECT_FALSE(fs::exists(path.parent_path())) << path;
    EXPECT_EQ(next.next_line(), "ready");
    EXPECT_EQ(next.finish(), 0);
    EXPECT_TRUE(fs::is_empty(scratch.path())) << contents(scratch.path());
  }
}

// A process that cannot have a mount namespace of its own, or would take only one of its
// threads into it, mounts nothing, says why, and leaves nothing behind.
TEST(KilledMounts, WithoutANamespaceOfItsOwnNothingIsMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs the superuser";
  struct Case {
    const char* what;
    Hindrance hindrance;
    const char* reason;
  };
  const Case cases[] = {
      {"two threads", Hindrance::second_thread, "the process runs 2 threads"},
      {"no CAP_SYS_ADMIN", Hindrance::no_admin,
       "no mount namespace of its own (unshare): Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    MountingProcess test(scratch.path(), {ImageKind::tmpfs}, c.hindrance);
    const std::string line = test.next_line();
    EXPECT_EQ(line.rfind("left out tmpfs: tmpfs is not mounted in the host's namespace: ", 0), 0u)
        << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(naming(host_mounts(), scratch.path()), "");
    EXPECT_EQ(test.next_line(), "ready");
    EXPECT_EQ(test.finish(), 0);
    EXPECT_TRUE(fs::is_empty(scratch.path())) << contents(scratch.path());
  }
}

}  // namespace
}  // namespace tarv::testkit
