// The record of the work data file: one module offered by an object file.
//
//   OFFSET  SIZE  FIELD       DESCRIPTION
//   0       2     freelink    0 while the record is a request; the free-list link once freed
//   2       80    objectfile  length byte (0..79) and 79 characters: the object file's name
//   82      4     modulepos   signed byte position of the module's descriptor in that file
//
// Words are little-endian, as everywhere in the work files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_names.h"

namespace tarv {

inline constexpr std::size_t kFreelinkOffset = 0;
inline constexpr std::size_t kObjectfileOffset = kFreelinkOffset + 2;
inline constexpr std::size_t kModuleposOffset = kObjectfileOffset + 1 + platform::kPathCapacity;
inline constexpr std::size_t kRequestRecordSize = kModuleposOffset + 4;
static_assert(kRequestRecordSize == 86);

struct RequestRecord {
  std::uint16_t freelink = 0;
  std::string objectfile;
  std::int32_t modulepos = 0;
};

using RequestBytes = std::array<std::uint8_t, kRequestRecordSize>;

RequestBytes encode_request(const RequestRecord& record);
RequestRecord decode_request(const std::uint8_t* bytes);

}  // namespace tarv
