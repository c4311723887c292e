// Encoding of the work data file's records.
#include "main/request_record.h"

#include "support/coding.h"

namespace tarv {

// Converts a request record to its fixed eight bytes and back, with both directions sharing the
// header's offsets so that each undoes the other.
RequestBytes encode_request(const RequestRecord& record) {
  RequestBytes bytes{};
  support::put_low16(&bytes[kFreelinkOffset], record.freelink);
  support::put_low16(&bytes[kObjectNumberOffset], record.object_number);
  // The cast keeps the bits of a negative position: -1 is stored as FF FF FF FF and decodes to -1.
  support::put_low32(&bytes[kModuleposOffset], static_cast<std::uint32_t>(record.modulepos));
  return bytes;
}

RequestRecord decode_request(const std::uint8_t* bytes) {
  RequestRecord record;
  record.freelink = support::get_low16(bytes + kFreelinkOffset);
  record.object_number = support::get_low16(bytes + kObjectNumberOffset);
  record.modulepos = static_cast<std::int32_t>(support::get_low32(bytes + kModuleposOffset));
  return record;
}

}  // namespace tarv
