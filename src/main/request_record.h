// The record of the work data file: one module offered by an object file.
//
//   OFFSET  SIZE  FIELD          DESCRIPTION
//   0       2     freelink       0 while the record is a request; the free-list link once freed
//   2       2     object_number  the object file's number (from 1) in the job's table of names
//   4       4     modulepos      signed byte position of the module's descriptor in that file
//
// Words are little-endian, as everywhere in the work files. The work files are the job's
// own: the names of the object files stay in the job's memory, one per file, and a record
// has one size however long the names are.
#pragma once

#include <array>
#include <cstdint>

namespace tarv {

inline constexpr std::size_t kFreelinkOffset = 0;
inline constexpr std::size_t kObjectNumberOffset = kFreelinkOffset + 2;
inline constexpr std::size_t kModuleposOffset = kObjectNumberOffset + 2;
inline constexpr std::size_t kRequestRecordSize = kModuleposOffset + 4;
static_assert(kRequestRecordSize == 8);

struct RequestRecord {
  std::uint16_t freelink = 0;
  std::uint16_t object_number = 0;
  std::int32_t modulepos = 0;
};

using RequestBytes = std::array<std::uint8_t, kRequestRecordSize>;

RequestBytes encode_request(const RequestRecord& record);
RequestRecord decode_request(const std::uint8_t* bytes);

}  // namespace tarv
