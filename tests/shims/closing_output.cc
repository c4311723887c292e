// A library the robustness tests preload into the tarv program: with CLOSING_OUTPUT=<n>,
// standard output takes n bytes and then fails with EPIPE, as a pipe does whose reader (head
// -1, say) has gone after reading them. The other descriptors and an unset CLOSING_OUTPUT
// pass to the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

size_t taken = 0;  // bytes standard output has taken so far

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  auto real = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* limit = std::getenv("CLOSING_OUTPUT");
  if (fd != STDOUT_FILENO || limit == nullptr) return real(fd, bytes, count);
  const size_t room = std::strtoul(limit, nullptr, 10);
  if (taken >= room) {
    errno = EPIPE;
    return -1;
  }
  const size_t now = count < room - taken ? count : room - taken;
  ssize_t moved = real(fd, bytes, now);
  if (moved > 0) taken += static_cast<size_t>(moved);
  return moved;
}
