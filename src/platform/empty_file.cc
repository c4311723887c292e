// The empty file.
#include "platform/empty_file.h"

#include <ctime>

namespace tarv::platform {

EmptyFile::EmptyFile() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    made_ = FileStamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min};
  }
}

ResultCode EmptyFile::read(std::uint8_t* /*buffer*/, std::uint32_t /*count*/,
                           std::uint32_t& moved) {
  moved = 0;  // the end of the file
  return kOk;
}

ResultCode EmptyFile::write(const std::uint8_t* /*buffer*/, std::uint32_t /*count*/,
                            std::uint32_t& moved) {
  // Set on the refusal too, so the caller is not left with an old count.
  moved = 0;
  return kAccessDenied;  // opened for reading only
}

ResultCode EmptyFile::seek(std::uint32_t position) {
  // Any position is accepted although the size is 0: tell gives it back, and read reports the end
  // wherever it stands.
  position_ = position;
  return kOk;
}

ResultCode EmptyFile::tell(std::uint32_t& position) {
  position = position_;
  return kOk;
}

ResultCode EmptyFile::size(std::uint32_t& size) {
  size = 0;
  return kOk;
}

ResultCode EmptyFile::stamp(FileStamp& stamp) {
  stamp = made_;
  return kOk;
}

}  // namespace tarv::platform
