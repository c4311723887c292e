// A library the robustness tests preload into the tarv program to meet its commit at chosen
// points. With COMMIT_SIGNAL=<point>:<signal> the process sends itself the signal (its
// number) at that point, once:
//   fdatasync  as the new library's bytes are synced, before the commit;
//   move       just before the call that gives the target's name to the new library (a
//              rename with RENAME_EXCHANGE, or a plain rename);
//   moved      just after that call has done it;
//   fsync      as the directory is synced, after the commit.
// With NO_EXCHANGE set, renameat2 refuses RENAME_EXCHANGE with EINVAL, as a file system that
// cannot exchange names does. With INTRUDER=<file> and INTRUDE_OVER=<name>, another program
// renames its own file over <name> as the new library is synced, before the commit; with
// INTRUDE_OVER=hidden, over the new library's hidden name as soon as it has one. Every call
// passes on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool sent = false;

// The signal to send at `point`, 0 for none.
int signal_at(const char* point) {
  const char* wanted = std::getenv("COMMIT_SIGNAL");
  if (wanted == nullptr || sent) return 0;
  const char* colon = std::strchr(wanted, ':');
  const auto length = static_cast<std::size_t>(colon == nullptr ? 0 : colon - wanted);
  if (length != std::strlen(point) || std::strncmp(wanted, point, length) != 0) return 0;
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

bool intruded = false;

// Renames INTRUDER over `name` once, when INTRUDE_OVER asks for `wanted` ("hidden" or the
// name itself).
void intrude(const char* wanted, const char* name) {
  const char* intruder = std::getenv("INTRUDER");
  const char* over = std::getenv("INTRUDE_OVER");
  if (intruded || intruder == nullptr || over == nullptr || std::strcmp(over, wanted) != 0) return;
  intruded = true;
  auto real = next<int (*)(const char*, const char*)>("rename");
  if (real != nullptr) real(intruder, name);
}

bool hidden(const char* name) {
  const char* base = std::strrchr(name, '/');
  return (base == nullptr ? name : base + 1)[0] == '.';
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
  if (const char* over = std::getenv("INTRUDE_OVER"); over != nullptr) {
    if (std::strcmp(over, "hidden") != 0) {
      intrude(over, over);
    } else {
      // A new library made under its hidden name (no file without a name here).
      char name[4096];
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t got = ::readlink(self.c_str(), name, sizeof name - 1);
      if (got > 0) {
        name[got] = '\0';
        if (hidden(name) && std::strstr(name, " (deleted)") == nullptr) intrude("hidden", name);
      }
    }
  }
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

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(from_dir, from, to_dir, to, flags);
  if (result == 0 && hidden(to) && std::getenv("INTRUDER") != nullptr) {
    // The hidden name given to a file made without one: the name is in `to_dir`.
    const std::string dir = "/proc/self/fd/" + std::to_string(to_dir);
    char path[4096];
    const ssize_t got = ::readlink(dir.c_str(), path, sizeof path - 1);
    if (got > 0) {
      path[got] = '\0';
      intrude("hidden", (std::string(path) + "/" + to).c_str());
    }
  }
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
