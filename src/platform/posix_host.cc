// The host layer on a POSIX file system.
#include "platform/posix_host.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "platform/posix_file.h"
#include "platform/shared_extents.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace tarv::platform {

namespace {

constexpr int kTempAttempts = 100;
constexpr int kRandomLength = 6;

ResultCode open_resolved(NameResolver& resolver, HostFailures& failures, std::string_view name,
                         int flags, std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver.resolve(name);
  if (resolved.error != 0) return failures.note(resolved.error);
  if (flags & O_CREAT) resolver.changed(resolved.path);
  return failures.note(open_posix_file(failures, resolved.path, flags, file));
}

// The seed of the random parts of hidden names: from the kernel's random bytes (a
// std::random_device costs more to set up than the rest of a short job's start), else from
// the library's device.
std::uint32_t random_seed() {
  std::uint32_t seed = 0;
  ssize_t got = 0;
  do {
    got = ::getrandom(&seed, sizeof seed, 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof seed) ? seed : std::random_device{}();
}

}  // namespace

PosixHost::PosixHost(Console& console, const Interrupts* interrupts)
    : console_(console), interrupts_(interrupts), failures_(interrupts), random_(random_seed()) {}

ResultCode PosixHost::create(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, failures_, name, O_RDWR | O_CREAT | O_TRUNC, file);
}

ResultCode PosixHost::open(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, failures_, name, O_RDWR, file);
}

ResultCode PosixHost::open_read(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, failures_, name, O_RDONLY | O_NONBLOCK, file);
}

FileKind PosixHost::file_kind(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  struct stat st {};
  if (resolved.error != 0) return FileKind::missing;
  if (::stat(resolved.path.c_str(), &st) != 0) {
    return errno == ELOOP ? FileKind::looping : FileKind::missing;
  }
  if (S_ISREG(st.st_mode)) {
    const bool fits = static_cast<std::uint64_t>(st.st_size) <= PosixFile::kSizeLimit;
    return fits ? FileKind::regular : FileKind::oversized;
  }
  return S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
}

