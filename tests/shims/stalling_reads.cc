// A library the robustness tests preload into the tarv program: with STALLING_READS=<text>,
// every read of a file whose path holds <text> waits as a read of a hung network mount or a
// tracing pipe does, until a signal comes, and then fails with EINTR, as such a read does
// under a handler installed without SA_RESTART. Before its first wait it writes "STALLED" to
// standard output, so that the test knows the job waits there. Other reads, and every read
// while STALLING_READS is unset, pass to the C library.
// The checked calls of _FORTIFY_SOURCE make read and pread inline functions of their own,
// which clang does not let a shim define again: the shim is built without them.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool stalls(int fd) {
  const char* text = std::getenv("STALLING_READS");
  if (text == nullptr || *text == '\0') return false;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strstr(path, text) != nullptr;
}

// Waits for a signal with the mask the caller has; always -1 with EINTR. The job-ending
// signals are held from before "STALLED" is written until the wait, so that one sent once
// the test has read it interrupts the wait; one that came before a later wait does not.
ssize_t stall() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&held, signal);
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, &held, &mask);
  static bool told = false;
  if (!told) {
    told = true;
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, "STALLED\n", 8);
  }
  ::sigsuspend(&mask);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  errno = EINTR;
  return -1;
}

template <typename Call>
Call real(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
ssize_t read(int fd, void* buffer, size_t count) {
  if (stalls(fd)) return stall();
  static auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  return call(fd, buffer, count);
}
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  if (stalls(fd)) return stall();
  static auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return call(fd, buffer, count, at);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t at) {
  if (stalls(fd)) return stall();
  static auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return call(fd, buffer, count, at);
}
}
