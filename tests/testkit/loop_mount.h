// A file system of its own for a test or a benchmark: an image file made by mkfs, mounted
// through a loop device on a fresh directory (a tmpfs needs no image), unmounted and removed
// with the object. The mounts are made in a mount namespace of the process's own, so that
// they live only as long as the process, however it ends: a killed test leaves no mount on
// the host. Only the superuser can mount; where the machine lacks what is needed, the object
// says why and the caller skips. Needs only POSIX, Linux's loop devices and the standard
// library.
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

// Puts this process in a mount namespace of its own, once: a copy of the host's whose mounts
// are private, so that a mount made in it never reaches the host's and the kernel drops it
// when the last process in it ends. The processes it starts afterwards share it and see its
// mounts; one started before does not, so a program that starts helpers before it mounts
// calls this first. Empty when the process is in one (entered now or before), else why not:
// the process runs several threads (only the calling one would move), or the host refuses.
// A child made by fork enters one of its own at its first call.
std::string enter_private_mount_namespace();

// Rules:
// 1. mounted() and an empty skip_reason() go together; path() is the mount point then, a
//    directory whose path is in lower case (the job folds its parameters).
// 2. Mounts are made only in the process's own mount namespace
//    (enter_private_mount_namespace()); where it cannot be had, none is made. The host's
//    namespace never holds one.
// 3. A mount that could not be made leaves nothing behind; neither does one that was made,
//    once the object is gone (the mount is lazily detached when it is still busy).
// 4. Nor does a process that is killed: its namespace and its mounts go with it, the loop
//    device detaches when the mount no longer uses it, and the image, whose name is removed
//    as soon as it is open, goes with the device. What stays is the directory of the mount,
//    an empty directory "tarvmount.<letters>" in the temporary directory; the next object
//    made with that temporary directory removes it, knowing it for a leftover by the lock
//    that its owner held on it while it lived.
class LoopMount {
 public:
  static constexpr std::uint64_t kDefaultBytes = 320ull << 20;  // XFS needs 300 MiB

  explicit LoopMount(ImageKind kind, std::uint64_t bytes = kDefaultBytes);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why there is no mount: not the superuser, no loop devices, no mkfs for the kind, no mount
  // namespace of the process's own, or what mkfs, the loop device or mount said.
  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  // Runs a program to its end; false, with the reason set from its output, when it fails.
  bool run(const std::string& program, const std::vector<std::string>& args);
  // Makes an image of `bytes` bytes in the directory, binds it to a loop device, makes the
  // file system of mount(2)'s `type` on it with `mkfs` and mounts it; sets the reason when
  // that fails.
  void mount_image(const std::string& type, const std::string& mkfs,
                   std::vector<std::string> mkfs_args, std::uint64_t bytes);
  void remove_directory();

  std::filesystem::path directory_;  // the mount point and, while it is made, the image
  int lock_ = -1;                    // the directory's lock while the object lives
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
// The bytes of the file at `path` whose blocks lie from `offset` on, written or only
// reserved (such as blocks allocated past the file's end); -1 when the map cannot be had.
std::int64_t bytes_mapped_from(const std::string& path, std::uint64_t offset);

}  // namespace tarv::testkit
