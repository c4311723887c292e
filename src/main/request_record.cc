// Encoding of the work data file's records.
#include "main/request_record.h"

#include "support/coding.h"

namespace tarv {

RequestBytes encode_request(const RequestRecord& record) {
  RequestBytes bytes{};
  support::putlow16(&bytes[kFreelinkOffset], record.freelink);
  std::string_view name = std::string_view(record.objectfile).substr(0, platform::kPathCapacity);
  bytes[kObjectfileOffset] = static_cast<std::uint8_t>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    bytes[kObjectfileOffset + 1 + i] = static_cast<std::uint8_t>(name[i]);
  }
  support::putlow32(&bytes[kModuleposOffset], static_cast<std::uint32_t>(record.modulepos));
  return bytes;
}

RequestRecord decode_request(const std::uint8_t* bytes) {
  RequestRecord record;
  record.freelink = support::getlow16(bytes + kFreelinkOffset);
  std::size_t length = bytes[kObjectfileOffset];
  if (length > platform::kPathCapacity) length = platform::kPathCapacity;
  record.objectfile.assign(reinterpret_cast<const char*>(bytes + kObjectfileOffset + 1), length);
  record.modulepos = static_cast<std::int32_t>(support::getlow32(bytes + kModuleposOffset));
  return record;
}

}  // namespace tarv
