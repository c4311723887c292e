// The block maps of two files compared over a range.
#include "platform/shared_extents.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tarv::platform {

namespace {

// Extents asked for per call: a library shared in one piece maps onto few.
constexpr std::uint32_t kExtentsPerCall = 64;

// Flags that leave the place of an extent's bytes open, or say they are not the file's own
// written blocks: such a range is never taken as unchanged.
constexpr std::uint32_t kUnsure = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                  FIEMAP_EXTENT_UNWRITTEN | FIEMAP_EXTENT_DATA_INLINE |
                                  FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED;

// One piece of a file's block map, clipped to the range asked about.
struct Extent {
  std::uint64_t logical;
  std::uint64_t physical;
  std::uint64_t length;
  std::uint32_t flags;  // without FIEMAP_EXTENT_LAST and FIEMAP_EXTENT_MERGED
};

// The map of [offset, end) of the file on `fd`, neighbours that continue each other joined
// (two files may cut one run of blocks into pieces differently). Returns 0 or errno.
int map_of(int fd, std::uint64_t offset, std::uint64_t end, std::vector<Extent>& map) {
  map.clear();
  const std::size_t bytes = sizeof(fiemap) + kExtentsPerCall * sizeof(fiemap_extent);
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow)
                                               std::uint64_t[bytes / sizeof(std::uint64_t) + 1]);
  if (!storage) return ENOMEM;
  auto* request = reinterpret_cast<fiemap*>(storage.get());
  std::uint64_t at = offset;
  // Only the first call writes dirty pages back: the rest map what that call left.
  std::uint32_t flags = FIEMAP_FLAG_SYNC;
  while (at < end) {
    std::memset(request, 0, bytes);
    request->fm_start = at;
    request->fm_length = end - at;
    request->fm_flags = flags;
    request->fm_extent_count = kExtentsPerCall;
    int result;
    do {
      result = ::ioctl(fd, FS_IOC_FIEMAP, request);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return errno;
    flags = 0;
    if (request->fm_mapped_extents == 0) break;
    bool last = false;
    for (std::uint32_t i = 0; i < request->fm_mapped_extents; ++i) {
      const fiemap_extent& e = request->fm_extents[i];
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      std::uint64_t from = e.fe_logical;
      std::uint64_t to = e.fe_logical + e.fe_length;
      if (to <= at || from >= end) continue;
      std::uint64_t physical = e.fe_physical;
      if (from < at) {
        physical += at - from;
        from = at;
      }
      if (to > end) to = end;
      const std::uint32_t kind = e.fe_flags & ~(FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_MERGED);
      if (!map.empty()) {
        Extent& before = map.back();
        if (before.logical + before.length == from && before.physical + before.length == physical &&
            before.flags == kind) {
          before.length += to - from;
          at = to;
          continue;
        }
      }
      map.push_back({from, physical, to - from, kind});
      at = to;
    }
    if (last) break;
  }
  return 0;
}

}  // namespace

int same_extents(int fd, int other_fd, std::uint64_t offset, std::uint64_t count, bool& same) {
  same = false;
  if (count == 0) return 0;
  std::vector<Extent> mine;
  std::vector<Extent> theirs;
  const std::uint64_t end = offset + count;
  for (auto [file, map] : {std::pair{fd, &mine}, std::pair{other_fd, &theirs}}) {
    if (const int error = map_of(file, offset, end, *map); error != 0) {
      return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL ? 0 : error;
    }
  }
  // The whole range mapped, in the same blocks, each shared and surely placed.
  if (mine.empty() || mine.size() != theirs.size() || mine.front().logical != offset ||
      mine.back().logical + mine.back().length != end) {
    return 0;
  }
  std::uint64_t at = offset;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Extent& a = mine[i];
    const Extent& b = theirs[i];
    if (a.logical != at || a.logical != b.logical || a.physical != b.physical ||
        a.length != b.length || a.flags != b.flags || (a.flags & FIEMAP_EXTENT_SHARED) == 0 ||
        (a.flags & kUnsure) != 0) {
      return 0;
    }
    at += a.length;
  }
  same = true;
  return 0;
}

}  // namespace tarv::platform