bool PosixHost::absent(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  struct stat st {};
  if (resolved.error != 0 || ::lstat(resolved.path.c_str(), &st) == 0 || errno != ENOENT) {
    return false;
  }
  std::string_view host_dir = dir_part(resolved.path);
  const std::string dir = host_dir.empty() ? std::string(".") : std::string(host_dir);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ResultCode PosixHost::open_text(std::string_view name, std::unique_ptr<TextSource>& file) {
  if (name.empty()) {
    file = std::make_unique<ConsoleText>(console_, failures_);
    return kOk;
  }
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return failures_.note(resolved.error);
  return failures_.note(open_text_file(failures_, resolved.path, file));
}

ResultCode PosixHost::remove(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return failures_.note(resolved.error);
  resolver_.changed(resolved.path);
  return ::unlink(resolved.path.c_str()) != 0 ? failures_.note(errno) : kOk;
}

ResultCode PosixHost::rename(std::string_view from, std::string_view to) {
  HostName source = resolver_.resolve(from);
  if (source.error != 0) return failures_.note(source.error);
  HostName target = resolver_.resolve(to);
  if (target.error != 0) return failures_.note(target.error);
  resolver_.changed(source.path);
  resolver_.changed(target.path);
  return ::rename(source.path.c_str(), target.path.c_str()) != 0 ? failures_.note(errno) : kOk;
}

std::string PosixHost::full_path(std::string_view name) {
  std::error_code ignored;
  std::string cwd = std::filesystem::current_path(ignored).string();
  return expand_name(name, cwd.empty() ? "/" : cwd);
}

FileIdentity PosixHost::identify(std::string_view name) {
  FileIdentity id;
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return id;
  struct stat st {};
  if (::stat(resolved.path.c_str(), &st) == 0) {
    id.exists = true;
  } else {
    if (errno != ENOENT) return id;
    std::string_view host_dir = dir_part(resolved.path);
    std::string dir = host_dir.empty() ? std::string(".") : std::string(host_dir);
    if (::stat(dir.c_str(), &st) != 0) return id;
    id.name = uppercase(std::string_view(resolved.path).substr(host_dir.size()));
  }
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

std::string PosixHost::random_part() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string part;
  for (int i = 0; i < kRandomLength; ++i) part += kLetters[pick(random_)];
  return part;
}

namespace {

// An access list, freed with its handle.
struct AclFree {
  void operator()(void* acl) const { ::acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The extended attribute that holds a file's security label, where the host labels files.
constexpr const char* kLabelAttribute = "security.selinux";
constexpr std::size_t kLabelCapacity = 4096;

// The path of the file a descriptor stands for, for the calls that take a path only (an
// O_PATH descriptor reads no attributes itself).
std::string self_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The access list of the file `fd` when it says more than the permission bits; none when it
// says no more or the file system keeps none. 0 or an errno value.
int read_acl(int fd, AclHandle& acl) {
  acl_t got = ::acl_get_fd(fd);
  if (got == nullptr && errno == EBADF)
    got = ::acl_get_file(self_path(fd).c_str(), ACL_TYPE_ACCESS);
  if (got == nullptr) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
  acl.reset(got);
  if (::acl_equiv_mode(got, nullptr) == 0) acl.reset();
  return 0;
}

// The security label of the file `fd`; none where the host has no labels.
int read_label(int fd, std::optional<std::string>& label) {
  std::array<char, kLabelCapacity> bytes{};
  ssize_t got = ::fgetxattr(fd, kLabelAttribute, bytes.data(), bytes.size());
  if (got < 0 && errno == EBADF) {
    got = ::getxattr(self_path(fd).c_str(), kLabelAttribute, bytes.data(), bytes.size());
  }
  if (got < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  label.emplace(bytes.data(), static_cast<std::size_t>(got));
  return 0;
}

// Leaves an entry of an access list only the rights among `allowed` (read 4, write 2,
// execute 1).
int cut_rights(acl_entry_t entry, unsigned allowed) {
  acl_permset_t rights = nullptr;
  if (::acl_get_permset(entry, &rights) != 0) return errno;
  constexpr std::array<std::pair<acl_perm_t, unsigned>, 3> kRights{
      {{ACL_READ, 4}, {ACL_WRITE, 2}, {ACL_EXECUTE, 1}}};
  for (const auto& [right, bit] : kRights) {
    if ((allowed & bit) == 0 && ::acl_delete_perm(rights, right) != 0) return errno;
  }
  return ::acl_set_permset(entry, rights) != 0 ? errno : 0;
}

// Takes every right from the entry of the file's own group.
int clear_owning_group(acl_t acl) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (::acl_get_tag_type(entry, &tag) != 0) return errno;
    if (tag != ACL_GROUP_OBJ) continue;
    acl_permset_t rights = nullptr;
    if (::acl_get_permset(entry, &rights) != 0 || ::acl_clear_perms(rights) != 0 ||
        ::acl_set_permset(entry, rights) != 0) {
      return errno;
    }
  }
  return 0;
}

// The access list the host gives a new file of `mode` in a directory whose default list is
// `inherited` (as the kernel does, the umask aside): the owner's, the group class's (the
// mask, else the owning group's) and the others' rights cut to those of `mode`.
int inherit_acl(acl_t inherited, mode_t mode) {
  acl_entry_t entry = nullptr;
  acl_entry_t group_class = nullptr;
  acl_entry_t group_obj = nullptr;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(inherited, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (::acl_get_tag_type(entry, &tag) != 0) return errno;
    unsigned shift = 0;
    switch (tag) {
      case ACL_USER_OBJ:
        shift = 6;
        break;
      case ACL_OTHER:
        shift = 0;
        break;
      case ACL_MASK:
        group_class = entry;
        continue;
      case ACL_GROUP_OBJ:
        group_obj = entry;
        continue;
      default:
        continue;
    }
    if (int error = cut_rights(entry, (mode >> shift) & 7); error != 0) return error;
  }
  acl_entry_t group = group_class != nullptr ? group_class : group_obj;
  return group == nullptr ? 0 : cut_rights(group, (mode >> 3) & 7);
}

// The default access list of the directory `dirfd`, whose host path is `dir_path` ("" for
// the current one), none where it has none (or the file system keeps none). The descriptor
// is read through /proc; only without /proc, through the path. 0 or an errno value.
int read_default_acl(int dirfd, const std::string& dir_path, AclHandle& acl) {
  acl_t got = ::acl_get_file(self_path(dirfd).c_str(), ACL_TYPE_DEFAULT);
  if (got == nullptr && errno == ENOENT) {
    got = ::acl_get_file(dir_path.empty() ? "." : dir_path.c_str(), ACL_TYPE_DEFAULT);
  }
  if (got == nullptr) return errno == ENOTSUP || errno == ENOSYS || errno == ENODATA ? 0 : errno;
  acl.reset(got);
  if (::acl_entries(got) <= 0) acl.reset();
  return 0;
}

// The name in its directory of a name as create_temp or complete wrote it.
std::string base_part(std::string_view name) {
  return std::string(name.substr(dir_part(name).size()));
}

}  // namespace

struct PosixHost::NewFilePlan {
  std::string shown_dir;  // the directory part of the new file's names as written
  std::string base;       // the target's base name on the host
  mode_t mode = 0;
  std::optional<std::pair<uid_t, gid_t>> owner;  // owner and group to give
  std::optional<gid_t> group;                    // the group to give where allowed
  AclHandle acl;  // the access list to give exactly; none: the mode bits alone
  std::optional<std::string> label;
};

// The new file of create_temp: what it takes over from the file it replaces, and what it
// takes to name it.
class PosixHost::TempFile : public PosixFile {
 public:
  using Plan = NewFilePlan;

  // `dirfd`, the directory the file is made in, is the file's own.
  TempFile(UniqueFd fd, UniqueFd dirfd, Plan plan, bool unnamed, PosixHost& host)
      : PosixFile(fd.release(), 0, host.failures_),
        dirfd_(std::move(dirfd)),
        plan_(std::move(plan)),
        unnamed_(unnamed),
        host_(host) {
    // A new library is written from end to end: where the file system writes faster into
    // blocks reserved ahead, it reserves them.
    if (reserving_helps(descriptor())) reserve_ahead();
  }

  // FICLONE of the whole source into an O_TMPFILE file of the directory this file is made in,
  // its first bytes read back to compare; where that cannot be made, no copy.
  ResultCode snapshot(ByteFile& source, std::span<const std::uint8_t> read, bool& kept) override;
  // The source's blocks over the range compared with the copy's (same_extents).
  ResultCode unchanged_since_snapshot(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                                      bool& same) override;
  // From the source of the copy, the copy's blocks are shared.
  ResultCode clone_from(ByteFile& source, std::uint32_t offset, std::uint32_t count,
                        std::uint32_t& shared) override {
    const bool copied = copy_ != nullptr && &source == copy_of_;
    return PosixFile::clone_from(copied ? *copy_ : source, offset, count, shared);
  }

  ResultCode complete(std::string& temp_name) override {
    const int fd = descriptor();
    if (fd < 0) return host_.failures_.note(EBADF);
    if (int error = settle(fd); error != 0) return host_.failures_.note(error);
    if (!unnamed_) return kOk;
    const std::string self = self_path(fd);
    const int dirfd = dirfd_.get();
    std::string name;
    int error = host_.claim_hidden_name(
        plan_.base,
        [&self, fd, dirfd](const std::string& entry) {
          int result = ::linkat(AT_FDCWD, self.c_str(), dirfd, entry.c_str(), AT_SYMLINK_FOLLOW);
          if (result != 0 && errno == ENOENT) {  // no /proc: the descriptor itself, if allowed
            result = ::linkat(fd, "", dirfd, entry.c_str(), AT_EMPTY_PATH);
          }
          return result == 0 ? 0 : errno;
        },
        name);
    if (error != 0) return host_.failures_.note(error);
    unnamed_ = false;
    temp_name = plan_.shown_dir + name;
    return kOk;
  }

 private:
  // Owner and group first (a change of them clears what the bits give), then the access list
  // or, without one, the bits alone, then the label.
  int settle(int fd) {
    mode_t mode = plan_.mode;
    bool group_kept = true;
    if (plan_.owner && ::fchown(fd, plan_.owner->first, plan_.owner->second) != 0) return errno;
    if (plan_.group) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return errno;
      if (st.st_gid != *plan_.group && ::fchown(fd, static_cast<uid_t>(-1), *plan_.group) != 0) {
        if (errno != EPERM) return errno;
        // A group the user does not belong to: the file's group now is another, which is
        // given nothing that the old group had.
        group_kept = false;
        mode &= ~static_cast<mode_t>(S_IRWXG);
      }
    }
    if (plan_.acl) {
      // The list gives the bits in one step (the owner's, the group class's, the others').
      if (!group_kept) {
        if (int error = clear_owning_group(plan_.acl.get()); error != 0) return error;
      }
      if (::acl_set_fd(fd, plan_.acl.get()) != 0) return errno;
    } else {
      // Only the bits: a list the file was given when it was made (the directory's default)
      // goes, so that nobody it names reaches the file. A file system without lists has none.
      if (::fchmod(fd, mode) != 0) return errno;
      const AclHandle bits(::acl_from_mode(mode));
      if (!bits) return errno;
      if (::acl_set_fd(fd, bits.get()) != 0 && errno != ENOTSUP && errno != ENOSYS) return errno;
    }
    // The label is kept where the host lets the user set it; a host policy that does not
    // (EPERM, EACCES) leaves the label the new file was given, as the group is left above.
    if (plan_.label &&
        ::fsetxattr(fd, kLabelAttribute, plan_.label->data(), plan_.label->size(), 0) != 0 &&
        errno != ENOTSUP && errno != EPERM && errno != EACCES) {
      return errno;
    }
    return 0;
  }

  UniqueFd dirfd_;
  Plan plan_;
  bool unnamed_;
  PosixHost& host_;
  // The private copy that snapshot made, and the file it is a copy of (not owned).
  std::unique_ptr<ByteFile> copy_;
  const ByteFile* copy_of_ = nullptr;
};

ResultCode PosixHost::TempFile::snapshot(ByteFile& source, std::span<const std::uint8_t> read,
                                         bool& kept) {
  kept = false;
  copy_.reset();
  copy_of_ = nullptr;
  // Without a copy the file shares nothing more: the job copies the bytes it reads.
  auto none = [this](ResultCode code) {
    refuse_sharing();
    return code;
  };
  const int from = source.host_descriptor();
  if (from < 0) return none(kOk);
  UniqueFd fd(::openat(dirfd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) return none(kOk);  // no file without a name here
  int result;
  do {
    result = ::ioctl(fd.get(), FICLONE, from);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return none(refuses_sharing(errno) ? kOk : host_.failures_.note(errno));
  std::unique_ptr<ByteFile> made;
  if (int error = make_posix_file(host_.failures_, fd.release(), made); error != 0) {
    return none(host_.failures_.note(error));
  }
  std::vector<std::uint8_t> kept_bytes(read.size());
  std::uint32_t moved = 0;
  if (ResultCode code =
          made->read(kept_bytes.data(), static_cast<std::uint32_t>(kept_bytes.size()), moved);
      code != kOk) {
    return none(code);
  }
  // Written to since the caller read it: the bytes read are the ones to keep, so no copy.
  if (moved != kept_bytes.size() ||
      !std::equal(kept_bytes.begin(), kept_bytes.end(), read.begin())) {
    return none(kOk);
  }
  copy_ = std::move(made);
  copy_of_ = &source;
  kept = true;
  return kOk;
}

ResultCode PosixHost::TempFile::unchanged_since_snapshot(ByteFile& source, std::uint32_t offset,
                                                         std::uint32_t count, bool& same) {
  same = false;
  const int from = source.host_descriptor();
  const int copy = copy_ == nullptr ? -1 : copy_->host_descriptor();
  if (copy < 0 || &source != copy_of_ || from < 0) return kOk;
  const int error = same_extents(from, copy, offset, count, same);
  return error == 0 ? kOk : host_.failures_.note(error);
}

// The place of create_temp's file: the target's directory (a descriptor of its own), the
// target's name in it, the identity of the file the new one is made from, and the new file
// itself (a descriptor of its own, so that its identity names no other file while the place
// lives).
//
// The move in, where the new file is made from a source (an update in place), exchanges the
// new file with the target in one step (renameat2 RENAME_EXCHANGE) and looks at what came out
// under the new file's name: the source goes; anything else is exchanged back, and the new
// file stays under its own name. Names are only looked at, never trusted: what they hold is
// compared with the identities of the files the job holds open. Where the file system cannot
// exchange names (EINVAL, ENOSYS) the target is checked and then renamed over.
class PosixHost::Place : public NewFilePlace {
 public:
  struct Source {
    dev_t device = 0;
    ino_t inode = 0;
  };

  Place(UniqueFd dirfd, std::string host_dir, std::string base, std::optional<Source> source,
        UniqueFd written_fd, Source written, PosixHost& host)
      : dirfd_(std::move(dirfd)),
        host_dir_(std::move(host_dir)),
        base_(std::move(base)),
        source_(source),
        written_fd_(std::move(written_fd)),
        written_(written),
        host_(host) {}

  bool unchanged() override { return !source_ || holds(base_, *source_); }

  ResultCode move_in(std::string& temp_name) override {
    refusal_ = MoveRefusal::none;
    const std::string shown_dir(dir_part(temp_name));
    const std::string seen = base_part(temp_name);
    // The name the file has stood under may be known to another program by now: it goes on
    // under a fresh one that nobody has seen. A name that holds another file goes back.
    std::string hidden = seen;
    if (std::string fresh; move_aside(seen, fresh) == 0) {
      if (!holds(fresh, written_)) {
        ::renameat2(dirfd_.get(), fresh.c_str(), dirfd_.get(), seen.c_str(), RENAME_NOREPLACE);
        return refuse(MoveRefusal::temp_changed);
      }
      hidden = fresh;
      temp_name = shown_dir + fresh;
    }
    if (!holds(hidden, written_)) return refuse(MoveRefusal::temp_changed);
    host_.resolver_.changed(host_dir_ + base_);
    if (source_) {
      if (::renameat2(dirfd_.get(), hidden.c_str(), dirfd_.get(), base_.c_str(), RENAME_EXCHANGE) ==
          0) {
        if (holds(hidden, *source_)) {
          // The library the job read, and only while its name still holds it, leaves.
          ::unlinkat(dirfd_.get(), hidden.c_str(), 0);
          return kOk;
        }
        // Another program's file was in the target's place: it goes back there.
        ::renameat2(dirfd_.get(), hidden.c_str(), dirfd_.get(), base_.c_str(), RENAME_EXCHANGE);
        return refuse(holds(hidden, written_) ? MoveRefusal::target_changed
                                              : MoveRefusal::temp_changed);
      }
      if (errno == ENOENT) return refuse(MoveRefusal::target_changed);
      if (errno != EINVAL && errno != ENOSYS) return host_.failures_.note(errno);
      if (!unchanged()) return refuse(MoveRefusal::target_changed);
    }
    return ::renameat(dirfd_.get(), hidden.c_str(), dirfd_.get(), base_.c_str()) != 0
               ? host_.failures_.note(errno)
               : kOk;
  }

  MoveRefusal refusal() const override { return refusal_; }

  ResultCode sync_directory() override {
    UniqueFd fd(::openat(dirfd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return host_.failures_.note(errno);
    int result;
    do {
      result = ::fsync(fd.get());
    } while (result != 0 && errno == EINTR);
    // A file system that cannot sync a directory (EINVAL) keeps its entries its own way.
    int error = result != 0 && errno != EINVAL ? errno : 0;
    return host_.failures_.note(error);
  }

  ResultCode remove_temp(std::string_view temp_name) override {
    const std::string name = base_part(temp_name);
    host_.resolver_.changed(host_dir_ + name);
    return ::unlinkat(dirfd_.get(), name.c_str(), 0) != 0 ? host_.failures_.note(errno) : kOk;
  }

 private:
  // Whether `name` in the directory, not followed if a link, is `file`.
  bool holds(const std::string& name, const Source& file) const {
    struct stat st {};
    return ::fstatat(dirfd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == file.device && st.st_ino == file.inode;
  }

  // Renames `from` to a fresh hidden name, never over another file; 0 or the errno (EINVAL
  // where the file system cannot rename without replacing).
  int move_aside(const std::string& from, std::string& fresh) {
    const int dirfd = dirfd_.get();
    const int error = host_.claim_hidden_name(
        base_,
        [&from, dirfd](const std::string& entry) {
          return ::renameat2(dirfd, from.c_str(), dirfd, entry.c_str(), RENAME_NOREPLACE) == 0
                     ? 0
                     : errno;
        },
        fresh);
    if (error == 0) {
      host_.resolver_.changed(host_dir_ + from);
      host_.resolver_.changed(host_dir_ + fresh);
    }
    return error;
  }

  ResultCode refuse(MoveRefusal why) {
    refusal_ = why;
    return kAccessDenied;
  }

  UniqueFd dirfd_;
  std::string host_dir_;
  std::string base_;
  std::optional<Source> source_;
  UniqueFd written_fd_;
  Source written_;
  MoveRefusal refusal_ = MoveRefusal::none;
  PosixHost& host_;
};

// The library held by lock_file (see HeldLibrary) and the descriptor its lock is on: a
// description of its own opened for writing (`writer`), or, where there is none, the one the
// library is read on. The lock ends with its open file description.
class PosixHost::HeldFile : public HostLock {
 public:
  HeldFile(UniqueFd file, UniqueFd writer, UniqueFd directory, std::string directory_path,
           std::string name, std::string given)
      : fd_(std::move(file)), writer_(std::move(writer)), dirfd_(std::move(directory)) {
    held_.fd = fd_.get();
    held_.dirfd = dirfd_.get();
    held_.dir_path = std::move(directory_path);
    held_.base = std::move(name);
    held_.named = std::move(given);
  }

  const HeldLibrary* held_library() const override { return &held_; }

 private:
  // Closed in the reverse order: the directory, the lock's description, the library.
  UniqueFd fd_;
  UniqueFd writer_;
  UniqueFd dirfd_;
  HeldLibrary held_;
};

std::string PosixHost::hidden_name(std::string_view base) {
  // A base name near the host's limit for a part gives up its end, so that the hidden name
  // fits where the target's name does.
  constexpr std::size_t kAdded = 2 + kRandomLength;
  return "." + std::string(base.substr(0, kHostNameMax - kAdded)) + "." + random_part();
}

namespace {

// The text of a file of /proc, empty when it cannot be read.
std::string proc_text(const std::string& path) {
  std::string text;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  std::array<char, 4096> chunk{};
  for (ssize_t got; (got = ::read(fd.get(), chunk.data(), chunk.size())) > 0;) {
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// The process's umask, read without changing it: the "Umask:" line of /proc/self/status, or
// where there is no /proc, the answer of a child process, which sets its own umask to read
// it. Only the bits that 0666 has count, so the child's exit status holds them shifted by
// one. 0 or an errno value.
int current_umask(mode_t& mask) {
  const std::string status = proc_text("/proc/self/status");
  if (const std::size_t at = status.find("\nUmask:"); at != std::string::npos) {
    mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    return 0;
  }
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) ::_exit(static_cast<int>((::umask(0) & 0666) >> 1));
  int exit_status = 0;
  while (::waitpid(child, &exit_status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(exit_status)) return ECHILD;
  mask = static_cast<mode_t>(WEXITSTATUS(exit_status)) << 1;
  return 0;
}

// The one file whose attributes create_temp takes: the held library, or a regular file of one
// link under the target's name `base` in `dirfd`, looked at without following a link
// (`from` then holds it). A target that may not be written is not replaced behind its back:
// the name as the user wrote it (`host_path`), through a link too, must reach a writable
// file. 0 or an errno value; `takes` tells whether there is such a file, `st` its status.
int find_replaced(const HeldLibrary* held, const std::string& host_path, int dirfd,
                  const std::string& base, UniqueFd& from, struct stat& st, bool& takes) {
  if (held != nullptr) {
    takes = ::fstat(held->fd, &st) == 0 && S_ISREG(st.st_mode);
    if (takes && ::faccessat(AT_FDCWD, self_path(held->fd).c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT) {
      return errno;
    }
    return 0;
  }
  struct stat target {};
  if (::stat(host_path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      ::faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno;
  }
  from.reset(::openat(dirfd, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  takes = from && ::fstat(from.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  return 0;
}

}  // namespace

// What the new file takes from the file `attributes` (status `st`), where it is the user's own
// or the superuser replaces the held library; else what a new file of the directory gets:
// where it has a default access list, that list cut to 0666 (the umask does not count
// then), else 0666 less the umask. 0 or an errno value.
int PosixHost::plan_attributes(bool takes, bool held, int attributes, const struct stat& st,
                               int dirfd, const std::string& host_dir, NewFilePlan& plan) {
  const uid_t user = ::geteuid();
  if (takes && (st.st_uid == user || (held && user == 0))) {
    plan.mode = st.st_mode & 0777;
    if (st.st_uid == user) {
      plan.group = st.st_gid;
    } else {
      plan.owner = std::make_pair(st.st_uid, st.st_gid);
    }
    if (int error = read_acl(attributes, plan.acl); error != 0) return error;
    return read_label(attributes, plan.label);
  }
  if (int error = read_default_acl(dirfd, host_dir, plan.acl); error != 0) return error;
  if (plan.acl) return inherit_acl(plan.acl.get(), 0666);
  mode_t mask = 0;
  if (int error = current_umask(mask); error != 0) return error;
  plan.mode = 0666 & ~mask;
  return 0;
}

// The new file in `dirfd`, readable and writable by its owner only: unnamed first, so that a
// job that dies before the end leaves nothing behind; where the file system has no unnamed
// files, under a fresh hidden name beside `base`, which `name` receives.
ResultCode PosixHost::make_temp_file(int dirfd, const std::string& host_dir,
                                     const std::string& base, UniqueFd& fd, std::string& name) {
  fd.reset(::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return kOk;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return directory_refused(errno, host_dir);
  }
  int error = claim_hidden_name(
      base,
      [&fd, dirfd](const std::string& entry) {
        fd.reset(::openat(dirfd, entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
        return fd ? 0 : errno;
      },
      name);
  if (error != 0) return directory_refused(error, host_dir);
  ::fchmod(fd.get(), 0600);  // whatever the umask left, the owner reads and writes it
  return kOk;
}

// The directory the new file is made in (`dirfd`), its host path and the names of the file
// in it. The held library's own name, however it is spelled (`./lib`, a path from the root):
// the new file goes where its links lead. Another name of the same file (a hard link) is
// replaced as a name.
ResultCode PosixHost::open_target_directory(std::string_view beside, const std::string& host_path,
                                            const HeldLibrary* own, NewFilePlan& plan,
                                            std::string& host_dir, UniqueFd& dirfd) {
  if (own != nullptr) {
    host_dir = own->dir_path;
    plan.shown_dir = host_dir;
    plan.base = own->base;
    dirfd.reset(::fcntl(own->dirfd, F_DUPFD_CLOEXEC, 0));
  } else {
    host_dir = std::string(dir_part(host_path));
    plan.shown_dir = std::string(dir_part(beside));
    plan.base = host_path.substr(host_dir.size());
    dirfd.reset(
        ::open(host_dir.empty() ? "." : host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return dirfd ? kOk : failures_.note(errno);
}

ResultCode PosixHost::create_temp(std::string_view beside, const HostLock* source,
                                  std::string& temp_name, std::unique_ptr<ByteFile>& file,
                                  std::unique_ptr<NewFilePlace>& place) {
  directory_failure_ = {};
  HostName resolved = resolver_.resolve(beside);
  if (resolved.error != 0) return failures_.note(resolved.error);
  // The place reaches its directory through a descriptor, past the host's limit for a path;
  // a name the host refuses elsewhere is refused here too.
  if (resolved.path.size() >= kHostPathMax) return failures_.note(ENAMETOOLONG);
  const HeldLibrary* held = source == nullptr ? nullptr : source->held_library();
  const bool own_name = held != nullptr && (held->named == resolved.path ||
                                            full_path(beside) == full_path(held->named));
  NewFilePlan plan;
  std::string host_dir;
  UniqueFd dirfd;
  if (ResultCode code = open_target_directory(beside, resolved.path, own_name ? held : nullptr,
                                              plan, host_dir, dirfd);
      code != kOk) {
    return code;
  }
  UniqueFd from;
  struct stat from_stat {};
  bool takes = false;
  if (int error =
          find_replaced(held, resolved.path, dirfd.get(), plan.base, from, from_stat, takes);
      error != 0) {
    return failures_.note(error);
  }
  resolver_.changed(resolved.path);
  if (int error = plan_attributes(takes, held != nullptr, held != nullptr ? held->fd : from.get(),
                                  from_stat, dirfd.get(), host_dir, plan);
      error != 0) {
    return failures_.note(error);
  }
  std::optional<Place::Source> made;
  if (held != nullptr) made = Place::Source{from_stat.st_dev, from_stat.st_ino};

  UniqueFd fd;
  std::string name;
  if (ResultCode code = make_temp_file(dirfd.get(), host_dir, plan.base, fd, name); code != kOk) {
    return code;
  }
  const bool unnamed = name.empty();
  struct stat written {};
  UniqueFd file_dir(::fcntl(dirfd.get(), F_DUPFD_CLOEXEC, 0));
  UniqueFd written_fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!file_dir || !written_fd || ::fstat(fd.get(), &written) != 0) {
    const int error = errno;
    if (!unnamed) ::unlinkat(dirfd.get(), name.c_str(), 0);
    return failures_.note(error);
  }
  temp_name = unnamed ? std::string() : plan.shown_dir + name;
  const std::string base = plan.base;
  file = std::make_unique<TempFile>(std::move(fd), std::move(file_dir), std::move(plan), unnamed,
                                    *this);
  place = std::make_unique<Place>(std::move(dirfd), host_dir, base, made, std::move(written_fd),
                                  Place::Source{written.st_dev, written.st_ino}, *this);
  return kOk;
}

ResultCode PosixHost::directory_refused(int error, const std::string& host_dir) {
  // What the directory refused (making a file in it, searching it) is its own failure.
  if (error == EACCES || error == EPERM || error == EROFS) {
    std::string shown = host_dir.empty() ? std::string(".") : host_dir;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    directory_failure_ = DirectoryFailure{error, shown};
  }
  return failures_.note(error);
}

int PosixHost::claim_hidden_name(std::string_view base,
                                 const std::function<int(const std::string& name)>& claim,
                                 std::string& name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = hidden_name(base);
    int error = claim(name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

ResultCode PosixHost::create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return failures_.note(resolved.error);
  resolver_.changed(resolved.path);
  const char* path = resolved.path.c_str();
  struct stat st {};
  if (::lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failures_.note(EISDIR);
    if (::unlink(path) != 0) return failures_.note(errno);
  } else if (errno != ENOENT) {
    return failures_.note(errno);
  }
  // Work files are the job's own: no other user reads the requests they hold.
  return failures_.note(open_posix_file(failures_, resolved.path,
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, file, 0600));
}

ResultCode PosixHost::create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) {
  directory_failure_ = {};
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return failures_.note(resolved.error);
  const std::string host_dir(dir_part(resolved.path));
  UniqueFd fd(
      ::open(host_dir.empty() ? "." : host_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return directory_refused(errno, host_dir);
  }
  if (!fd) {
    // A file system without unnamed files: a fresh hidden name, which goes as soon as the
    // file is open; the file stays the job's own for as long as it keeps it open.
    std::string hidden;
    int error = claim_hidden_name(
        resolved.path.substr(host_dir.size()),
        [&fd, &host_dir](const std::string& entry) {
          fd.reset(::open((host_dir + entry).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
          return fd ? 0 : errno;
        },
        hidden);
    if (error != 0) return directory_refused(error, host_dir);
    if (::unlink((host_dir + hidden).c_str()) != 0) return failures_.note(errno);
    ::fchmod(fd.get(), 0600);  // whatever the umask left, the owner reads and writes it
  }
  return failures_.note(make_posix_file(failures_, fd.release(), file));
}

namespace {

// A wait that a job-ending signal ends gives up (EINTR), so that the job ends at once. The
// wait is a try every kLockRetry: a signal that comes just before a blocking lock call would
// not interrupt it, and the wait could last as long as the other job.
constexpr timespec kLockRetry{0, 20'000'000};

using LockClock = std::chrono::steady_clock;

// The lock of `type` (F_WRLCK, F_RDLCK) on the whole file, for the open file description of
// `fd`: 0, EWOULDBLOCK while another holds a lock in its way and the wait is over, or an
// errno value.
int lock_description(int fd, short type, std::optional<LockClock::time_point> until,
                     const Interrupts* interrupts) {
  for (;;) {
    if (interrupts != nullptr && interrupts->caught() != 0) return EINTR;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (until && LockClock::now() >= *until) return EWOULDBLOCK;
    ::nanosleep(&kLockRetry, nullptr);
  }
}

// The name of the user `uid`, or its number where it has none.
std::string user_name(uid_t uid) {
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The process other than this one with a descriptor of the file `held` that carries an
// open-file-description lock, 0 when none is seen: the host shows no process for such a
// lock, only the descriptors of the processes the user may look into.
long ofd_lock_owner(const struct stat& held) {
  const std::string inode = "ino:\t" + std::to_string(held.st_ino) + "\n";
  const long self = ::getpid();
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stol(pid) == self) continue;
    std::error_code unreadable;
    for (const auto& fd :
         std::filesystem::directory_iterator(process.path() / "fdinfo", unreadable)) {
      const std::string info = proc_text(fd.path().string());
      if (info.find(inode) == std::string::npos || info.find("OFDLCK") == std::string::npos)
        continue;
      struct stat st {};
      const std::string link = (process.path() / "fd" / fd.path().filename()).string();
      if (::stat(link.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino) {
        return std::stol(pid);
      }
    }
  }
  return 0;
}

// Who holds a lock in the way of a lock of `type` on the description of `fd`, as far as the
// host tells.
LockHolder holder_of(int fd, short type) {
  LockHolder holder;
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  struct stat held {};
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK || ::fstat(fd, &held) != 0) {
    return holder;  // gone meanwhile, or the host does not tell
  }
  holder.reader = range.l_type == F_RDLCK;
  // A classic record lock names its process; an open-file-description lock none (-1).
  holder.pid = range.l_pid > 0 ? static_cast<long>(range.l_pid) : ofd_lock_owner(held);
  struct stat process {};
  if (holder.pid > 0 && ::stat(("/proc/" + std::to_string(holder.pid)).c_str(), &process) == 0) {
    holder.user = user_name(process.st_uid);
  }
  return holder;
}

// Where a name ends once its symbolic links are followed: the directory (an O_PATH
// descriptor), its host path ("" for the current directory, else ending in "/") and the
// last component in it.
struct WalkEnd {
  UniqueFd dirfd;
  std::string dir_path;
  std::string base;
};

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one lookup

// The components of a path, "." left out.
void push_parts(std::string_view path, std::deque<std::string>& parts) {
  std::deque<std::string> found;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    std::string part(path.substr(at, next - at));
    if (!part.empty() && part != ".") found.push_back(std::move(part));
    at = next + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

// The directory path after "..".
std::string parent_path(const std::string& dir_path) {
  if (dir_path == "/") return dir_path;
  if (dir_path.empty() || dir_path.ends_with("../")) return dir_path + "../";
  std::size_t cut = dir_path.find_last_of('/', dir_path.size() - 2);
  return cut == std::string::npos ? std::string() : dir_path.substr(0, cut + 1);
}

// May a symbolic link of `owner` in the directory `dir` be followed? Not in a directory that
// is sticky and writable by everyone, unless the link is the user's or the directory
// owner's: there anyone may plant a link, and only its owner may take it away.
bool may_follow(const struct stat& dir, uid_t owner) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (dir.st_mode & kShared) != kShared || owner == ::geteuid() || owner == dir.st_uid;
}

// Walks `path` one component at a time, each directory opened without following a link
// and each link followed (its target walked in its place) only where may_follow allows.
// 0 with `end` set, or an errno value; `refused` tells that a link was not followed.
int walk_links(const std::string& path, WalkEnd& end, bool& refused) {
  refused = false;
  std::deque<std::string> parts;
  push_parts(path, parts);
  std::string dir_path = path.starts_with('/') ? "/" : "";
  UniqueFd dirfd(::open(dir_path.empty() ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return errno;
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    struct stat st {};
    if (::fstatat(dirfd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      struct stat dir {};
      if (++links > kMaxLinks) return ELOOP;
      if (::fstat(dirfd.get(), &dir) != 0) return errno;
      if (!may_follow(dir, st.st_uid)) {
        refused = true;
        return EACCES;
      }
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t got = ::readlinkat(dirfd.get(), part.c_str(), target.data(), target.size());
      if (got < 0) return errno;
      if (static_cast<std::size_t>(got) >= target.size()) return ELOOP;  // changed meanwhile
      target.resize(static_cast<std::size_t>(got));
      if (target.starts_with('/')) {
        UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) return errno;
        dirfd = std::move(root);
        dir_path = "/";
      }
      push_parts(target, parts);
      continue;
    }
    if (parts.empty() && part != "..") {
      end = WalkEnd{std::move(dirfd), dir_path, part};
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    UniqueFd next(
        ::openat(dirfd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    dirfd = std::move(next);
    if (part == "..") {
      dir_path = parent_path(dir_path);
    } else {
      dir_path += part;
      dir_path += '/';
    }
  }
  return EISDIR;  // the name ends in a directory
}

// The description the lock of the library open on `fd`, `base` in `dirfd`, goes on: one of
// the very file opened for writing, which a reader cannot make (`writer` holds it, `type`
// F_WRLCK); where the job may not write the file, a read lock (F_RDLCK) on the job's own
// descriptor, and `writer` holds none. `locked` receives the descriptor. 0 or an errno value.
int open_lock_description(int fd, int dirfd, const char* base, UniqueFd& writer, int& locked,
                          short& type) {
  writer.reset(::open(self_path(fd).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!writer && errno == ENOENT) {  // no /proc: the name, checked by still_named
    writer.reset(::openat(dirfd, base, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  }
  locked = writer.get();
  if (locked >= 0) return 0;
  if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY && errno != ENOENT &&
      errno != ELOOP) {
    return errno;
  }
  locked = fd;
  type = F_RDLCK;
  return 0;
}

// Whether the file open on `fd`, the one open on `locked` and `base` in `dirfd` (not followed
// if a link) are one file: not replaced or removed while the job waited for the lock.
bool still_named(int fd, int locked, int dirfd, const char* base) {
  struct stat held {};
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstat(locked, &opened) == 0 &&
         ::fstatat(dirfd, base, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino && held.st_dev == opened.st_dev &&
         held.st_ino == opened.st_ino;
}

}  // namespace

bool PosixHost::link_refused(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0 || resolved.path.size() >= kHostPathMax) return false;
  WalkEnd end;
  bool refused = false;
  walk_links(resolved.path, end, refused);
  return refused;
}

ResultCode PosixHost::lock_file(std::string_view name, std::optional<unsigned> wait_seconds,
                                std::unique_ptr<HostLock>& lock, std::unique_ptr<ByteFile>& file) {
  lock_holder_ = {};
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return failures_.note(resolved.error);
  // The walk goes one part at a time, past the host's limit for a path: see create_temp.
  if (resolved.path.size() >= kHostPathMax) return failures_.note(ENAMETOOLONG);
  std::optional<LockClock::time_point> until;
  if (wait_seconds) until = LockClock::now() + std::chrono::seconds(*wait_seconds);
  for (int attempt = 1;; ++attempt) {
    WalkEnd end;
    bool refused = false;
    if (int error = walk_links(resolved.path, end, refused); error != 0) {
      return refused ? kLinkRefused : failures_.note(error);
    }
    const char* base = end.base.c_str();
    const int dirfd = end.dirfd.get();
    UniqueFd reader(::openat(dirfd, base, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    const int fd = reader.get();
    if (fd < 0 && errno == ELOOP && attempt < kTempAttempts) {
      continue;  // made a link since the walk looked: walk again
    }
    int error = fd < 0 ? errno : 0;
    UniqueFd writer;
    int locked = -1;
    short type = F_WRLCK;
    if (error == 0) error = open_lock_description(fd, dirfd, base, writer, locked, type);
    if (error == 0) error = lock_description(locked, type, until, interrupts_);
    if (error == EWOULDBLOCK) lock_holder_ = holder_of(locked, type);
    if (error == 0 && !still_named(fd, locked, dirfd, base)) {
      // Replaced or removed while we waited: lock what stands there now. A name that keeps
      // changing under the job is given up as busy rather than chased for ever.
      if (attempt >= kTempAttempts) return failures_.note(EBUSY);
      continue;
    }
    int copy = -1;
    if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error == 0 && (copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) error = errno;
    if (error == 0)
      error = make_posix_file(failures_, copy, file);  // which closes the copy it refuses
    if (error != 0) return error == EWOULDBLOCK ? kLockHeld : failures_.note(error);
    lock = std::make_unique<HeldFile>(std::move(reader), std::move(writer), std::move(end.dirfd),
                                      std::move(end.dir_path), std::move(end.base), resolved.path);
    return kOk;
  }
}

}  // namespace tarv::platform
