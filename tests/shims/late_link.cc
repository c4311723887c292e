// A library the robustness tests preload into the tarv program: the first open of an existing
// file that must not follow a link (openat with O_NOFOLLOW, neither O_PATH nor O_CREAT) fails
// with ELOOP, as when the name was turned into a symbolic link after the job walked it. That
// open is the one that takes a library updated in place; every other call, and every later
// one, passes to the C library.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenAtCall = int (*)(int, const char*, int, ...);

bool answered = false;  // the one ELOOP has been given

int open_at(int dirfd, const char* path, int flags, mode_t mode) {
  const bool taken = (flags & O_NOFOLLOW) != 0 && (flags & (O_PATH | O_CREAT)) == 0 &&
                     (flags & O_TMPFILE) != O_TMPFILE;
  if (taken && !answered) {
    answered = true;
    errno = ELOOP;
    return -1;
  }
  auto real = reinterpret_cast<OpenAtCall>(::dlsym(RTLD_NEXT, "openat"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(dirfd, path, flags, mode);
}

}  // namespace

extern "C" {
int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;  // there when the flags ask to create a file
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
  }
  return open_at(dirfd, path, flags, mode);
}
// The same call under its other name.
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));
}
