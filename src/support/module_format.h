// The module descriptor in memory and the routines that move it between an object file and
// memory (inhead, writehead), the module name of a name field, and the check that a
// module's sizes make sense before its body is walked. The byte layout is module_layout.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/head_decoder.h"
#include "support/module_layout.h"
#include "support/object_file.h"

namespace tarv::support {

// The 22 words at offsets 0 to 43 of a descriptor, in host order; the name field as its 12
// characters, word 19 as its two bytes. Fields that inhead does not read keep their values.
struct ModuleDescriptor {
  std::uint16_t desclength = 0;
  std::uint16_t pagecount = 0;
  std::uint16_t pagelength = 0;
  std::uint16_t lastpagelength = 0;
  std::uint16_t kind = 0;
  NameBlock name{};
  std::array<std::uint16_t, kReservedAWords> reserved_a{};  // offsets 22 to 33
  std::uint16_t sourcedate = 0;
  std::uint16_t sourcetime = 0;
  std::uint8_t version = 0;
  std::uint8_t revision = 0;
  std::array<std::uint16_t, kReservedBWords> reserved_b{};  // offsets 40 to 43

  bool operator==(const ModuleDescriptor&) const = default;
};

// Reads the descriptor at the file's position. At the end of the file, or at a length word
// of 0 or above 32767, desclength becomes 0 (the end marker). Otherwise the file stands
// after the ten bytes of a kind-0 descriptor or after the 44 bytes of any other. A length
// from 32001 to 32767 is warned about and waited for at the console, then used.
void inhead(ObjectFile& file, ModuleDescriptor& desc);

// Writes the ten bytes of a kind-0 descriptor, or the 44 bytes of any other.
void writehead(ObjectFile& file, const ModuleDescriptor& desc);

// The module name in a name field: its characters before the first "#", all twelve when
// there is none. The view refers to `field`.
std::string_view modulename(const NameBlock& field);

// Bytes that inhead reads and writehead writes for a descriptor of `kind`: 10 or 44.
inline std::size_t head_size(std::uint16_t kind) {
  return kind == kSumKind ? kSumHeadSize : kHeadSize;
}

// Bytes of the module's pages: (pagecount - 1) * pagelength + lastpagelength. Negative for
// a pagecount of 0 with lastpagelength below pagelength.
inline std::int64_t page_bytes(const ModuleDescriptor& desc) {
  return (std::int64_t{desc.pagecount} - 1) * desc.pagelength + desc.lastpagelength;
}

// True when the sizes can be walked: the pages are not a negative count and, for a kind
// other than 0, the descriptor holds at least its 44 bytes.
bool module_sizes_fit(const ModuleDescriptor& desc);

// A module as diagnostics name it: its name (empty for a SUM entry) and where it starts in
// its file.
struct ModuleAt {
  std::string_view name;
  std::int64_t offset = 0;
};

// "module <name> at offset <n>", or "the module at offset <n>" for one without a name.
std::string module_words(const ModuleAt& module);

// Ends the job when the sizes of the module just read from `file` can't be walked:
// "*** Bad module sizes: " with the module's name and the file's name, exit code 100, the
// code of a module whose sizes do not fit its file, and its diagnostic on standard error.
// `offset` is where the module starts in `file`. Called by every walk over module bodies
// before it moves past or copies anything of the module.
void check_module(ObjectFile& file, const ModuleDescriptor& desc, std::int64_t offset);

// Plain encoders and decoders for code that walks files by itself (the dump tool,
// the fixture builder). encode_head writes head_size(kind) bytes and returns their number;
// decode_head takes the first five words, and the rest when the kind is not 0 and `bytes`
// holds all 44.
std::size_t encode_head(const ModuleDescriptor& desc, std::span<std::uint8_t, kHeadSize> bytes);
void decode_head(std::span<const std::uint8_t> bytes, ModuleDescriptor& desc);

// Descriptor date and time words from their parts (no range check beyond masking).
std::uint16_t date_word(int year, int month, int day);
std::uint16_t time_word(int hour, int minute);

}  // namespace tarv::support
