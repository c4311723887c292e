// The keys of the work index: name keys of modules and entry items, and entry keys of
// entry numbers, all 12 characters long.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/job_state.h"
#include "support/name_key.h"

namespace tarv {

// A key built in place, for the keys the update pass looks up for every module.
using WorkKey = support::NameKey;
static_assert(kWorkKeyLength == support::kNameKeyLength);

inline std::string_view key_view(const WorkKey& key) { return {key.data(), key.size()}; }

// The first character of every entry key.
inline constexpr char kEntryKeyMark = '#';

// The work key of entry number n: "#", n right-aligned in 4, ",", filled to 12 characters.
// Numbers outside 0 to 65535 give keys no module of a library can have.
WorkKey entry_key_of(std::int64_t n);
std::string entrykey(std::int64_t n);

// A name key: the name followed by blanks, cut to 12 characters.
using support::name_key_of;
std::string name_key(std::string_view name);

// Reads an entry number as the platform's integer conversion does: leading blanks, an
// optional sign, decimal digits or "$" and hexadecimal digits; anything else gives 0.
std::int64_t entrynumber(std::string_view text);

}  // namespace tarv
