// The host layer on a POSIX file system: DOS-style names resolved to host paths (see
// name_resolver.h), buffered byte files (posix_file.h), text files, and the console it is
// given. Host failures become result codes in resultof (host_errors.h).
#pragma once

#include <random>
#include <string>

#include "platform/host.h"
#include "platform/host_errors.h"
#include "platform/name_resolver.h"

namespace tarv::platform {

class PosixHost : public Host {
 public:
  explicit PosixHost(Console& console);

  ResultCode create(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode open(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode opentext(std::string_view name, std::unique_ptr<TextSource>& file) override;
  ResultCode remove(std::string_view name) override;
  ResultCode rename(std::string_view from, std::string_view to) override;
  // Made absolute from the current directory; see expandname for the form.
  std::string fullpath(std::string_view name) override;
  Console& console() override { return console_; }
  // stat(2) of the resolved name, through a link; for a name that reaches no file, its
  // directory and the last component of the resolved name.
  FileIdentity identify(std::string_view name) override;

  // The temporary file is "." + the base name of the resolved `beside` + "." + six random
  // letters and digits, created with O_EXCL (a taken name is tried again with another random
  // part); `tempname` is the directory part of `beside` as written followed by that name.
  // When `beside` names an existing file, that file must be writable (else 5, as creating
  // over it would give) and the temporary file takes over its permission bits.
  ResultCode createtemp(std::string_view beside, std::string& tempname,
                        std::unique_ptr<ByteFile>& file) override;
  ResultCode createfresh(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  // flock(2) on the directory itself, so that no lock file is left behind.
  ResultCode lockdirectory(std::string_view dir, bool wait,
                           std::unique_ptr<HostLock>& lock) override;

 private:
  std::string randompart();

  Console& console_;
  std::mt19937 random_;
  NameResolver resolver_;  // one reading of a directory per job
};

}  // namespace tarv::platform
