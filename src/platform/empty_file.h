// A file of no bytes, read where no file stands: a missing old library taken as an empty
// one. It reads nothing, refuses writes, and is dated the moment it was made, as a file
// created then would be.
#pragma once

#include "platform/host.h"

namespace tarv::platform {

class EmptyFile final : public ByteFile {
 public:
  EmptyFile();

  ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override;
  ResultCode write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override;
  ResultCode seek(std::uint32_t position) override;
  ResultCode tell(std::uint32_t& position) override;
  ResultCode size(std::uint32_t& size) override;
  ResultCode stamp(FileStamp& stamp) override;
  ResultCode close() override { return kOk; }

 private:
  FileStamp made_;
  std::uint32_t position_ = 0;
};

}  // namespace tarv::platform
