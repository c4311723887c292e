// The host layer on a POSIX file system: DOS-style names mapped onto host paths, host
// failures mapped onto result codes, and the real console.
#pragma once

#include <string>

#include "platform/host.h"

namespace tarv::platform {

class PosixHost : public Host {
 public:
  explicit PosixHost(Console& console) : console_(console) {}

  ResultCode create(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode open(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode opentext(std::string_view name, std::unique_ptr<TextSource>& file) override;
  ResultCode remove(std::string_view name) override;
  ResultCode rename(std::string_view from, std::string_view to) override;
  std::string fullpath(std::string_view name) override;
  Console& console() override { return console_; }

 private:
  Console& console_;
};

// Maps an errno value of a failed host call onto a result code.
ResultCode resultof(int error);

// The host path of a DOS-style name.
std::string hostpath(std::string_view name);

}  // namespace tarv::platform
