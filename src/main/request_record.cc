// Encoding of the work data file's records.
#include "main/request_record.h"

namespace tarv {

RequestBytes encoderequest(const RequestRecord& record) {
  RequestBytes bytes{};
  bytes[kFreelinkOffset] = static_cast<std::uint8_t>(record.freelink & 0xFF);
  bytes[kFreelinkOffset + 1] = static_cast<std::uint8_t>(record.freelink >> 8);
  std::string_view name = std::string_view(record.objectfile).substr(0, kObjectfileChars);
  bytes[kObjectfileOffset] = static_cast<std::uint8_t>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    bytes[kObjectfileOffset + 1 + i] = static_cast<std::uint8_t>(name[i]);
  }
  auto pos = static_cast<std::uint32_t>(record.modulepos);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[kModuleposOffset + i] = static_cast<std::uint8_t>((pos >> (8 * i)) & 0xFF);
  }
  return bytes;
}

RequestRecord decoderequest(const std::uint8_t* bytes) {
  RequestRecord record;
  record.freelink =
      static_cast<std::uint16_t>(bytes[kFreelinkOffset] | (bytes[kFreelinkOffset + 1] << 8));
  std::size_t length = bytes[kObjectfileOffset];
  if (length > kObjectfileChars) length = kObjectfileChars;
  record.objectfile.assign(reinterpret_cast<const char*>(bytes + kObjectfileOffset + 1), length);
  std::uint32_t pos = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    pos |= static_cast<std::uint32_t>(bytes[kModuleposOffset + i]) << (8 * i);
  }
  record.modulepos = static_cast<std::int32_t>(pos);
  return record;
}

}  // namespace tarv
