// The name key of a module: its name followed by blanks, cut to 12 characters. The job's work
// index holds these keys, so a module name is matched by its key wherever one is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarv::support {

inline constexpr std::size_t kNameKeyLength = 12;
using NameKey = std::array<char, kNameKeyLength>;

inline NameKey name_key_of(std::string_view name) {
  NameKey key;
  key.fill(' ');
  name.copy(key.data(), key.size());
  return key;
}

}  // namespace tarv::support
