// A library the robustness tests preload into the tarv program: every open with O_TMPFILE
// (open, open64, openat, openat64) fails with EOPNOTSUPP, as on a file system that cannot
// make files without a name. Every other open passes to the C library.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);

bool refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

int open_or_refuse(const char* call, const char* path, int flags, mode_t mode) {
  if (refused(flags)) return -1;
  auto real = reinterpret_cast<OpenCall>(::dlsym(RTLD_NEXT, call));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

int openat_or_refuse(const char* call, int dirfd, const char* path, int flags, mode_t mode) {
  if (refused(flags)) return -1;
  auto real = reinterpret_cast<OpenAtCall>(::dlsym(RTLD_NEXT, call));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(dirfd, path, flags, mode);
}

// The mode argument is there when the flags ask to create a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, unsigned))
             : 0;
}

}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("open", path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("open64", path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return openat_or_refuse("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return openat_or_refuse("openat64", dirfd, path, flags, mode);
}
}
