// A library the robustness tests preload into the tarv program: with FAILING_SYNC=fdatasync
// every fdatasync fails with EIO, with FAILING_SYNC=fsync every fsync does, as on a device
// that can no longer write. The other calls and an unset FAILING_SYNC pass to the C library.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(const char* call) {
  const char* which = std::getenv("FAILING_SYNC");
  return which != nullptr && std::strcmp(which, call) == 0;
}

using SyncCall = int (*)(int);

int forward(const char* call, int fd) {
  auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, call));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}

int sync_or_fail(const char* call, int fd) {
  if (!failing(call)) return forward(call, fd);
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {
int fdatasync(int fd) { return sync_or_fail("fdatasync", fd); }
int fsync(int fd) { return sync_or_fail("fsync", fd); }
}
