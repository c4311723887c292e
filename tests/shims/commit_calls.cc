// A library the robustness tests preload into the tarv program to meet its commit at chosen
// points. With COMMIT_SIGNAL=<point>:<signal> the process sends itself the signal (its
// number) at that point, once:
//   fdatasync  as the new library's bytes are synced, before the commit;
//   move       just before the call that gives the target's name to the new library (a
//              rename with RENAME_EXCHANGE, or a plain rename);
//   moved      just after that call has done it;
//   fsync      as the directory is synced, after the commit.
// With NO_EXCHANGE set, renameat2 refuses RENAME_EXCHANGE with EINVAL, as a file system that
// cannot exchange names does. Every call passes on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool sent = false;

// The signal to send at `point`, 0 for none.
int signal_at(const char* point) {
  const char* spec = std::getenv("COMMIT_SIGNAL");
  if (spec == nullptr || sent) return 0;
  const char* colon = std::strchr(spec, ':');
  const auto length = static_cast<std::size_t>(colon == nullptr ? 0 : colon - spec);
  if (length != std::strlen(point) || std::strncmp(spec, point, length) != 0) return 0;
  return std::atoi(colon + 1);
}

void signal_here(const char* point) {
  if (int number = signal_at(point); number != 0) {
    sent = true;
    ::kill(::getpid(), number);
  }
}

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// The target's name goes to the new library in a rename whose source is a hidden name.
bool commits(const char* from) {
  const char* base = std::strrchr(from, '/');
  return (base == nullptr ? from : base + 1)[0] == '.';
}

}  // namespace

extern "C" {

int fdatasync(int fd) {
  signal_here("fdatasync");
  auto real = next<int (*)(int)>("fdatasync");
  return real == nullptr ? (errno = ENOSYS, -1) : real(fd);
}

int fsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) signal_here("fsync");
  auto real = next<int (*)(int)>("fsync");
  return real == nullptr ? (errno = ENOSYS, -1) : real(fd);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & RENAME_EXCHANGE) != 0 && std::getenv("NO_EXCHANGE") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  const bool commit = (flags & RENAME_EXCHANGE) != 0 && commits(from);
  if (commit) signal_here("move");
  auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(from_dir, from, to_dir, to, flags);
  if (commit && result == 0) signal_here("moved");
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const bool commit = commits(from);
  if (commit) signal_here("move");
  auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(from_dir, from, to_dir, to);
  if (commit && result == 0) signal_here("moved");
  return result;
}
}
