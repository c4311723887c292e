// The host layer on a POSIX file system: DOS-style names resolved to host paths (see
// name_resolver.h), buffered byte files (posix_file.h), text files, and the console it is
// given. Host failures become result codes in result_of (host_errors.h).
#pragma once

#include <functional>
#include <random>
#include <string>

#include "platform/host.h"
#include "platform/host_errors.h"
#include "platform/name_resolver.h"
#include "platform/process_signals.h"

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
  // the resolved `beside` (as much of it as the host's limit for a part leaves room for) +
  // "." + six random letters and digits (a taken name is tried again with another random
  // part), after the directory part of `beside` as written.
  // When `beside` names an existing file, that file must be writable (else 5, as creating
  // over it would give). The mode that complete gives: the target's permission bits when
  // the target belongs to the user running the job; the target's owner, group and bits when
  // the superuser replaces the file the new one is made from; else 0666 less the umask, as
  // for any new file. Setuid, setgid and sticky bits are never taken over.
  ResultCode create_temp(std::string_view beside, bool inplace, std::string& temp_name,
                         std::unique_ptr<ByteFile>& file) override;
  // fsync(2) of the directory that holds `name`.
  ResultCode sync_directory(std::string_view name) override;
  ResultCode create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  // O_TMPFILE in the directory, mode 0600; where the file system refuses that, a file made
  // as create_temp makes its named one, removed at once.
  ResultCode create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  DirectoryFailure directory_failure() const override { return directory_failure_; }
  // flock(2) on a read-only descriptor of the file.
  ResultCode lock_file(std::string_view name, bool wait, std::unique_ptr<HostLock>& lock) override;

 private:
  class TempFile;
  std::string random_part();
  // "." + `base` + "." + random_part(), no longer than a part of a name may be (`base` cut to
  // fit).
  std::string hidden_name(std::string_view base);
  // Gives a file a fresh hidden name beside `base` in the host directory `host_dir`:
  // `claim` makes the entry at a path and returns 0 or its errno; a name that is taken
  // (EEXIST) is tried again with another random part. `name` receives the name made.
  int claim_hidden_name(const std::string& host_dir, std::string_view base,
                        const std::function<int(const std::string& path)>& claim,
                        std::string& name);
  // Makes a file 0600 in the host directory `host_dir` ("" for the current one): unnamed
  // (O_TMPFILE) where the file system allows, else under a fresh hidden name beside `base`,
  // which `name` receives (empty for an unnamed file). 0 or the errno; a failure that is
  // the directory's own is kept for directory_failure.
  int make_private(const std::string& host_dir, std::string_view base, int& fd, std::string& name);

  Console& console_;
  const Interrupts* interrupts_;
  DirectoryFailure directory_failure_;
  std::mt19937 random_;
  NameResolver resolver_;  // one reading of a directory per job
};

}  // namespace tarv::platform
