// A file system of its own for a test or a benchmark: an image file made by mkfs in a fresh
// directory, mounted through a loop device (a tmpfs needs no image), unmounted and removed
// with the object. Only the superuser can mount; where the machine lacks what is needed, the
// object says why and the caller skips. Needs only POSIX and the standard library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarv::testkit {

enum class ImageKind : std::uint8_t {
  xfs_shared,    // XFS that shares blocks (mkfs.xfs -m reflink=1)
  xfs_unshared,  // XFS that cannot (mkfs.xfs -m reflink=0)
  btrfs,
  ext4,
  tmpfs,
};

// The kind's name as the reports show it, e.g. "XFS reflink=1".
const char* image_kind_name(ImageKind kind);
// True when files on the kind share blocks when asked to.
bool image_kind_shares(ImageKind kind);
// Every kind, those that share first.
inline constexpr ImageKind kImageKinds[] = {ImageKind::xfs_shared, ImageKind::btrfs,
                                            ImageKind::xfs_unshared, ImageKind::ext4,
                                            ImageKind::tmpfs};

// Rules:
// 1. mounted() and an empty skip_reason() go together; path() is the mount point then, a
//    directory whose path is in lower case (the job folds its parameters).
// 2. A mount that could not be made leaves nothing behind; neither does one that was made,
//    once the object is gone (the mount is lazily detached when it is still busy).
class LoopMount {
 public:
  static constexpr std::uint64_t kDefaultBytes = 320ull << 20;  // XFS needs 300 MiB

  explicit LoopMount(ImageKind kind, std::uint64_t bytes = kDefaultBytes);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why there is no mount: not the superuser, no loop devices, no mkfs for the kind, or what
  // mkfs or mount said.
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  // Runs a program to its end; false, with the reason set from its output, when it fails.
  bool run(const std::string& program, const std::vector<std::string>& args);
  void remove_directory();

  std::filesystem::path directory_;  // the image and the mount point
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string skip_reason_;
};

// A mount of every kind the machine can make, in the order of kImageKinds; for each it
// cannot, a line "<kind>: <reason>" in `reasons`, which also goes to standard error.
std::vector<std::pair<ImageKind, std::unique_ptr<LoopMount>>> mount_every_kind(
    std::string& reasons);

// The bytes of the file at `path` that lie in extents it shares with another file, as the
// file system's extent map (FIEMAP) flags them; -1 when the map cannot be had.
std::int64_t shared_bytes(const std::string& path);

}  // namespace tarv::testkit
