// Words in the two byte orders of the system's files: library and object files store their
// words high byte first, the work files (the store's records and pages) low byte first. Every
// word of either kind moves through these helpers; the names say the order and the width.
#pragma once

#include <cstdint>
#include <string>

namespace tarv::support {

// ---- High byte first: libraries and object files ----

inline std::uint16_t get_high16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline void put_high16(std::uint8_t* bytes, std::uint16_t word) {
  bytes[0] = static_cast<std::uint8_t>(word >> 8);
  bytes[1] = static_cast<std::uint8_t>(word & 0xFF);
}

// ---- Low byte first: the work files ----

inline std::uint16_t get_low16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline void put_low16(std::uint8_t* bytes, std::uint16_t word) {
  bytes[0] = static_cast<std::uint8_t>(word & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
}
inline std::uint32_t get_low32(const std::uint8_t* bytes) {
  return get_low16(bytes) | (std::uint32_t{get_low16(bytes + 2)} << 16);
}
inline void put_low32(std::uint8_t* bytes, std::uint32_t word) {
  put_low16(bytes, static_cast<std::uint16_t>(word & 0xFFFF));
  put_low16(bytes + 2, static_cast<std::uint16_t>(word >> 16));
}

// ---- Appended to byte strings built in memory (fixtures, dumps) ----

inline void append_high16(std::string& out, std::uint16_t word) {
  std::uint8_t bytes[2];
  put_high16(bytes, word);
  out.append(reinterpret_cast<const char*>(bytes), 2);
}
inline void append_low16(std::string& out, std::uint16_t word) {
  std::uint8_t bytes[2];
  put_low16(bytes, word);
  out.append(reinterpret_cast<const char*>(bytes), 2);
}

}  // namespace tarv::support
