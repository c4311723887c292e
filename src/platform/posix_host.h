// The host layer on a POSIX file system: DOS-style names resolved to host paths (see
// name_resolver.h), buffered byte files (posix_file.h), text files, and the console it is
// given. Host failures become result codes in its HostFailures (host_errors.h).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>

#include "platform/host.h"
#include "platform/host_errors.h"
#include "platform/name_resolver.h"
#include "platform/process_signals.h"
#include "platform/unique_fd.h"

namespace tarv::platform {

class PosixHost : public Host {
 public:
  // `interrupts`, when given, ends a wait for a lock once a job-ending signal has come.
  explicit PosixHost(Console& console, const Interrupts* interrupts = nullptr);

  ResultCode create(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode open(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  // O_RDONLY | O_NONBLOCK, so that a FIFO without a writer does not hold the job.
  ResultCode open_read(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  FileKind file_kind(std::string_view name) override;
  // lstat(2) of the resolved name fails with ENOENT, and its directory is one.
  bool absent(std::string_view name) override;
  ResultCode open_text(std::string_view name, std::unique_ptr<TextSource>& file) override;
  ResultCode remove(std::string_view name) override;
  ResultCode rename(std::string_view from, std::string_view to) override;
  // Made absolute from the current directory; see expand_name for the form.
  std::string full_path(std::string_view name) override;
  Console& console() override { return console_; }
  // stat(2) of the resolved name, through a link; for a name that reaches no file, its
  // directory and the last component of the resolved name.
  FileIdentity identify(std::string_view name) override;

  // The file is made with O_TMPFILE in the target's directory, mode 0600; where the file
  // system refuses that (EOPNOTSUPP, EISDIR, EINVAL) it is a named file made with O_EXCL,
  // mode 0600. Its name, given by complete (linkat) or at once, is "." + the base name of
  // the target (as much of it as the host's limit for a part leaves room for) + "." + six
  // random letters and digits (a taken name is tried again with another random part),
  // after the directory part of `beside` as written (of the directory the links led to, as
  // a host path, for a held library's own name).
  // When `beside` names an existing file, that file must be writable (else 5, as creating
  // over it would give).
  // What complete gives the file is taken from one file, looked at once: the held library
  // (`source`), else what stands under the target's name when that is a regular file with
  // one link (a symbolic link or a name with further links is no file of the target's own:
  // the new file is then a new file). From it:
  //  - when it belongs to the user running the job: its permission bits, its group where the
  //    user may give the new file that group (else the group's bits are cleared, in the
  //    access list too), its access list and its security label;
  //  - when the superuser replaces the held library: its owner and group too;
  //  - else, and without such a file: 0666 less the umask, as for any new file.
  // Setuid, setgid and sticky bits are never taken over.
  ResultCode create_temp(std::string_view beside, const HostLock* source, std::string& temp_name,
                         std::unique_ptr<ByteFile>& file,
                         std::unique_ptr<NewFilePlace>& place) override;
  // fsync(2) of the directory that holds `name`.
  ResultCode create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  // O_TMPFILE in the directory, mode 0600; where the file system refuses that, a file under
  // a hidden name as create_temp makes one, removed at once.
  ResultCode create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  DirectoryFailure directory_failure() const override { return directory_failure_; }
  std::string failure_words(ResultCode code) const override { return failures_.words(code); }
  // An open-file-description write lock (fcntl F_OFD_SETLK, F_WRLCK) on the whole file,
  // taken on a descriptor of it opened for writing, so that a process that may only read the
  // file cannot take it; the job reads the file through a read-only descriptor of its own,
  // which `file` reads through a duplicate. Where the file may not be opened for writing, the
  // job could not replace it either (create_temp refuses a file that may not be written): it
  // takes a read lock on the read-only descriptor instead, which keeps it out of the way of
  // the jobs that hold the write lock. A wait tries again every 20 ms, until the time is over
  // or a job-ending signal has come. The holder is told from the lock the host reports
  // (F_OFD_GETLK gives the process of a classic record lock), else from the lock lines of
  // the descriptors of /proc/<pid>/fdinfo (which the host shows only of processes the user
  // may look into); its user is the owner of /proc/<pid>. The name is walked one component at a
  // time; a symbolic link met in a directory that is sticky and writable by everyone is followed
  // only when it belongs to the user running the job or to the directory's owner (the rule the
  // kernel has for such directories, whether it is switched on or not), else kLinkRefused.
  ResultCode lock_file(std::string_view name, std::optional<unsigned> wait_seconds,
                       std::unique_ptr<HostLock>& lock, std::unique_ptr<ByteFile>& file) override;
  LockHolder lock_holder() const override { return lock_holder_; }
  // The walk of lock_file, links looked at with fstatat(AT_SYMLINK_NOFOLLOW) and their owners
  // and directories compared, whatever fs.protected_symlinks says.
  bool link_refused(std::string_view name) override;

 private:
  class TempFile;
  class Place;
  class HeldFile;
  struct NewFilePlan;  // what the new file of create_temp is to have: see TempFile
  ResultCode open_target_directory(std::string_view beside, const std::string& host_path,
                                   const HeldLibrary* own, NewFilePlan& plan, std::string& host_dir,
                                   UniqueFd& dirfd);
  static int plan_attributes(bool takes, bool held, int attributes, const struct stat& st,
                             int dirfd, const std::string& host_dir, NewFilePlan& plan);
  ResultCode make_temp_file(int dirfd, const std::string& host_dir, const std::string& base,
                            UniqueFd& fd, std::string& name);
  std::string random_part();
  // "." + `base` + "." + random_part(), no longer than a part of a name may be (`base` cut to
  // fit).
  std::string hidden_name(std::string_view base);
  // Gives a file a fresh hidden name beside `base` in its directory: `claim` makes the
  // entry of a name there and returns 0 or its errno; a name that is taken (EEXIST) is
  // tried again with another random part. `name` receives the name made.
  int claim_hidden_name(std::string_view base,
                        const std::function<int(const std::string& name)>& claim,
                        std::string& name);
  // The result code of `error`, a failure to make a file in the host directory `host_dir`
  // ("" for the current one); one that is the directory's own (it may not be written or
  // searched) is kept for directory_failure.
  ResultCode directory_refused(int error, const std::string& host_dir);

  Console& console_;
  const Interrupts* interrupts_;
  HostFailures failures_;  // of the host's own calls and of the files it opened
  DirectoryFailure directory_failure_;
  LockHolder lock_holder_;
  std::mt19937 random_;
  NameResolver resolver_;  // one reading of a directory per job
};

}  // namespace tarv::platform
